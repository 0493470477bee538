#pragma once
// Helpers of the Qt widget tests: a QApplication on the offscreen platform
// with a home, music folder and registry in a temporary folder, and PNGs of
// controls and dialogs for people to look at.

#include <QString>

#include <functional>

class QWidget;

// The temporary folder that stands in for the user's home in this run.
QString TestHome();

// Writes widget (rendered as on screen) to <build>/screenshots/<name>.png,
// inside a plain window frame with its title when framed is true.
void SaveScreenshot(QWidget* widget, const QString& name, bool framed = true);

// Runs action on the next modal widget that opens (a dialog's exec, a
// message box), waiting at most timeoutMs for it; a test fails with what did
// not appear when it does not.
void WhenModalOpens(std::function<void(QWidget*)> action, const char* what, int timeoutMs = 5000);

// Processes events until condition holds or timeoutMs passed; the result of
// condition at the end.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
