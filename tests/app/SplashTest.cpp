// The splash and about box, and the message box behind ReportError, on the
// offscreen platform. Built twice: as test_app (a program file of another
// name, so no version line) and as zeva-connect (the program's own name,
// with the version record linked in).

#include "connect/shell/DialogOpen.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/app/QtErrorPresenter.h"
#include "connect/ui/SplashDialog.h"
#include "connect/shell/VersionInfo.h"
#include "connect/ui/MessageBox.h"
#include "tests/ui/QtTestMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>

// The two programs made from this file report their tests under different
// suite names, so each test keeps a name of its own in the test run.
#ifdef ZEVA_EXPECT_VERSION
#define ZEVA_SUITE(name) Named##name
#else
#define ZEVA_SUITE(name) name
#endif
#define ZEVA_TEST(suite, name) TEST(suite, name)

namespace {

int64_t gFakeSeconds = 1000;
int64_t FakeClock()
{
    return gFakeSeconds;
}

// Messages shown in Qt's message box for a test, none shown after it.
class QtErrorPresenterScope {
public:
    QtErrorPresenterScope() { InstallQtErrorPresenter(); }
    ~QtErrorPresenterScope() { SetErrorPresenter(nullptr); }
};

class FakeClockScope {
public:
    FakeClockScope() { ASplashDialog::SetClock(&FakeClock); }
    ~FakeClockScope() { ASplashDialog::SetClock(nullptr); }
};

// Counts the timer ticks a dialog receives, so that a test knows the
// dialog's own timer has come round several times.
class ATickCounter : public QObject {
public:
    explicit ATickCounter(QObject* watched) { watched->installEventFilter(this); }
    int ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) ++ticks;
        return false;
    }
};

// Dark pixels inside the version line's rectangle of a rendered splash.
int DarkPixelsInVersionRect(ASplashDialog& splash)
{
    const QImage image = splash.grab().toImage();
    const QRect r = splash.VersionRect();
    int dark = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 80) ++dark;
        }
    }
    return dark;
}

}  // namespace

