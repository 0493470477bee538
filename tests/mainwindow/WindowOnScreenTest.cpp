// The main window and everything it opens on real screens of several sizes
// and scale factors: an X server of that size (Xvfb) and Qt's X platform at
// that QT_SCALE_FACTOR, one run of this program per case (the scale factor
// is fixed for a process). In each, the window lies inside the screen, is
// fixed to the form's size where the screen holds it and resizable with a
// scrolling form where it does not, every control of the form can be
// scrolled into sight (and is, when the keyboard's Tab reaches it), and the
// menus, the dialogs and the guide lie inside the screen. A picture of the
// screen, before and after the focus went to the far corner, goes to
// <build>/screenshots/window-on-WxH-scale-N*.png.

#include "connect/engine/TransferEngine.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/FileInfoDialog.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/HelpWindow.h"
#include "connect/ui/LocatePointDialog.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/SoundFileDialog.h"
#include "connect/ui/SplashDialog.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"
#include "platform/Profile.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ on the display

std::vector<std::string> gProblems;

void Problem(const std::string& what)
{
    gProblems.push_back(what);
}

std::string Text(const QRect& r)
{
    std::ostringstream out;
    out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

void Inside(const QRect& inner, const QRect& outer, const std::string& what)
{
    if (!outer.contains(inner)) Problem(what + " " + Text(inner) + " is not inside " + Text(outer));
}

QRect Global(QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

void ShowAndSettle(QWidget* w)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) Problem(w->objectName().toStdString() + " was not shown");
    QApplication::processEvents();
}

