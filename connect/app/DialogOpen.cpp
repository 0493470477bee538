/*
 * Holds the flag that, while true, makes the keyboard hook ignore keys.
 */
#include "connect/app/DialogOpen.h"

bool gDialogOpen = false;