ZEVA_TEST(ZEVA_SUITE(ErrorBox), ReportErrorShowsTheMessageWithTitleIconAndOneOkButton)
{
    QtErrorPresenterScope presenter;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool dialogFlag = true;
    Qt::WindowFlags flags;
    WhenModalOpens(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            flags = box->windowFlags();
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            dialogFlag = gDialogOpen;
            SaveScreenshot(box, QStringLiteral("error-message"));
            box->button(QMessageBox::Ok)->click();
        },
        "the error message box");
    ReportError(4);
    EXPECT_EQ(text, QStringLiteral("Couldn't open the file."));
    EXPECT_EQ(title, QStringLiteral("Zeva Connect"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_FALSE(dialogFlag) << "a message box set gDialogOpen";
    // A caption with a close box; nothing to minimise or maximise.
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // Codes without a row show nothing: a box would stay open here.
    ReportError(2);
    ReportError(0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

ZEVA_TEST(ZEVA_SUITE(Splash), ClosesOnTimeOutAndNotBefore)
{
    FakeClockScope clock;
    gFakeSeconds = 1000;
    ASplashDialog splash(4);
    bool sawOpen = false;
    WhenModalOpens(
        [&](QWidget* modal) {
            sawOpen = modal == &splash;
            EXPECT_EQ(splash.ClientRect().size(), QSize(320, 240));
            // 3 whole seconds on: still open after several timer ticks.
            gFakeSeconds = 1003;
            ATickCounter counter(&splash);
            EXPECT_TRUE(WaitFor([&] { return counter.ticks >= 3 || !splash.isVisible(); })) << "its timer did not tick";
            EXPECT_TRUE(splash.isVisible()) << "closed before its 4 seconds";
            gFakeSeconds = 1004;
        },
        "the splash");
    QElapsedTimer guard;
    guard.start();
    EXPECT_EQ(splash.DoModal(), IDOK);
    EXPECT_TRUE(sawOpen);
    EXPECT_FALSE(gDialogOpen);
}

ZEVA_TEST(ZEVA_SUITE(Splash), RealClockClosesItByItself)
{
    ASplashDialog splash(1);
    // Whole seconds: closes within one to two seconds; the watchdog of
    // WhenModalOpens fails the test if it stays open.
    WhenModalOpens([](QWidget*) {}, "the splash");
    EXPECT_EQ(splash.DoModal(), IDOK);
}

ZEVA_TEST(ZEVA_SUITE(Splash), AboutBoxStaysUntilAButtonIsReleased)
{
    FakeClockScope clock;
    gFakeSeconds = 50;
    for (Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton }) {
        ASplashDialog about(0);
        WhenModalOpens(
            [&](QWidget*) {
                gFakeSeconds += 3600;
                ATickCounter counter(&about);
                EXPECT_TRUE(WaitFor([&] { return counter.ticks >= 3 || !about.isVisible(); }))
                    << "its timer did not tick";
                EXPECT_TRUE(about.isVisible()) << "the about box timed out";
                // A press alone does nothing; the release closes.
                QTest::mousePress(&about, button, {}, QPoint(50, 50));
                QApplication::processEvents();
                EXPECT_TRUE(about.isVisible()) << "a press closed it";
                QTest::mouseRelease(&about, button, {}, QPoint(50, 50));
            },
            "the about box");
        EXPECT_EQ(about.DoModal(), IDOK);
    }
    ASplashDialog escaped(0);
    WhenModalOpens([&](QWidget*) { QTest::keyClick(&escaped, Qt::Key_Escape); }, "the about box");
    EXPECT_EQ(escaped.DoModal(), IDCANCEL);
}

ZEVA_TEST(ZEVA_SUITE(VersionRecord), FormatAndReader)
{
    VS_FIXEDFILEINFO info {};
    info.dwSignature = kFixedVersionSignature;
    info.dwProductVersionMS = (1u << 16) | 0u;
    info.dwProductVersionLS = (3u << 16) | 0u;
    EXPECT_EQ(FormatVersionLine(info), "Version 1.03");
    info.dwProductVersionLS = (3u << 16) | (97u << 8);
    EXPECT_EQ(FormatVersionLine(info), "Version 1.03a");
    info.dwProductVersionMS = (2u << 16) | 1u;
    info.dwProductVersionLS = (12u << 16) | 5u;
    EXPECT_EQ(FormatVersionLine(info), "Version 2.112");

    EXPECT_EQ(ProgramFileName("Zeva Connect"), "zeva-connect");
    const uint8_t notElf[] = "not an ELF file at all, just text";
    EXPECT_FALSE(ReadFixedVersionFromMemory(notElf, sizeof notElf, info));
    EXPECT_FALSE(ReadFixedVersionFromMemory(nullptr, 0, info));
    EXPECT_FALSE(ReadFixedVersionFromFile("/nonexistent/zeva-connect", info));
    // A shared library that is surely loaded, but carries no record.
    std::string path;
    ASSERT_TRUE(FindLoadedModule("libQt6Core.so.6", path));
    EXPECT_FALSE(ReadFixedVersionFromFile(path, info));
    EXPECT_FALSE(FindLoadedModule("no-such-module.so", path));
}

#ifdef ZEVA_EXPECT_VERSION
ZEVA_TEST(ZEVA_SUITE(Splash), TheProgramFileShowsItsVersionLine)
{
    EXPECT_EQ(ProgramVersionLine("Zeva Connect"), ZEVA_EXPECT_VERSION);
    ASplashDialog splash(0);
    EXPECT_EQ(splash.VersionLine(), ZEVA_EXPECT_VERSION);
    EXPECT_GT(DarkPixelsInVersionRect(splash), 40) << "no text drawn in the version rectangle";
    SaveScreenshot(&splash, QStringLiteral("splash"), false);
}
#else
ZEVA_TEST(ZEVA_SUITE(Splash), AnotherProgramFileShowsThePictureWithoutVersionLine)
{
    EXPECT_EQ(ProgramVersionLine("Zeva Connect"), "");
    ASplashDialog splash(0);
    EXPECT_EQ(splash.VersionLine(), "");
    EXPECT_EQ(DarkPixelsInVersionRect(splash), 0) << "text drawn without a version record";
    // The picture itself is there: the panel is not one flat colour.
    const QImage image = splash.grab().toImage();
    EXPECT_NE(image.pixel(30, 30), image.pixel(160, 100));
}
#endif

ZEVA_TEST(ZEVA_SUITE(VersionRecord), ReadsTheBlockFromAMinimalProgramFile)
{
    // The fuzz target's seed: an ELF file with only the record and the names.
    VS_FIXEDFILEINFO info {};
    ASSERT_TRUE(ReadFixedVersionFromFile(ZEVA_FUZZ_CORPUS "/version-1.0.3.elf", info));
    EXPECT_EQ(FormatVersionLine(info), "Version 1.03");
}
