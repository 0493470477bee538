#include "connect/ui/FrameWindow.h"

#include "connect/shell/UserPreferences.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/DialogOpen.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/shell/UserPreferences.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/CardStatus.h"
#include "connect/ui/KeyRepeat.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/SplashDialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>

// ---------------------------------------------------------------- status pane

AStatusPane::AStatusPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusPane"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AStatusPane::SetText(const QString& t)
{
    text = t;
    update();
}

QSize AStatusPane::sizeHint() const
{
    return QSize(200, fontMetrics().height() + 4);
}

void AStatusPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // Left, then centred, then (a note of the card's, when there is one)
    // right-aligned: the parts between the tabs.
    const QStringList parts = text.split(QLatin1Char('\t'));
    const QRect r = rect().adjusted(4, 0, -4, 0);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, parts.value(0));
    if (parts.size() > 1) painter.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter, parts.value(1));
    if (parts.size() > 2) painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, parts.mid(2).join(QLatin1Char(' ')));
}

QString BuildStatusText(int16_t mode, bool rehearse, bool forcedMaster, bool master, uint16_t slaves, uint16_t id)
{
    QString text;
    switch (mode) {
    case kModePlay:
        text = QStringLiteral("Playing\t");
        break;
    case kModeFastForward:
        text = QStringLiteral("Fast Forwarding\t");
        break;
    case kModeRewind:
        text = QStringLiteral("Rewinding\t");
        break;
    case kModeTransfer:
        text = rehearse ? QStringLiteral("Rehearsing\t") : QStringLiteral("Transferring\t");
        break;
    default:
        text = QStringLiteral("Stopped\t");
        break;
    }
    if (forcedMaster)
        text += QStringLiteral("Master(forced)");
    else if (master)
        text += QStringLiteral("Master: %1 slave(s)").arg(unsigned(slaves));
    else
        text += QStringLiteral("Slave: ID %1").arg(unsigned(id) + 1);
    return text;
}

// ---------------------------------------------------------------- frame

AFrameWindow::AFrameWindow(ATransferEngine& e) : QMainWindow(nullptr), engine(e)
{
    setObjectName(QStringLiteral("frameWindow"));
    setWindowTitle(QStringLiteral("Zeva Connect"));
    // Caption, system menu, minimise and maximise boxes; the size is fixed
    // once the form is known, so maximising does not enlarge it.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    BuildMenus();
    QStatusBar* bar = statusBar();
    if (bar) {
        bar->setSizeGripEnabled(false);
        statusPane = new AStatusPane(bar);
        bar->addWidget(statusPane, 1);
        bar->setVisible(true);
    }
    created = bar != nullptr && statusPane != nullptr;
    // Clicks into the form make it the active view.
    qApp->installEventFilter(this);
}

AFrameWindow::~AFrameWindow()
{
    qApp->removeEventFilter(this);
}

void AFrameWindow::SetMainForm(AMainWindow* form)
{
    mainForm = form;
    if (form) setCentralWidget(form);
}

bool AFrameWindow::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress && mainForm) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == mainForm || mainForm->isAncestorOf(w))) formActive = true;
    }
    return false;
}

