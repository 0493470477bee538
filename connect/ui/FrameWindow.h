#pragma once
// AFrameWindow: Zeva Connect's top-level window. It carries the title, the
// menu bar (File, Edit, Transport, Hardware, Help), a one-pane status bar
// with the transport mode and the card's role in the sync chain, and the
// main form as its only child. Its size is fixed to just fit the form where
// the screen holds that; on a smaller screen (or at a large scale factor)
// the window fits the screen, may be resized up to the form's size, and the
// form scrolls inside it, to the control the keyboard reaches.
//
// Beside the specified menus: File > Quit (Ctrl+Q), Help > User Guide (F1),
// the Transport menu's Auto Transfer and locate items, Edit > Tab Leaves
// Time Fields (an option, off until chosen) and Edit > Reel Details (Ctrl+D).
//
// While a transfer runs over a known range, and while a verify pass plays
// it back, the status bar shows a progress bar and the time left, and the
// title carries the percentage ("37% – Zeva Connect"), so that a minimised
// window still tells it; the title is given back afterwards.
//
// The Transport menu's five items run the form's handlers once the user has
// clicked into the form (the form is then the frame's active view), plain
// engine requests before that.
//
// Threads: the user-interface thread only. The card's role, slave count and
// identifier are read afresh for each status text and menu evaluation.

#include "connect/ui/HelpWindow.h"
#include "connect/ui/TapeMap.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <cstdint>

class AMainWindow;
class ATransferEngine;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QScreen;
class QScrollArea;

// The status bar's one pane: the text before a tab is drawn at the left,
// the text after it centred.
class AStatusPane : public QWidget {
    Q_OBJECT
public:
    explicit AStatusPane(QWidget* parent);
    void SetText(const QString& text);
    QString Text() const { return text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString text;
};

class AFrameWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMachines = 16;
    static constexpr int kCards = 5;

    explicit AFrameWindow(ATransferEngine& engine);
    ~AFrameWindow() override;

    // True when the window and its status bar were made.
    bool Created() const { return created; }
    // Makes the frame just large enough for a form of that client size,
    // fixes it there and centres it on the desktop. False without a status
    // bar.
    bool FitToForm(int width, int height);
    // Rebuilds the status text and shows it when it changed.
    void UpdateStatusText();
    // The same, shown whatever the pane says now (after a pass that wrote
    // its own text there, as the verify pass does).
    void ShowStatusTextAgain();
    // Evaluates the enabled and checked state of every menu item (done by
    // each menu as it opens).
    void UpdateMenuStates();

    void SetMainForm(AMainWindow* form);
    AMainWindow* MainForm() const { return mainForm; }
    // Whether the form is the active view (it has been clicked into).
    bool FormActive() const { return formActive; }
    void SetFormActive(bool on) { formActive = on; }

    // The frame's size with the whole form (the fixed size where it fits).
    int FrameWidth() const { return frameWidth; }
    int FrameHeight() const { return frameHeight; }
    // Whether the frame has that fixed size (false: the screen is smaller).
    bool FixedToForm() const { return fixedToForm; }
    // Fits the frame to the form and the screen again (done when the screen's
    // free area changes).
    void FitToScreen();
    QScrollArea* FormScroller() const { return scroller; }
    // Scrolls the form so the whole of one of its controls is in view (done
    // for the control the keyboard reaches).
    void BringIntoView(QWidget* control);
    AHelpWindow* HelpWindow() const { return helpWindow.data(); }
    QString StatusText() const;
    AStatusPane* StatusPane() const { return statusPane; }

    // Progress through the range [from, to) of card positions at rate, the
    // tape standing at position (before the range: 0 %, the whole range
    // still to go): the bar, the time left and the title, each changed only
    // when the whole percent or the whole seconds left changed. A range
    // that is empty takes the progress away.
    void ShowProgress(uint32_t position, uint32_t from, uint32_t to, int32_t rate);
    // The bar and the time left hidden, the title "Zeva Connect" again.
    void EndProgress();
    bool ProgressShown() const { return progressShown; }
    QProgressBar* ProgressBar() const { return progressBar; }
    QLabel* TimeLeftLabel() const { return timeLeftLabel; }

