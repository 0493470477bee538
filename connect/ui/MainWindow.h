#pragma once
// AMainWindow: Zeva Connect's eight-track form, the only child of the frame.
//
// Upper part: the track table, one row per track of the transfer machine
// (direction radios Off / "From ZEVA" / "To ZEVA", lamp, level meter, the
// file's start and end on the tape, file information and file buttons, file
// name, length in samples) and a Link box beside each pair of rows. Lower
// part: the Location display, the transport buttons, the transfer range
// (Start, End, Auto Transfer, Rehearse) and the sixteen locate points.
// Each row also carries the track's name, which the file recorded from the
// track carries with the reel's details (Edit > Reel Details) in its
// descriptive chunks and, with a reel or a name given, in its proposed name.
//
// The form owns the sound file of each track; the engine only borrows the
// files of armed tracks. It follows the card by polling: the application
// runs PeriodicUpdate on every idle pass, which reads the tape position and
// the transport the card reports and makes the engine react.
//
// Files: MainWindowForm.cpp builds the form (template, controls, fonts,
// pictures, the wiring to the handlers, the lamps and the painted lines);
// MainWindow.cpp holds what it does (periodic update, track table,
// transport, locate points, dragging a time); MainWindowCard.cpp the card
// going and coming back; MainWindowReport.cpp what follows a transfer.
//
// Threads: the user-interface thread only. EnsureTapeReady (before Play,
// Transfer, the locates and the automatic transfer's steps) blocks that
// thread for up to 4 s as master while the tape is not threaded.

#include "connect/engine/AutoTransferSequence.h"
#include "connect/engine/TransferEngine.h"
#include "connect/files/TakeMetadata.h"
#include "connect/files/TapeTime.h"
#include "connect/ui/LocatePointDialog.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class AFrameWindow;
class ALevelMeter;
class ASoundFile;
struct ATransferPlan;
struct ATransferReport;
struct AVerifyResult;
class ATimeEdit;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QRadioButton;

// The small round lamp of a row: a filled circle of its colour with a
// one-pixel black outline.
class ALamp : public QWidget {
    Q_OBJECT
public:
    explicit ALamp(QWidget* parent);
    // A colour other than the one shown is stored and repainted.
    void SetColour(const QColor& colour);
    QColor Colour() const { return colour; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor colour;
};

class AMainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTracks = 8;
    static constexpr int kPairs = 4;
    static constexpr int kLocatePoints = 16;
    static constexpr int kTransportButtons = 5;

    // Control identifiers of the form's template.
    enum : int {
        kLocationId = 1000,
        kStartId = 1001,
        kEndId = 1002,
        kLocateTimeId = 1003,
        kAutoTransferId = 1004,
        kRehearseId = 1005,
        kStartSetId = 1006,
        kEndSetId = 1007,
        kLocateSetId = 1008,
        kLocateId = 1009,
        kEditId = 1010,
        kLocateZeroId = 1011,
        kLocateListId = 1012,
        kRewindId = 1020,    // Rewind, Forward, Stop, Play, Transfer follow
        kLinkBaseId = 1030,  // + pair
        kRowBaseId = 1100,   // + 20 * track + column
    };
    // Columns of a row (added to kRowBaseId + 20 * track).
    enum : int {
        kColNumber,
        kColOff,
        kColFrom,
        kColTo,
        kColLamp,
        kColMeter,
        kColStart,
        kColEnd,
        kColInfo,
        kColFile,
        kColName,
        kColSamples,
        kColTrackName,  // the track's name, typed by the user
    };

    // Builds the form from its template as the frame's child (frame may be
    // null: the form then stands alone, as in tests) and, through the
    // frame's FitToForm, sizes the frame around it. Created() tells whether
    // every control was made and the frame could be fitted.
    AMainWindow(ATransferEngine& engine, AFrameWindow* frame, QWidget* parent = nullptr);
    // Sets every track Off first, so every file is closed and disarmed
    // before the engine closes.
    ~AMainWindow() override;

    bool Created() const { return created; }

    // --- periodic update and transport following ---
    void PeriodicUpdate();
    // While a message box, a dialog or a menu holds the periodic update
    // back (or a message shown from within it): the automatic transfer's
    // Stop once the post-roll is over, which may not wait for the user.
    // Only the machines are told; the engine follows their Stop at the next
    // periodic update, as it follows a Stop from the chain.
    void StopWhenPostRollEnds();

