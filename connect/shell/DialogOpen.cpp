#include "connect/shell/DialogOpen.h"

bool gDialogOpen = false;
