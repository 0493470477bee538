#include "connect/app/KeyboardHook.h"

#include "connect/shell/DialogOpen.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/KeyRepeat.h"

#include <QCoreApplication>
#include <QKeyEvent>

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

bool AKeyboardHook::eventFilter(QObject* watched, QEvent* e)
{
    // A key press that a widget ignores travels on to its parents and comes
    // through here again; only a key that acts stops there, so each press
    // acts at most once.
    if (e->type() == QEvent::KeyRelease && watched->isWidgetType()) {
        NoteKeyRelease(*static_cast<QKeyEvent*>(e));
    }
    if (e->type() == QEvent::KeyPress && watched->isWidgetType()) return HandleKey(*static_cast<QKeyEvent*>(e));
    return false;
}
