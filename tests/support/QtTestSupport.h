// What the Qt widget tests share: waiting while the event loop runs, and
// PNGs of windows for people to look at. Link zeva_qt_test_support.
#pragma once

#include <QString>
#include <QtCore/qnamespace.h>

#include <functional>

class QWidget;
class QWindow;

namespace zevatest {

// Processes events until condition holds or timeoutMs passed; the result of
// condition at the end.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Writes widget (rendered as on screen) to <build>/screenshots/<name>.png.
// A window is drawn inside a plain frame with its title and the title-bar
// buttons it has, as a window manager would show it, when framed is true.
void SaveScreenshot(QWidget* widget, const QString& name, bool framed = true);

// Presses and releases a key as the window system delivers it: to the
// window, from where Qt routes it through the application's key filters
// and shortcuts to the focused control and up its parents. Shift+Tab is
// sent as X sends it, Backtab with Shift.
void WindowKey(QWindow* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Types text through the window system's entry, one key press and release
// per character, each carrying its character.
void WindowText(QWindow* window, const QString& text);

}  // namespace zevatest