void AFrameWindow::BuildMenus()
{
    QMenuBar* bar = menuBar();
    QMenu* fileMenu = bar->addMenu(QStringLiteral("&File"));
    exitAction = fileMenu->addAction(QStringLiteral("E&xit"));
    connect(exitAction, &QAction::triggered, this,
        [this] { QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection); });

    // No handler serves the editing items: they stay disabled.
    QMenu* editMenu = bar->addMenu(QStringLiteral("&Edit"));
    auto editItem = [&](const char* text) {
        QAction* a = editMenu->addAction(QString::fromUtf8(text));
        a->setEnabled(false);
        editActions.append(a);
    };
    editItem("&Undo\tCtrl+Z");
    editMenu->addSeparator();
    editItem("Cu&t\tCtrl+X");
    editItem("&Copy\tCtrl+C");
    editItem("&Paste\tCtrl+V");
    editItem("Clear &All");

    QMenu* transportMenu = bar->addMenu(QStringLiteral("&Transport"));
    struct {
        const char* text;
        int16_t mode;
    } const kTransportItems[] = {
        { "&Rewind", kModeRewind },
        { "&Fast Forward", kModeFastForward },
        { "&Stop", kModeStop },
        { "&Play", kModePlay },
        { "&Transfer", kModeTransfer },
    };
    for (const auto& item : kTransportItems) {
        QAction* a = transportMenu->addAction(QString::fromUtf8(item.text));
        a->setCheckable(true);
        const int16_t mode = item.mode;
        connect(a, &QAction::triggered, this, [this, mode] { OnTransportCommand(mode); });
        transportAction[mode - 1] = a;
    }
    transportMenu->addSeparator();
    rehearseAction = transportMenu->addAction(QStringLiteral("R&ehearse"));
    rehearseAction->setCheckable(true);
    connect(rehearseAction, &QAction::triggered, this, &AFrameWindow::OnRehearse);
    // After every transfer, play the range back and compare it with the
    // files; off until the user turns it on, then remembered.
    verifyAction = transportMenu->addAction(QStringLiteral("&Verify after Transfer"));
    verifyAction->setCheckable(true);
    connect(verifyAction, &QAction::triggered, this, [](bool on) { SetUserOption(kVerifyAfterTransferOption, on); });

    QMenu* hardware = bar->addMenu(QStringLiteral("H&ardware"));
    QMenu* machines = hardware->addMenu(QStringLiteral("&Transfer Machine"));
    for (int n = 1; n <= kMachines; ++n) {
        QAction* a = machines->addAction(QStringLiteral("Machine %1").arg(n));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, n] { OnMachine(n); });
        machineAction[n - 1] = a;
    }
    QMenu* cards = hardware->addMenu(QStringLiteral("&Active Card"));
    for (int n = 1; n <= kCards; ++n) {
        QAction* a = cards->addAction(QStringLiteral("Card %1").arg(n));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, n] { OnCard(n); });
        cardAction[n - 1] = a;
    }
    forceMasterAction = hardware->addAction(QStringLiteral("&Force Master"));
    forceMasterAction->setCheckable(true);
    connect(forceMasterAction, &QAction::triggered, this, &AFrameWindow::OnForceMaster);
    hardware->addSeparator();
    QMenu* rates = hardware->addMenu(QStringLiteral("&Sample Rate"));
    rate441Action = rates->addAction(QStringLiteral("44.1 kHz"));
    rate48Action = rates->addAction(QStringLiteral("48 kHz"));
    rate441Action->setCheckable(true);
    rate48Action->setCheckable(true);
    connect(rate441Action, &QAction::triggered, this, [this] { OnSampleRate(44100); });
    connect(rate48Action, &QAction::triggered, this, [this] { OnSampleRate(48000); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    aboutAction = help->addAction(QStringLiteral("&About Zeva Connect"));
    connect(aboutAction, &QAction::triggered, this, &AFrameWindow::OnAbout);

    // The states are evaluated whenever a menu opens, never cached.
    for (QMenu* menu : { fileMenu, transportMenu, hardware, machines, cards, rates, help })
        connect(menu, &QMenu::aboutToShow, this, &AFrameWindow::UpdateMenuStates);
}

QAction* AFrameWindow::TransportAction(int16_t mode) const
{
    return (mode >= kModeStop && mode <= kModeTransfer) ? transportAction[mode - 1] : nullptr;
}

void AFrameWindow::UpdateMenuStates()
{
    const int16_t mode = engine.CurrentMode();
    for (int16_t m = kModeStop; m <= kModeTransfer; ++m) transportAction[m - 1]->setChecked(mode == m);
    rehearseAction->setChecked(engine.Rehearse());
    verifyAction->setChecked(GetUserOption(kVerifyAfterTransferOption));
    const int16_t machineCount = engine.MachineCount();
    for (int n = 1; n <= kMachines; ++n) {
        machineAction[n - 1]->setEnabled(n - 1 < machineCount);
        machineAction[n - 1]->setChecked(engine.TransferMachine() == n - 1);
    }
    for (int n = 1; n <= kCards; ++n) {
        cardAction[n - 1]->setEnabled(engine.CardCount() > n - 1);
        cardAction[n - 1]->setChecked(engine.CurrentCard() == n - 1);
    }
    forceMasterAction->setChecked(ZevaFlag(ZEVAIsForcedMaster()));
    rate441Action->setChecked(engine.SampleRate() == 44100);
    rate48Action->setChecked(engine.SampleRate() == 48000);
}

bool AFrameWindow::FitToForm(int width, int height)
{
    if (!statusPane) return false;
    // The client area of the frame: the menu bar above the form, the status
    // bar below it.
    const int menuHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
    const int statusHeight = statusBar()->sizeHint().height();
    const QSize size(width, height + menuHeight + statusHeight);
    frameWidth = size.width();
    frameHeight = size.height();
    // The smallest and the largest size are the same: no resizing, and
    // maximising does not enlarge the frame.
    setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        move(desk.center() - QPoint(frameWidth / 2, frameHeight / 2));
    }
    return true;
}

