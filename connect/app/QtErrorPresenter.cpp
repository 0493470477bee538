/*
 * Registers a blocking warning box as the error presenter, before ATransferApp's start-up can
 * report failures.
 */
#include "connect/app/QtErrorPresenter.h"

#include "connect/shell/ErrorMessages.h"
#include "connect/ui/MessageBox.h"

void ShowErrorBox(const char* title, const char* message)
{
    ShowWarningBox(title, message);
}

void InstallQtErrorPresenter()
{
    SetErrorPresenter(&ShowErrorBox);
}