    // Menu items, for tests and the idle pass.
    QAction* TransportAction(int16_t mode) const;
    QAction* RehearseAction() const { return rehearseAction; }
    QAction* VerifyAction() const { return verifyAction; }
    QAction* MachineAction(int n) const { return machineAction[n - 1]; }
    QAction* CardAction(int n) const { return cardAction[n - 1]; }
    QAction* ForceMasterAction() const { return forceMasterAction; }
    QAction* RateAction(int32_t rate) const { return rate == 44100 ? rate441Action : rate48Action; }
    QAction* ExitAction() const { return exitAction; }
    QAction* QuitAction() const { return quitAction; }
    QAction* AboutAction() const { return aboutAction; }
    QAction* UserGuideAction() const { return userGuideAction; }
    QAction* AutoTransferAction() const { return autoTransferAction; }
    QAction* LocateAction() const { return locateAction; }
    QAction* LocateZeroAction() const { return locateZeroAction; }
    QAction* EditLocateAction() const { return editLocateAction; }
    QAction* TabLeavesAction() const { return tabLeavesAction; }
    QAction* ReelDetailsAction() const { return reelDetailsAction; }
    QList<QAction*> EditActions() const { return editActions; }

    // Command handlers of the menu items.
    void OnTransportCommand(int16_t mode);
    void OnRehearse();
    void OnMachine(int n);
    void OnCard(int n);
    void OnForceMaster();
    void OnSampleRate(int32_t rate);
    void OnAbout();
    // Opens the user guide's window (or brings it to the front).
    void OnUserGuide();
    void OnAutoTransfer();
    // Shows (makes, the first time) or hides the tape map's window; the
    // View menu's item remembers the choice, this does not.
    void ShowTapeMap(bool on);
    // The tape map follows the form while its window shows (run on each idle
    // pass; the window looks at most every 40 ms).
    void FollowTapeMap();
    ATapeMapWindow* TapeMapWindow() const { return tapeMapWindow.data(); }
    QAction* TapeMapAction() const { return tapeMapAction; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    // Closing (close box, File > Exit, the program asked to end) while the
    // tape rolls for the form first ends that transfer properly.
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildMenus();
    // The screen's free area less the window manager's border.
    QSize ScreenRoom() const;
    // The screen the frame is on (the primary one before it is shown).
    QScreen* FrameScreen() const;
    void FollowScreen(QScreen* screen);

    ATransferEngine& engine;
    AMainWindow* mainForm = nullptr;
    AStatusPane* statusPane = nullptr;
    bool created = false;
    bool formActive = false;
    int frameWidth = 0;
    int frameHeight = 0;
    bool fixedToForm = true;
    QMetaObject::Connection screenFollowed;
    QMetaObject::Connection focusFollowed;
    bool fittedShown = false;
    bool placed = false;
    QScrollArea* scroller = nullptr;
    QPointer<AHelpWindow> helpWindow;
    QPointer<ATapeMapWindow> tapeMapWindow;
    QString lastStatusText;
    // The mode and role part of the status text and what it was built from:
    // it is built again only when one of these changed (the role is still
    // read on every refresh).
    QString statusModeAndRole;
    // The whole text with the transfer's notes, and the two parts it was
    // joined from.
    QString statusJoined, statusJoinedRole, statusJoinedNotes;
    struct AStatusInputs {
        int16_t mode = -1;
        bool rehearse = false, forcedMaster = false, master = false;
        uint16_t slaves = 0, id = 0;
        bool operator==(const AStatusInputs&) const = default;
    } lastStatusInputs;
    QProgressBar* progressBar = nullptr;
    QLabel* timeLeftLabel = nullptr;
    bool progressShown = false;
    int shownPercent = -1;
    int64_t shownSecondsLeft = -1;

    QAction* exitAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* userGuideAction = nullptr;
    QAction* autoTransferAction = nullptr;
    QAction* locateAction = nullptr;
    QAction* locateZeroAction = nullptr;
    QAction* editLocateAction = nullptr;
    QAction* tabLeavesAction = nullptr;
    QAction* tapeMapAction = nullptr;
    QAction* reelDetailsAction = nullptr;
    QList<QAction*> editActions;
    QAction* transportAction[5] = {};  // by mode - 1
    QAction* rehearseAction = nullptr;
    QAction* verifyAction = nullptr;
    QAction* machineAction[kMachines] = {};
    QAction* cardAction[kCards] = {};
    QAction* forceMasterAction = nullptr;
    QAction* rate441Action = nullptr;
    QAction* rate48Action = nullptr;
    QAction* aboutAction = nullptr;
};

// The status text for a mode, the Rehearse switch and the card's role
// (forced master, master with its slave count, or slave with its chain
// identifier as the card reports it, counted from 0).
QString BuildStatusText(int16_t mode, bool rehearse, bool forcedMaster, bool master, uint16_t slaves, uint16_t id);

// The time left as the status bar shows it: "0:42 left", "1:02:03 left".
QString TimeLeftText(int64_t seconds);