// The checks in the X server this process was started on. The result is
// the exit status: 0 when all held, 1 with the problems on standard output.
int OnThisDisplay(bool expectFixed, const QString& shots)
{
    SetProgramStyle();
    RegisterClickClass();
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    SetUserOption(kTabLeavesTimeFieldsOption, true);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desk = screen->geometry();
    {
        ATransferEngine engine;  // not opened: the layout needs no card
        engine.SetAutoTransfer(true);
        AFrameWindow frame(engine);
        auto* form = new AMainWindow(engine, &frame, &frame);
        frame.SetMainForm(form);
        form->PeriodicUpdate();
        ShowAndSettle(&frame);
        frame.activateWindow();
        if (!QTest::qWaitForWindowActive(&frame)) Problem("the window did not become active");
        // The window settles its size once it is shown.
        QTest::qWait(200);

        Inside(frame.frameGeometry(), desk, "the window");
        if (frame.FixedToForm() != expectFixed)
            Problem(expectFixed ? "the window is not fixed to the form" : "the window is fixed larger than the screen");
        if (expectFixed && frame.minimumSize() != frame.maximumSize()) Problem("the fixed window can be resized");
        if (!expectFixed && !(frame.minimumSize().width() < frame.maximumSize().width()))
            Problem("the window cannot be resized");
        QScrollArea* view = frame.FormScroller();
        if (!view) return Problem("no scroll area around the form"), 1;
        if (expectFixed && (view->horizontalScrollBar()->isVisible() || view->verticalScrollBar()->isVisible()))
            Problem("scroll bars on a window that holds the whole form");
        if (!expectFixed && form->width() > view->viewport()->width() && !view->horizontalScrollBar()->isVisible())
            Problem("no scroll bar to reach the right of the form");
        QPixmap(screen->grabWindow(0)).save(shots + QStringLiteral(".png"));

        // Every control of the form can be brought into sight.
        const QRect viewport = Global(view->viewport());
        Inside(viewport, desk, "the form's view");
        for (QWidget* control : form->TabOrder()) {
            frame.BringIntoView(control);
            QApplication::processEvents();
            Inside(Global(control), Global(view->viewport()) & desk, control->objectName().toStdString());
        }
        // And the keyboard brings each control it reaches into sight.
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        form->Radio(0, kTrackOff)->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QWidget* last = nullptr;
        for (int i = 0; i < 80; ++i) {
            zevatest::WindowKey(frame.windowHandle(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (!focus) {
                Problem("Tab left no control with the focus");
                break;
            }
            Inside(Global(focus), Global(view->viewport()) & desk, "focused " + focus->objectName().toStdString());
            last = focus;
            if (focus == form->Button(AMainWindow::kLocateZeroId)) break;
        }
        if (last != form->Button(AMainWindow::kLocateZeroId)) Problem("Tab did not reach Locate 0");
        QApplication::processEvents();
        QPixmap(screen->grabWindow(0)).save(shots + QStringLiteral("-scrolled.png"));

        // The menus open inside the screen.
        for (QAction* top : frame.menuBar()->actions()) {
            QMenu* menu = top->menu();
            if (!menu) continue;
            menu->popup(frame.menuBar()->mapToGlobal(frame.menuBar()->actionGeometry(top).bottomLeft()));
            QApplication::processEvents();
            Inside(menu->geometry(), desk, "the menu " + top->text().toStdString());
            menu->hide();
        }

        // What the window opens lies inside the screen too.
        frame.OnUserGuide();
        if (AHelpWindow* help = frame.HelpWindow()) {
            if (!QTest::qWaitForWindowExposed(help)) Problem("the guide was not shown");
            QTest::qWait(100);
            Inside(help->frameGeometry(), desk, "the user guide");
            help->close();
        } else {
            Problem("no user guide");
        }
        ALocatePoint point { "Verse", ATapeTime(0, 1, 0, 0) };
        ALocatePointDialog locate(point, &frame);
        ShowAndSettle(&locate);
        Inside(locate.frameGeometry(), desk, "the locate point dialog");
        locate.close();
        SetCurrentSampleRate(48000);
        QTemporaryDir folder;
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath((folder.path() + QStringLiteral("/screen.wav")).toStdString());
        file->SetBits(16);
        file->SetChannels(1);
        if (file->Open(kOpenForWriting) != 0) Problem("no sound file for the file information dialog");
        {
            AFileInfoDialog info(*file, kTrackToTape, &frame);
            ShowAndSettle(&info);
            Inside(info.frameGeometry(), desk, "the file information dialog");
        }
        file->Close();
        {
            ASoundFileDialog save(QStringLiteral("Track 1.Wav"), &frame);
            ShowAndSettle(&save);
            Inside(save.frameGeometry(), desk, "the save dialog");
            Inside(Global(save.Panel()), desk, "the save dialog's panel");
        }
        {
            ASoundFileOpenDialog open(&frame);
            ShowAndSettle(&open);
            Inside(open.frameGeometry(), desk, "the open dialog");
        }
        {
            ASplashDialog about(0, &frame);
            ShowAndSettle(&about);
            Inside(about.frameGeometry(), desk, "the about box");
        }
    }
    SetUserOption(kTabLeavesTimeFieldsOption, false);
    UnregisterClickClass();
    for (const std::string& p : gProblems) std::printf("PROBLEM: %s\n", p.c_str());
    return gProblems.empty() ? 0 : 1;
}

// ------------------------------------------------------------ the cases

std::string ThisProgram()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

TEST(WindowOnScreen, FitsEveryScreenAndScaleWithNothingOutOfReach)
{
    for (const std::vector<std::string>& tool : { std::vector<std::string> { "Xvfb", "-help" } })
        ASSERT_EQ(zevatest::RunProgram(tool).error, "") << tool[0] << " is not installed (scripts/deps.sh installs it)";
    struct Case {
        const char* screen;
        const char* scale;
        bool fixed;  // the window holds the whole form
    } const cases[] = {
        { "1280x1024", "2", false },
        { "1024x768", "1", true },
        { "1920x1080", "2", true },
        { "800x600", "1", true },
        { "1024x768", "2", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at scale " + c.scale);
        zevatest::AProgram xvfb;
        std::string why;
        const std::string display = zevatest::StartVirtualDisplay(xvfb, std::string(c.screen) + "x24", &why);
        ASSERT_FALSE(display.empty()) << why;
        const std::string shots = std::string(ZEVA_SCREENSHOT_DIR) + "/window-on-" + c.screen + "-scale-" + c.scale;
        QDir().mkpath(QStringLiteral(ZEVA_SCREENSHOT_DIR));
        // The run has a home of its own, as every test program here; the
        // display and the scale are its arguments (its own set-up takes the
        // display away before main). A limit against a hang only (the run
        // takes a few seconds).
        const zevatest::ARunResult run = zevatest::RunMerged(
            { ThisProgram(), "--on-display", display, c.scale, c.fixed ? "fixed" : "scrolls", shots }, {},
            std::chrono::seconds(120));
        EXPECT_EQ(run.exitCode, 0) << run.Output();
        xvfb.Signal(SIGTERM);
        xvfb.Wait(std::chrono::seconds(10));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // One case: --on-display DISPLAY SCALE fixed|scrolls SHOTS
    if (argc == 6 && std::string(argv[1]) == "--on-display") {
        setenv("DISPLAY", argv[2], 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_SCALE_FACTOR", argv[3], 1);
        QApplication app(argc, argv);
        return OnThisDisplay(std::string(argv[4]) == "fixed", QString::fromLocal8Bit(argv[5]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
