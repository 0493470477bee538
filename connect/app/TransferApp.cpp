#include "connect/app/TransferApp.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/app/KeyboardHook.h"
#include "connect/app/QtWaitCursor.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SplashDialog.h"
#include "connect/ui/WindowClass.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
constexpr const char* kCompanyKey = "Orvune";
constexpr int16_t kErrorNoMainWindow = 3;
constexpr int16_t kErrorPreferences = 8;
constexpr int kCardGoneIdleMs = 50;
constexpr int32_t kIdlePeriodMicros = 1600;
}  // namespace

ATransferApp::ATransferApp(ATransferEngine& e) : engine(e)
{
    idleTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (idleTimerFd >= 0) {
        idleNotifier = new QSocketNotifier(idleTimerFd, QSocketNotifier::Read, this);
        idleNotifier->setEnabled(false);
        connect(idleNotifier, &QSocketNotifier::activated, this, [this] {
            uint64_t expirations = 0;
            [[maybe_unused]] ssize_t n = read(idleTimerFd, &expirations, sizeof expirations);
            IdleTimer();
        });
    }
    idle.setInterval(1);
    idle.setTimerType(Qt::PreciseTimer);
    connect(&idle, &QTimer::timeout, this, &ATransferApp::IdleTimer);
    if (const char* counter = std::getenv("ZEVA_IDLE_COUNTER"); counter && *counter) {
        const int fd = open(counter, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ftruncate(fd, sizeof(uint64_t)) == 0) {
            void* shared = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (shared != MAP_FAILED) sharedPassCount = static_cast<uint64_t*>(shared);
        }
        if (fd >= 0) close(fd);
    }
}

AFrameWindow* ATransferApp::Frame() const
{
    return frame.data();
}

AMainWindow* ATransferApp::MainForm() const
{
    return mainForm.data();
}

ATransferApp::~ATransferApp()
{
    if (started) ExitInstance();
    if (sharedPassCount) munmap(sharedPassCount, sizeof(uint64_t));
    delete idleNotifier;
    if (idleTimerFd >= 0) close(idleTimerFd);
}

int32_t ATransferApp::IdlePeriodMicros() const
{
    if (!idleOn) return 0;
    return idleSlow ? kCardGoneIdleMs * 1000 : kIdlePeriodMicros;
}

void ATransferApp::StartIdlePasses(bool on)
{
    idleOn = on;
    // 1.6 ms between passes; 50 ms while the card is gone.
    const long periodNs = idleSlow ? long(kCardGoneIdleMs) * 1'000'000 : long(kIdlePeriodMicros) * 1000;
    if (idleNotifier) {
        itimerspec pace {};
        if (on) pace.it_interval.tv_nsec = pace.it_value.tv_nsec = periodNs;
        if (timerfd_settime(idleTimerFd, 0, &pace, nullptr) == 0) {
            idleNotifier->setEnabled(on);
            return;
        }
    }
    idle.setInterval(idleSlow ? kCardGoneIdleMs : 1);
    if (on)
        idle.start();
    else
        idle.stop();
}

bool ATransferApp::InitInstance()
{
    started = true;
    auto fail = [this](int16_t code) {
        ReportError(uint16_t(code));
        return false;
    };
    // 1. The time-entry control's class (a failure is shown there; go on).
    clickRegistered = RegisterClickClass() > IDOK;
    // 2. Preferences.
    ProfileSetRegistryKey(kCompanyKey, kApplicationTitle);
    // A damaged settings file is kept aside and the program starts with the
    // defaults: the user is told once, here, which file and where the copy is.
    RegistryDamage damage;
    if (RegistryRecoverDamagedHive(HKEY_CURRENT_USER, &damage) || !damage.file.empty())
        ReportText(RegistryDamageNotice(damage).c_str());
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
    ApplyPreferences();
    frameWatched = frame.data();
    frame->installEventFilter(this);
    frame->show();
    frame->repaint();
    if (GetUserOption(kTapeMapOption)) frame->ShowTapeMap(true);
    keyboardHook = std::make_unique<AKeyboardHook>(engine);
    keyboardHook->Install();
    StartIdlePasses(true);
    if (exitRequested) RequestExit();
    return true;
}

