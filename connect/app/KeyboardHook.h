#pragma once
// The program's transport keys: an application-wide key filter that sees
// every key press of every window of the program before the window does.
//
//   Ctrl+Left   Rewind          Ctrl+Right  Fast Forward
//   Ctrl+R      Transfer        Space       Play when stopped, else Stop
//
// Only the first press of a key acts: auto-repeats (also those the window
// system does not mark, connect/ui/KeyRepeat.h) and releases pass on
// unchanged, so holding Space does not toggle the transport. While one of the
// program's own dialogs is open (gDialogOpen) every key passes on, so typing
// into a dialog never touches the tape. A key that acts is swallowed, and
// so is every other Space (repeat or release) on its way to a button or a
// list: the focused control never acts on the key that played or stopped.
// A text box marked as taking the user's typed text (kTypedTextProperty: a
// track's name) keeps Space and the Ctrl+Left/Right word moves while it has
// the focus, so a name can hold a blank; Ctrl+R still transfers.
//
// The requests go straight to the engine, with none of the extra steps of
// the form's buttons (no waiting for the tape, no automatic transfer).
//
// Thread: the user-interface thread (the filter runs inside its event
// delivery, between other handlers).

#include <QObject>

#include <cstdint>

class ATransferEngine;
class QKeyEvent;

class AKeyboardHook : public QObject {
    Q_OBJECT
public:
    explicit AKeyboardHook(ATransferEngine& engine);
    ~AKeyboardHook() override;

    // Installs the filter on the application (once); Remove takes it away.
    void Install();
    void Remove();
    bool Installed() const { return installed; }

    // What a key press does: true when it was acted on (and is swallowed).
    bool HandleKey(const QKeyEvent& key);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // A Space key event that would press the control it is going to.
    static bool SpaceForAControl(QObject* watched, const QKeyEvent& key);
    // A key that a text box the user types into keeps for itself.
    static bool KeyForATextBox(QObject* watched, const QKeyEvent& key);

    ATransferEngine& engine;
    bool installed = false;
};