    // --- track table ---
    int16_t ChangeTrackMode(int16_t t, int16_t direction);
    // A new, unopened sound file object, or none (cancelled, Off, or a file
    // of no sound type, which is refused with a message naming it).
    std::unique_ptr<ASoundFile> ChooseTrackFile(int16_t t, int16_t direction);
    // The name the save dialog proposes for recording track t: with a reel
    // or a name given, made from them as "R042_03_Kick.wav" (in the folder
    // of the file the track last recorded into); otherwise that file, or
    // "Track N.Wav".
    QString ProposedFileName(int16_t t) const;
    // The file dialog of ChooseTrackFile: the save dialog (From ZEVA, with
    // the proposed name; gives path, type and sample size) or the open
    // dialog (To ZEVA; gives path and type, -1 when the name's extension is
    // not a sound file's). False when cancelled. Tests answer in its place.
    virtual bool AskForFile(
        int16_t direction, const QString& proposed, std::string& path, int16_t& type, int16_t& bits);
    // f is either the track's own file object or a new one whose ownership
    // passes to the form (kept by the track, or released on failure).
    int16_t SetTrack(int16_t t, ASoundFile* f, int16_t direction);
    int16_t OpenTrackFile(int16_t t, ASoundFile* f, int16_t direction);
    void LinkChanged(int16_t pair);
    void RefreshRow(int16_t t);
    void UpdateRowEnables(int16_t t);
    void PropagateStartTime(int16_t t);
    void RecomputeTransferRange();
    // The Off radio of every track, in track order.
    void AllTracksOff();
    void OnFileButton(int16_t t);
    void OnFileInfoButton(int16_t t);
    // A sound file dropped onto track t's row: the track plays it onto tape
    // (To ZEVA) with the file button's checks and messages, from any
    // direction and without asking for a file. Nothing while the row cannot
    // change (the transport runs, or t follows its linked pair).
    void DropFileOnTrack(int16_t t, const std::string& path);
    // Whether track t's row takes a dropped file now.
    bool RowTakesFile(int16_t t) const;
    // The row under a point of the form (the band from its number to its
    // Link box, halfway to the rows beside it), or -1.
    int DropRow(const QPoint& at) const;
    QRect RowBand(int t) const;
    // The one local sound file a drag carries, or empty (several files, a
    // folder, or no file on this machine).
    static QString DroppedFile(const QMimeData* data);
    // The Link box of a pair was clicked.
    void OnLinkClicked(int16_t pair);

    // --- transport commands, automatic transfer, locate points ---
    void OnRewind();
    void OnForward();
    void OnStop();
    void OnPlay();
    void OnTransfer();
    // The automatic transfer sequence's next step, told the mode the card
    // reports and its tape position: sends what the sequence answers.
    void AdvanceAutoTransfer(int16_t mode, int64_t position);
    void OnAutoTransferClicked();
    void OnRehearseClicked();
    void OnStartSet();
    void OnEndSet();
    void OnLocateSet();
    void OnLocateSelected();
    void OnEditLocatePoint();
    void OnLocate();
    void OnLocateZero();
    // Locates the machines to a card sample position (the tape made ready
    // first, as for every locate).
    void LocateTo(uint32_t position);

    // --- names and reel details ---
    // The name typed into track t's row (empty: none).
    const std::string& TrackName(int t) const { return trackName[t]; }
    // Shows a name for track t (from the preferences) without storing it.
    void SetTrackName(int t, const std::string& name);
    const AReelDetails& ReelDetails() const { return reel; }
    void SetReelDetails(const AReelDetails& details);
    // Edit > Reel Details: the dialog; OK keeps and stores what it holds.
    void OnReelDetails();
    // What a file recorded from track t (with its pair when linked) tells
    // about itself: the reel details, the names, card, machine, track and
    // this program with its version.
    ATakeMetadata TakeOf(int16_t t) const;

    // --- what the preferences carry from run to run ---
    // The file track t last kept in this run and the direction it was kept
    // for (empty and Off before the first).
    const std::string& LastTrackFile(int t) const { return lastFile[t]; }
    int16_t LastTrackDirection(int t) const { return lastDirection[t]; }
    // The name the save dialog proposes for recording track t on its own
    // (the file it recorded into in the last run), until the track records
    // into a file in this run; empty: "Track N.Wav".
    void SetProposedFileName(int t, const std::string& path);
    // Shows the locate points again after they were changed from outside:
    // the list keeps its selection, the locate time shows its point's time.
    void ShowLocatePoints();
    // Puts the times into the Start and End fields, and so into the engine.
    void ShowTransferRange(const ATapeTime& start, const ATapeTime& end);
    // The program is closing (close box, File > Exit, a signal): a transfer
    // or play under way, or an Auto Transfer sequence, ends here. The
    // transport is stopped (as master, and waited for until the machines
    // report Stop, 5 s at most), the streams stop, the files are brought to
    // what they hold and, when the transfer recorded, the report and the
    // sidecars are written, saying that the program was closed
    // (MainWindowClose.cpp). Nothing happens when the transport is idle.
    void EndTransferForClosing();

