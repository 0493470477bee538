#include "connect/app/KeyboardHook.h"

#include "connect/shell/DialogOpen.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/KeyRepeat.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

AKeyboardHook::AKeyboardHook(ATransferEngine& e) : engine(e) { }

AKeyboardHook::~AKeyboardHook()
{
    Remove();
}

void AKeyboardHook::Install()
{
    if (installed || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed = true;
}

void AKeyboardHook::Remove()
{
    if (!installed) return;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    installed = false;
}

bool AKeyboardHook::HandleKey(const QKeyEvent& key)
{
    if (key.type() != QEvent::KeyPress || key.isAutoRepeat() || RepeatOfLastRelease(key) || gDialogOpen) return false;
    if (key.modifiers() & Qt::ControlModifier) {
        switch (key.key()) {
        case Qt::Key_Left:
            engine.RequestTransport(kModeRewind);
            return true;
        case Qt::Key_Right:
            engine.RequestTransport(kModeFastForward);
            return true;
        case Qt::Key_R:
            engine.RequestTransport(kModeTransfer);
            return true;
        default:
            break;
        }
    }
    if (key.key() == Qt::Key_Space) {
        engine.RequestTransport(engine.CurrentMode() == kModeStop ? kModePlay : kModeStop);
        return true;
    }
    return false;
}

bool AKeyboardHook::SpaceForAControl(QObject* watched, const QKeyEvent& key)
{
    // A button or a list presses (opens) on Space and clicks on its release.
    // Space is the transport's: the first press played or stopped, so its
    // repeats (also those the window system sends as a release and a press)
    // and its releases must not press the focused control as well.
    if (gDialogOpen || key.key() != Qt::Key_Space) return false;
    return qobject_cast<QAbstractButton*>(watched) || qobject_cast<QComboBox*>(watched);
}

bool AKeyboardHook::KeyForATextBox(QObject* watched, const QKeyEvent& key)
{
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (!box || box->isReadOnly() || !box->property(kTypedTextProperty).toBool()) return false;
    const bool ctrl = key.modifiers() & Qt::ControlModifier;
    return key.key() == Qt::Key_Space || (ctrl && (key.key() == Qt::Key_Left || key.key() == Qt::Key_Right));
}

bool AKeyboardHook::eventFilter(QObject* watched, QEvent* e)
{
    // A key press that a widget ignores travels on to its parents and comes
    // through here again; only a key that acts stops there, so each press
    // acts at most once.
    if (e->type() == QEvent::KeyRelease && watched->isWidgetType()) {
        const auto& key = *static_cast<QKeyEvent*>(e);
        NoteKeyRelease(key);
        return SpaceForAControl(watched, key);
    }
    if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto& key = *static_cast<QKeyEvent*>(e);
        if (KeyForATextBox(watched, key)) return false;
        return HandleKey(key) || SpaceForAControl(watched, key);
    }
    return false;
}
