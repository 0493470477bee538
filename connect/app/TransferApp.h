#pragma once
// ATransferApp: Zeva Connect's application object. It brings the program up
// and down in a fixed order and drives the idle pass.
//
// Start-up (InitInstance): the time-entry control's class, the user
// preferences, time code off, the engine (card's wave devices, buffers, file
// thread, MIDI ports), the splash picture for 4 s, the frame, the main form,
// then the transport keys. Any failure shows one message and the start-up
// answers false. Shut-down (ExitInstance) undoes it in reverse, also after a
// failed start-up; the frame (and with it the form, which sets every track
// Off) is gone before the engine closes.
//
// The idle pass runs over and over while the user-interface thread has
// nothing else to do: the form's periodic update, the MIDI input poll, the
// status text and the tape map (while its window shows). A pass is due every 1.6 ms (625 a second, from a system
// timer that does not drift), so the thread is never starved of events, the
// display and the transport are followed far faster than anyone can see,
// and a program that sits open costs little: nearly all of an idle pass's
// price is waking the thread. While the card is gone a pass is due every
// 50 ms only (the form then looks for the card twice a second). It does not
// run while a modal dialog, a message box or a menu is open.
//
// Threads: the user-interface thread only.

#include "connect/shell/UserPreferences.h"
#include "connect/ui/LocatePointDialog.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

class AFrameWindow;
class AKeyboardHook;
class AMainWindow;
class ATransferEngine;
class QSocketNotifier;
class QWidget;

class ATransferApp : public QObject {
    Q_OBJECT
public:
    explicit ATransferApp(ATransferEngine& engine);
    ~ATransferApp() override;

    // The program: start-up, the event loop while the frame lives,
    // shut-down. Needs a QApplication. Returns the exit code (0 after a
    // normal end, 1 after a failed start-up).
    int Run();

    // Closes the frame as File > Exit does (the program then goes down in
    // order, every recording finished); used when the program is asked to
    // end from outside (a terminal's Ctrl+C, a session ending). Asked before
    // the frame exists (during the splash), it closes the frame as soon as
    // the frame is up.
    void RequestExit();

    bool InitInstance();
    void ExitInstance();
    // One idle pass; true asks for another.
    bool OnIdlePass();

    AFrameWindow* Frame() const;
    AMainWindow* MainForm() const;
    AKeyboardHook* KeyboardHook() const { return keyboardHook.get(); }
    AUserPreferences& Preferences() { return preferences; }
    ATransferEngine& Engine() const { return engine; }
    // Idle passes run so far (tests).
    uint64_t IdlePasses() const { return idlePasses; }
    // The time between two passes asked of the pass timer now, in
    // microseconds (1,600; 50,000 while the card is gone); 0 while the
    // passes do not run (tests).
    int32_t IdlePeriodMicros() const;
    // The start-up splash's seconds (4); tests may shorten it.
    void SetSplashSeconds(int16_t s) { splashSeconds = s; }

protected:
    // Sees the frame's close request: what the user entered goes into the
    // preferences while the form still holds it.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void IdleTimer();
    void StartIdlePasses(bool on);
    // The preferences' locate points, transfer range, switches and track
    // files given to the form and the engine at start-up; what the user
    // changed of them taken back at the end.
    void ApplyPreferences();
    void KeepPreferences();

    ATransferEngine& engine;
    QPointer<AFrameWindow> frame;
    // The object the close filter is installed on, kept as a plain object:
    // the filter sees it also while it is being destroyed.
    const QObject* frameWatched = nullptr;
    QPointer<AMainWindow> mainForm;
    std::unique_ptr<AKeyboardHook> keyboardHook;
    AUserPreferences preferences;
    // The pass's pace: a timerfd watched by the event loop, or, where the
    // system has none, a 1 ms Qt timer.
    int idleTimerFd = -1;
    QSocketNotifier* idleNotifier = nullptr;
    bool idleSlow = false;  // the passes' slow pace while the card is gone
    bool idleOn = false;    // the pass timer runs
    QTimer idle;
    bool inIdle = false;
    bool clickRegistered = false;
    bool started = false;
    bool exitRequested = false;  // RequestExit came before the frame was up
    int16_t splashSeconds = 4;
    // What the form and the engine showed right after ApplyPreferences; a
    // value the user left as it was keeps its stored text.
    struct AUserEntries {
        ALocatePoint points[kPreferenceLocatePoints];
        ATapeTime start, end;
        bool autoTransfer = false, rehearse = false;
        std::string trackFile[kPreferenceTracks];
        int16_t trackDirection[kPreferenceTracks] = {};
    };
    AUserEntries TakeUserEntries() const;
    AUserEntries appliedEntries;
    bool entriesApplied = false;
    uint64_t idlePasses = 0;
    // ZEVA_IDLE_COUNTER=file: the pass count is also kept in that file,
    // mapped into memory, so a benchmark outside can read the pass rate of
    // the running program; nothing else changes.
    uint64_t* sharedPassCount = nullptr;
};