    // --- what tests and the frame read ---
    ASoundFile* TrackFile(int t) const { return file[t].get(); }
    int16_t Direction(int t) const { return direction[t]; }
    bool Linked(int pair) const { return link[pair] != 0; }
    int16_t PendingCommand() const { return pendingCommand; }
    // Step 0-3 of the automatic transfer sequence (AAutoTransferSequence::AStep).
    int16_t SequenceStep() const { return sequence.Step(); }
    const ALocatePoint& LocatePoint(int p) const { return locatePoints[p]; }
    ALocatePoint& LocatePoint(int p) { return locatePoints[p]; }
    ATransferEngine& Engine() const { return engine; }
    // The JSON document of the last transfer report written, empty before.
    const std::string& LastTransferRecord() const { return lastTransferRecord; }

    QRadioButton* Radio(int t, int16_t direction) const;
    ALamp* Lamp(int t) const { return row[t].lamp; }
    ALevelMeter* Meter(int t) const { return row[t].meter; }
    QLabel* StartText(int t) const { return row[t].start; }
    QLabel* EndText(int t) const { return row[t].end; }
    QLabel* NameText(int t) const { return row[t].name; }
    QLineEdit* TrackNameBox(int t) const { return row[t].trackName; }
    QLabel* SamplesText(int t) const { return row[t].samples; }
    QPushButton* FileButton(int t) const { return row[t].fileButton; }
    QPushButton* InfoButton(int t) const { return row[t].infoButton; }
    QCheckBox* LinkBox(int pair) const { return linkBox[pair]; }
    // Transport buttons in the order Stop, Play, Forward, Rewind, Transfer
    // (index = mode - 1).
    QPushButton* TransportButton(int16_t mode) const;
    ATimeEdit* LocationDisplay() const { return location; }
    ATimeEdit* StartField() const { return startField; }
    ATimeEdit* EndField() const { return endField; }
    ATimeEdit* LocateTimeField() const { return locateTime; }
    QCheckBox* AutoTransferBox() const { return autoTransferBox; }
    QCheckBox* RehearseBox() const { return rehearseBox; }
    QComboBox* LocateList() const { return locateList; }
    QPushButton* Button(int id) const;
    // Every control the keyboard reaches, in its Tab order (reading order).
    std::vector<QWidget*> TabOrder() const;
    // The row a dragged file is over and would go to, -1 for none.
    int DropTargetRow() const { return dropRow; }
    bool BlinkOn() const { return blinkOn; }
    uint32_t CreatedAt() const { return createdAt; }
    // Moves the form's creation time (tests of the start-up notice).
    void SetCreatedAt(uint32_t ms) { createdAt = ms; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // Watches the transport buttons for the user's own press.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct ARow {
        QLabel* number = nullptr;
        QRadioButton* radio[3] = {};
        ALamp* lamp = nullptr;
        ALevelMeter* meter = nullptr;
        QLabel* start = nullptr;
        QLabel* end = nullptr;
        QPushButton* infoButton = nullptr;
        QPushButton* fileButton = nullptr;
        QLabel* name = nullptr;
        QLabel* samples = nullptr;
        QLineEdit* trackName = nullptr;
    };

