#include "connect/app/TransferApp.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/app/ErrorMessages.h"
#include "connect/app/KeyboardHook.h"
#include "connect/app/QtWaitCursor.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/WindowClass.h"
#include "platform/Profile.h"

#include <QApplication>

#if ZEVA_HAVE_SPLASH
#include "connect/app/SplashDialog.h"
#endif

namespace {
constexpr const char* kCompanyKey = "Orvune";
constexpr int16_t kErrorNoMainWindow = 3;
constexpr int16_t kErrorPreferences = 8;
constexpr int kCardGoneIdleMs = 50;
}  // namespace

void ShowSplashPicture(int16_t seconds, QWidget* parent) {
#if ZEVA_HAVE_SPLASH
    ASplashDialog splash(seconds, parent);
    splash.DoModal();
#else
    (void)seconds;
    (void)parent;
#endif
}

ATransferApp::ATransferApp(ATransferEngine& e) : engine(e) {
    idle.setInterval(1);
    idle.setTimerType(Qt::PreciseTimer);
    connect(&idle, &QTimer::timeout, this, &ATransferApp::IdleTimer);
}

AFrameWindow* ATransferApp::Frame() const { return frame.data(); }

AMainWindow* ATransferApp::MainForm() const { return mainForm.data(); }

ATransferApp::~ATransferApp() {
    if (started) ExitInstance();
}

bool ATransferApp::InitInstance() {
    started = true;
    auto fail = [this](int16_t code) {
        ReportError(uint16_t(code));
        return false;
    };
    // 1. The time-entry control's class (a failure is shown there; go on).
    clickRegistered = RegisterClickClass() > IDOK;
    // 2. Preferences.
    ProfileSetRegistryKey(kCompanyKey, kApplicationTitle);
    if (!preferences.Load()) return fail(kErrorPreferences);
    // 3. The card stops sending time code while the program runs.
    ZEVAEnableMTC(0);
    // 4. The engine, which shows the wait cursor while it reopens devices.
    InstallQtWaitCursor();
    if (int16_t code = engine.Open()) return fail(code);
    // 5. The splash picture.
    ShowSplashPicture(splashSeconds, nullptr);
    // 6. The frame.
    frame = new AFrameWindow(engine);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    const bool frameMade = frame->Created();
    // 7. The form, which fits the frame around itself.
    mainForm = new AMainWindow(engine, frame, frame);
    frame->SetMainForm(mainForm);
    // 8. Up.
    if (!frameMade || !mainForm->Created()) return fail(kErrorNoMainWindow);
    frame->show();
    frame->repaint();
    keyboardHook = std::make_unique<AKeyboardHook>(engine);
    keyboardHook->Install();
    idle.start();
    return true;
}

void ATransferApp::ExitInstance() {
    if (!started) return;
    started = false;
    idle.stop();
    // The frame takes the form with it; the form sets every track Off, so
    // every file is closed and disarmed before the engine closes.
    if (frame) delete frame.data();
    // 1. Keys.
    if (keyboardHook) keyboardHook->Remove();
    keyboardHook.reset();
    // 2. Preferences (also after a failed load: unreadable times go back
    // as "--:--:--.--", so the next start-up succeeds).
    preferences.Save();
    // 3. The time-entry control's class.
    if (clickRegistered) UnregisterClickClass();
    clickRegistered = false;
    // 4. The engine.
    engine.Close();
    // 5. Time code on again.
    ZEVAEnableMTC(1);
}

void ATransferApp::RequestExit() {
    if (frame) QMetaObject::invokeMethod(frame.data(), "close", Qt::QueuedConnection);
}

bool ATransferApp::OnIdlePass() {
    ++idlePasses;
    // The status pane's own state query.
    if (frame) frame->UpdateStatusText();
    if (mainForm) mainForm->PeriodicUpdate();
    engine.PollMidi();
    if (frame) frame->UpdateStatusText();
    return true;
}

void ATransferApp::IdleTimer() {
    // No pass while a modal dialog, a message box or a menu is open, and
    // none inside another (a message shown from within a pass).
    if (inIdle || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
    inIdle = true;
    OnIdlePass();
    inIdle = false;
    // While the card is gone there is nothing to follow: the passes slow
    // down (the form looks for the card twice a second) and speed up again
    // once it is back.
    const int interval = engine.CardGone() ? kCardGoneIdleMs : 1;
    if (idle.interval() != interval) idle.setInterval(interval);
}

int ATransferApp::Run() {
    // The program ends when its frame is gone, and only then (the splash
    // closing before the frame exists is no last window).
    QApplication::setQuitOnLastWindowClosed(false);
    if (!InitInstance()) {
        ExitInstance();
        return 1;
    }
    connect(frame.data(), &QObject::destroyed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QApplication::exec();
    ExitInstance();
    return 0;
}
