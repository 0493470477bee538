#pragma once
// Helpers of the Qt widget tests: a QApplication on the offscreen platform
// with a home, music folder and registry in a temporary folder, and the
// shared waits and screenshots of tests/support/QtTestSupport.h.

#include "tests/support/QtTestSupport.h"

#include <QString>

#include <functional>

class QWidget;

// The temporary folder that stands in for the user's home in this run.
QString TestHome();

using zevatest::SaveScreenshot;
using zevatest::WaitFor;

// Runs action on the next modal widget that opens (a dialog's exec, a
// message box), waiting at most timeoutMs for it; a test fails with what did
// not appear when it does not.
void WhenModalOpens(std::function<void(QWidget*)> action, const char* what, int timeoutMs = 5000);
