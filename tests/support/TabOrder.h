// zevatest::WalkTabOrder: a window's Tab order walked with the keys as the
// window system sends them, stop by stop, for the main window and the
// dialogs alike. Header only; needs zevaconnect_ui and
// zeva_qt_test_support.
#pragma once

#include "connect/ui/ClickEdit.h"
#include "tests/support/QtTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zevatest {

// One stop of a Tab order: a control, and for a time field the part
// (0 hours ... 3 hundredths) that is current there.
struct ATabStop {
    std::string name;
    QWidget* control;
    int field = -1;
};

// A control as a failure names it: its class, name, text and time part.
inline std::string DescribeControl(QWidget* w)
{
    if (!w) return "nothing";
    std::string text = w->metaObject()->className();
    text += " '" + w->objectName().toStdString() + "'";
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text += " " + b->text().toStdString();
    if (auto* edit = qobject_cast<AClickEdit*>(w)) text += " part " + std::to_string(edit->CurrentField());
    return text;
}

// The four parts of a time field, each a stop of its own.
inline void AddTimeStops(std::vector<ATabStop>& stops, const std::string& name, ATimeEdit* field)
{
    static const char* const kParts[] = { "hours", "minutes", "seconds", "hundredths" };
    for (int f = 0; f < 4; ++f) stops.push_back({ name + " " + kParts[f], field, f });
}

// Tab (or Shift+Tab) sent to window twice round the order from its first
// stop; the failure names the step and where the focus went instead.
// atEachStop checks more of a stop reached (the focus shown, say).
inline void WalkTabOrder(QWindow* window, const std::vector<ATabStop>& stops, bool backwards,
    const std::function<void(const ATabStop&, QWidget*)>& atEachStop = {})
{
    stops.front().control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const int n = int(stops.size());
    for (int step = 1; step <= 2 * n; ++step) {
        WindowKey(window, backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        const ATabStop& want = stops[size_t(backwards ? (n - step % n) % n : step % n)];
        QWidget* focus = QApplication::focusWidget();
        const std::string key = (backwards ? "Shift+Tab " : "Tab ") + std::to_string(step);
        ASSERT_EQ(focus, want.control) << key << ": expected " << want.name << ", the focus is on "
                                       << DescribeControl(focus);
        if (want.field >= 0) {
            ASSERT_EQ(static_cast<AClickEdit*>(focus)->CurrentField(), want.field) << key << " in " << want.name;
        }
        if (atEachStop) {
            atEachStop(want, focus);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace zevatest
