// What the Qt widget tests share: waiting while the event loop runs, and
// PNGs of windows for people to look at. Link zeva_qt_test_support.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zevatest {

// Processes events until condition holds or timeoutMs passed; the result of
// condition at the end.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Writes widget (rendered as on screen) to <build>/screenshots/<name>.png.
// A window is drawn inside a plain frame with its title and the title-bar
// buttons it has, as a window manager would show it, when framed is true.
void SaveScreenshot(QWidget* widget, const QString& name, bool framed = true);

}  // namespace zevatest