QString AFrameWindow::StatusText() const
{
    return statusPane ? statusPane->Text() : QString();
}

void AFrameWindow::UpdateStatusText()
{
    QString text;
    if (engine.CardGone()) {
        text = CardGoneStatusText(engine);
    } else {
        const AStatusInputs inputs { engine.CurrentMode(), engine.Rehearse(), ZevaFlag(ZEVAIsForcedMaster()),
            ZevaFlag(ZEVAIsMaster()), uint16_t(ZEVAGetNumSlaves()), uint16_t(ZEVAGetID()) };
        if (!(inputs == lastStatusInputs)) {
            lastStatusInputs = inputs;
            statusModeAndRole = BuildStatusText(
                inputs.mode, inputs.rehearse, inputs.forcedMaster, inputs.master, inputs.slaves, inputs.id);
        }
        text = statusModeAndRole;
        const QString notes = TransferNotesText(engine);
        if (!notes.isEmpty()) text += QLatin1Char('\t') + notes;
    }
    if (text == lastStatusText) return;
    lastStatusText = text;
    if (statusPane) statusPane->SetText(text);
}

void AFrameWindow::closeEvent(QCloseEvent* e)
{
    if (mainForm) mainForm->EndTransferForClosing();
    QMainWindow::closeEvent(e);
}

void AFrameWindow::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    // Maximising does not enlarge the frame, also where the window system
    // would ignore the fixed size.
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized) && frameWidth && frameHeight) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                setWindowState(windowState() & ~Qt::WindowMaximized);
                resize(frameWidth, frameHeight);
            },
            Qt::QueuedConnection);
    }
}

void AFrameWindow::OnTransportCommand(int16_t mode)
{
    if (formActive && mainForm) {
        switch (mode) {
        case kModeRewind:
            mainForm->OnRewind();
            return;
        case kModeFastForward:
            mainForm->OnForward();
            return;
        case kModeStop:
            mainForm->OnStop();
            return;
        case kModePlay:
            mainForm->OnPlay();
            return;
        case kModeTransfer:
            mainForm->OnTransfer();
            return;
        default:
            return;
        }
    }
    engine.RequestTransport(mode);
}

void AFrameWindow::OnRehearse()
{
    engine.SetRehearse(!engine.Rehearse());
}

void AFrameWindow::OnMachine(int n)
{
    if (mainForm) mainForm->AllTracksOff();
    engine.SetTransferMachine(int16_t(n - 1));
}

void AFrameWindow::OnCard(int n)
{
    const int16_t previous = engine.CurrentCard();
    if (!engine.SelectCard(int16_t(n - 1))) {
        ReportError(9);
        engine.SelectCard(previous);
    }
}

void AFrameWindow::OnForceMaster()
{
    ZEVASetForcedMaster(ZevaFlag(ZEVAIsForcedMaster()) ? 0 : 1);
}

void AFrameWindow::OnSampleRate(int32_t rate)
{
    if (mainForm) mainForm->AllTracksOff();
    engine.SetSampleRate(rate);
}

void AFrameWindow::OnAbout()
{
    ShowSplashPicture(0, this);
}

void AFrameWindow::keyPressEvent(QKeyEvent* e)
{
    // The same map as the program's key filter, for keys that reach the
    // frame; like the filter it acts on a key's first press only. A held key
    // sends auto-repeats, which the filter passes on and the controls hand
    // up to here.
    if (!e->isAutoRepeat() && !RepeatOfLastRelease(*e)) {
        const bool ctrl = e->modifiers() & Qt::ControlModifier;
        if (ctrl && e->key() == Qt::Key_Left)
            engine.RequestTransport(kModeRewind);
        else if (ctrl && e->key() == Qt::Key_Right)
            engine.RequestTransport(kModeFastForward);
        else if (ctrl && e->key() == Qt::Key_R)
            engine.RequestTransport(kModeTransfer);
        else if (e->key() == Qt::Key_Space)
            engine.RequestTransport(engine.CurrentMode() == kModeStop ? kModePlay : kModeStop);
    }
    QMainWindow::keyPressEvent(e);
}