    // The card going and coming back (MainWindowCard.cpp): false while the
    // card is gone, and on the pass that finds it gone or back, so the rest
    // of the periodic update does not talk to it then.
    bool FollowCard(uint32_t currentSample);
    // Every "From ZEVA" track is set Off: its file is finished and closed
    // with what it holds.
    void FinishRecordings();
    void EnableCardControls(bool on);
    // After a transfer (MainWindowReport.cpp): with "Verify after Transfer"
    // on, the range played back and compared with the files; when files were
    // recorded, the transfer report and their sidecars beside the first.
    void AfterTransfer();
    void VerifyAfterTransfer(ATransferPlan plan, const ATransferReport& run, const std::vector<const ASoundFile*>& held,
        AVerifyResult& result);
    // Makes every control of the form (MainWindowForm.cpp): false when one
    // could not be made.
    bool BuildControls();
    void SetTabOrder();
    // The file object for a chosen path (a file of no sound type is refused
    // with a message naming it).
    std::unique_ptr<ASoundFile> MakeTrackFile(
        int16_t t, int16_t direction, const std::string& path, int16_t type, int16_t bits);
    void ShowDropTarget(int t);
    void ShowRadios(int16_t t);
    // Exactly the radio of direction d checked in row t (the form keeps a
    // row's radios exclusive itself, see BuildControls).
    void ShowOnlyRadio(int16_t t, int16_t d);
    void OnRadioClicked(int16_t t, int16_t d);
    void SetLamp(int16_t t, int16_t direction);
    void SetLinkFlag(int16_t pair, bool on);
    void AfterTrackChange(int16_t t);
    void ReleaseFile(int16_t t);
    void SetTimeField(ATimeEdit* field, const ATapeTime& time);
    void FillLocateList(int selection);
    void TakeFocusAway();
    void UpdateBlink(const ATapeTime& position);
    void SetEnabledIfDifferent(QWidget* control, bool enabled);
    // The user changed track t's name: kept, stored, and given to the file
    // the track records into while it holds nothing recorded yet.
    void OnTrackNameEdited(int16_t t);
    // Gives the files of the From ZEVA tracks that hold nothing recorded
    // yet the names and reel details as they are now (such a file is made
    // anew; one that holds a take keeps what it was made with).
    void RenewEmptyRecordings();
    // The transfer's progress in the status bar and the window's title, a
    // few times a second while the machines transfer over a known range.
    void ShowTransferProgress(int16_t mode, uint32_t position);
    void DropTimeText(const QRect& dropped, const QString& text);

    ATransferEngine& engine;
    AFrameWindow* frame;
    bool created = false;

    // Track table.
    std::unique_ptr<ASoundFile> file[kTracks];
    int16_t direction[kTracks] = {};
    int16_t link[kPairs] = {};
    std::string lastFile[kTracks];
    int16_t lastDirection[kTracks] = {};
    std::string proposedName[kTracks];
    std::string trackName[kTracks];
    AReelDetails reel;
    // Why the last file SetTrack could not open was refused and how it can
    // be played, for the message (empty: nothing more than its code).
    std::string openHint;

    // Periodic update.
    uint32_t createdAt = 0;
    int16_t rowRefreshPending = 0;
    int16_t pendingCommand = -1;
    AAutoTransferSequence sequence;
    bool meterTickTaken = false;
    uint32_t lastMeterTick = 0;
    uint32_t rowRefreshSince = 0;
    bool blinkOn = false;
    // A transfer (not a rehearsal) ran since the transfer was prepared,
    // from this time on (for its report).
    bool transferRan = false;
    std::time_t transferRanSince = 0;
    // A verify pass runs on the engine: the periodic update stays out.
    bool verifying = false;
    // The program is closing during a transfer, at this card position.
    bool closing = false;
    uint32_t closedAt = 0;
    // The card went away during the transfer the report is about.
    bool cardWentAway = false;
    // The files of the last transfer record, for tests: its JSON document.
    std::string lastTransferRecord;
    // While the card is gone: when the program last looked for it.
    uint32_t cardLookedFor = 0;
    // The transport button the user holds the mouse on (index as in
    // transport[]), -1 for none: the pressed look leaves it alone, so the
    // release still clicks it however long the press lasted.
    int heldTransport = -1;
    // What the Location display's text shows, and since when.
    static constexpr uint32_t kLocationRedrawMs = 40;
    ATapeTime locationShown;
    uint32_t locationShownAt = 0;
    bool locationShownTaken = false;
    // When the transfer's progress was last looked at.
    static constexpr uint32_t kProgressEveryMs = 250;
    uint32_t progressLookedAt = 0;

    ALocatePoint locatePoints[kLocatePoints];

    // Controls (children of the form).
    ARow row[kTracks];
    QCheckBox* linkBox[kPairs] = {};
    QPushButton* transport[kTransportButtons] = {};  // Stop, Play, Forward, Rewind, Transfer
    ATimeEdit* location = nullptr;
    ATimeEdit* startField = nullptr;
    ATimeEdit* endField = nullptr;
    ATimeEdit* locateTime = nullptr;
    QCheckBox* autoTransferBox = nullptr;
    QCheckBox* rehearseBox = nullptr;
    QComboBox* locateList = nullptr;

    // A dragged file's target row, -1 for none.
    int dropRow = -1;

    // Dragging a track's time onto a field.
    QPointer<QLabel> dragSource;
    QPoint dragGrab;
    QRect dragRect;
    bool dragMoved = false;
};