void ATransferApp::ExitInstance()
{
    if (!started) return;
    started = false;
    StartIdlePasses(false);
    // The frame takes the form with it; the form sets every track Off, so
    // every file is closed and disarmed before the engine closes.
    if (frame) {
        KeepPreferences();
        frame->removeEventFilter(this);
        delete frame.data();
    }
    frameWatched = nullptr;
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

namespace {
std::string Numbered(const char* text, int number)
{
    return text + std::to_string(number);
}
}  // namespace

ATransferApp::AUserEntries ATransferApp::TakeUserEntries() const
{
    AUserEntries entries;
    for (int p = 0; p < kPreferenceLocatePoints; ++p) entries.points[p] = mainForm->LocatePoint(p);
    entries.start = engine.TransferStart();
    entries.end = engine.TransferEnd();
    entries.autoTransfer = engine.AutoTransfer();
    entries.rehearse = engine.Rehearse();
    for (int t = 0; t < kPreferenceTracks; ++t) {
        entries.trackFile[t] = mainForm->LastTrackFile(t);
        entries.trackDirection[t] = mainForm->LastTrackDirection(t);
    }
    return entries;
}

void ATransferApp::ApplyPreferences()
{
    if (!mainForm) return;
    // A value still at its default ("Point3", "--:--:--.--", 0, "Track2")
    // leaves the form and the engine as they start without preferences.
    const ATapeTime noTime = ATapeTime::NoTime();
    for (int p = 0; p < kPreferenceLocatePoints; ++p) {
        ALocatePoint& point = mainForm->LocatePoint(p);
        if (preferences.locatePointName[p] != Numbered("Point", p)) point.name = preferences.locatePointName[p];
        if (preferences.locatePointTime[p] != noTime) point.time = preferences.locatePointTime[p];
    }
    mainForm->ShowLocatePoints();
    mainForm->ShowTransferRange(preferences.startTime != noTime ? preferences.startTime : engine.TransferStart(),
        preferences.endTime != noTime ? preferences.endTime : engine.TransferEnd());
    if (preferences.autoTransfer) engine.SetAutoTransfer(true);
    if (preferences.rehearse) engine.SetRehearse(true);
    // A file a track recorded into is proposed again; a file it played
    // never is, so it cannot be recorded over by a hasty Save.
    for (int t = 0; t < kPreferenceTracks; ++t) {
        const std::string& name = preferences.trackFileName[t];
        if (!name.empty() && name != Numbered("Track", t) && preferences.trackStatus[t] == kTrackFromTape)
            mainForm->SetProposedFileName(t, name);
    }
    // The tracks' names and the reel's details, stored as the user changes them.
    std::string names[kPreferenceTracks];
    AReelDetails reel;
    LoadTakeDetails(names, reel);
    for (int t = 0; t < kPreferenceTracks; ++t) mainForm->SetTrackName(t, names[t]);
    mainForm->SetReelDetails(reel);
    appliedEntries = TakeUserEntries();
    entriesApplied = true;
}

void ATransferApp::KeepPreferences()
{
    if (!mainForm || !entriesApplied) return;
    entriesApplied = false;
    const AUserEntries now = TakeUserEntries();
    const AUserEntries& was = appliedEntries;
    for (int p = 0; p < kPreferenceLocatePoints; ++p) {
        if (now.points[p].name != was.points[p].name) preferences.locatePointName[p] = now.points[p].name;
        if (now.points[p].time != was.points[p].time) preferences.locatePointTime[p] = now.points[p].time;
    }
    if (now.start != was.start) preferences.startTime = now.start;
    if (now.end != was.end) preferences.endTime = now.end;
    if (now.autoTransfer != was.autoTransfer) preferences.autoTransfer = now.autoTransfer ? 1 : 0;
    if (now.rehearse != was.rehearse) preferences.rehearse = now.rehearse ? 1 : 0;
    for (int t = 0; t < kPreferenceTracks; ++t) {
        if (now.trackFile[t] == was.trackFile[t] && now.trackDirection[t] == was.trackDirection[t]) continue;
        preferences.trackFileName[t] = now.trackFile[t];
        preferences.trackStatus[t] = now.trackDirection[t];
    }
}

bool ATransferApp::eventFilter(QObject* watched, QEvent* e)
{
    // The frame's own destructor still sends events (hide, child removed)
    // through here once its frame part is gone: only its close request is
    // looked at, and the frame is compared as the plain object it was
    // installed on, never cast back to a frame that may be half destroyed.
    if (e->type() == QEvent::Close && watched == frameWatched) KeepPreferences();
    return QObject::eventFilter(watched, e);
}

void ATransferApp::RequestExit()
{
    if (frame && frame->isVisible())
        QMetaObject::invokeMethod(frame.data(), "close", Qt::QueuedConnection);
    else
        exitRequested = true;
}

bool ATransferApp::OnIdlePass()
{
    ++idlePasses;
    if (sharedPassCount) __atomic_store_n(sharedPassCount, idlePasses, __ATOMIC_RELAXED);
    if (mainForm) mainForm->PeriodicUpdate();
    engine.PollMidi();
    // The status pane's state query and the pass's own refresh in one: the
    // text changes only through what the update and the poll did.
    if (frame) {
        frame->UpdateStatusText();
        frame->FollowTapeMap();
    }
    return true;
}

void ATransferApp::IdleTimer()
{
    // No pass while a modal dialog, a message box or a menu is open, and
    // none inside another (a message shown from within a pass).
    if (inIdle || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        // The pass waits for the user; machines rolling past the end of an
        // automatic transfer do not.
        if (mainForm) mainForm->StopWhenPostRollEnds();
        return;
    }
    inIdle = true;
    OnIdlePass();
    inIdle = false;
    // While the card is gone there is nothing to follow: the passes slow
    // down (the form looks for the card twice a second) and speed up again
    // once it is back.
    if (engine.CardGone() != idleSlow && started) {
        idleSlow = !idleSlow;
        StartIdlePasses(true);
    }
}

int ATransferApp::Run()
{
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
