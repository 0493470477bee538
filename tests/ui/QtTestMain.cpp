#include "tests/ui/QtTestMain.h"

#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {
QString gHome;
}

// Qt's own worker threads (the file dialog's folder reader, its thread pool)
// synchronise inside Qt's libraries, which are not built for ThreadSanitizer,
// so it cannot see their locks and reports their hand-overs as races. Races
// whose every access is inside those libraries are theirs; our widget code
// runs on the user-interface thread only.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n";
}

QString TestHome()
{
    return gHome;
}

void WhenModalOpens(std::function<void(QWidget*)> action, const char* what, int timeoutMs)
{
    auto* timer = new QTimer;
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    const std::string description = what;
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, action, description] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
            // The action should have closed it (or started what closes it);
            // one left open fails the test instead of hanging it.
            QPointer<QWidget> watched(modal);
            QTimer::singleShot(10000, [watched, description] {
                if (watched && watched->isVisible()) {
                    ADD_FAILURE() << "still open 10 s after the test acted on it: " << description;
                    watched->close();
                }
            });
            return;
        }
        if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window opened: " << description;
            // Close whatever is open so the test does not hang.
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        }
    });
    timer->start(10);
}

int main(int argc, char** argv)
{
    // Home, music folder, Qt's own settings and the registry of this run are
    // the test program's own (tests/support/TestEnvironment.h), never the
    // real user's; Qt draws offscreen.
    gHome = QString::fromStdString(zevatest::TestHome());

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    SetProgramStyle();
    RegisterClickClass();
    const int result = RUN_ALL_TESTS();
    UnregisterClickClass();
    return result;
}
