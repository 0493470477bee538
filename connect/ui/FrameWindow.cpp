#include "connect/ui/FrameWindow.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/DialogOpen.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/shell/UserPreferences.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/CardStatus.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/HelpWindow.h"
#include "connect/ui/KeyRepeat.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SplashDialog.h"
#include "connect/ui/SystemColours.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>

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

QString TimeLeftText(int64_t seconds)
{
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3 left").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2 left").arg(m).arg(s, 2, 10, QLatin1Char('0'));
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
        // The progress of a transfer or a verify, at the right; hidden
        // until one runs.
        progressBar = new QProgressBar(bar);
        progressBar->setObjectName(QStringLiteral("transferProgress"));
        progressBar->setRange(0, 100);
        progressBar->setFormat(QStringLiteral("%p%"));
        progressBar->setFixedWidth(110);
        progressBar->setMaximumHeight(statusPane->sizeHint().height());
        timeLeftLabel = new QLabel(bar);
        timeLeftLabel->setObjectName(QStringLiteral("transferTimeLeft"));
        bar->addPermanentWidget(timeLeftLabel);
        bar->addPermanentWidget(progressBar);
        progressBar->hide();
        timeLeftLabel->hide();
        bar->setVisible(true);
    }
    created = bar != nullptr && statusPane != nullptr;
    // Clicks into the form make it the active view.
    qApp->installEventFilter(this);
    // A control the keyboard reaches is scrolled into sight when the form
    // is larger than the window.
    focusFollowed
        = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { BringIntoView(now); });
}

AFrameWindow::~AFrameWindow()
{
    // The focus moves while the children go; the frame follows it no more.
    disconnect(focusFollowed);
    qApp->removeEventFilter(this);
}

void AFrameWindow::SetMainForm(AMainWindow* form)
{
    mainForm = form;
    if (!form) return;
    // The form keeps its template's size and sits at the top left of a
    // frameless scroll area: where the window holds the whole form (the
    // usual case) nothing of the area shows; where the screen is smaller,
    // the rest of the form scrolls into reach.
    scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("formScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(false);
    scroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
    scroller->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    QPalette palette = scroller->palette();
    palette.setColor(QPalette::Window, MenuColour());
    scroller->setPalette(palette);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setWidget(form);
    setCentralWidget(scroller);
}

void AFrameWindow::BringIntoView(QWidget* control)
{
    if (!control || !scroller || !mainForm || !mainForm->isAncestorOf(control)) return;
    // The whole control with a margin (the scroll area's own way brings a
    // text box's cursor alone into view).
    const QRect place(control->mapTo(mainForm, QPoint(0, 0)), control->size());
    constexpr int kMargin = 6;
    scroller->ensureVisible(
        place.center().x(), place.center().y(), place.width() / 2 + kMargin, place.height() / 2 + kMargin);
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
    // Quit with the desktop's key does what Exit does.
    quitAction = fileMenu->addAction(QStringLiteral("&Quit"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setShortcutContext(Qt::WindowShortcut);
    connect(quitAction, &QAction::triggered, this,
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
    // Off until chosen, then remembered: see connect/ui/ClickEdit.h.
    editMenu->addSeparator();
    tabLeavesAction = editMenu->addAction(QStringLiteral("Tab &Leaves Time Fields"));
    tabLeavesAction->setCheckable(true);
    connect(tabLeavesAction, &QAction::triggered, this, [](bool on) { SetUserOption(kTabLeavesTimeFieldsOption, on); });
    // What the files recorded tell of the reel they come from.
    editMenu->addSeparator();
    reelDetailsAction = editMenu->addAction(QStringLiteral("Reel &Details..."));
    reelDetailsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    reelDetailsAction->setShortcutContext(Qt::WindowShortcut);
    connect(reelDetailsAction, &QAction::triggered, this, [this] {
        if (mainForm) mainForm->OnReelDetails();
    });

    // The tape map's window, shown again at the next start when it was open.
    QMenu* viewMenu = bar->addMenu(QStringLiteral("&View"));
    tapeMapAction = viewMenu->addAction(QStringLiteral("Tape &Map"));
    tapeMapAction->setCheckable(true);
    connect(tapeMapAction, &QAction::triggered, this, [this](bool on) {
        SetUserOption(kTapeMapOption, on);
        ShowTapeMap(on);
    });

    QMenu* transportMenu = bar->addMenu(QStringLiteral("&Transport"));
    // The keys after the tab are the program's key filter's (they are no
    // shortcuts of the items, which would take them from the filter).
    struct {
        const char* text;
        int16_t mode;
    } const kTransportItems[] = {
        { "&Rewind\tCtrl+Left", kModeRewind },
        { "&Fast Forward\tCtrl+Right", kModeFastForward },
        { "&Stop\tSpace", kModeStop },
        { "&Play\tSpace", kModePlay },
        { "&Transfer\tCtrl+R", kModeTransfer },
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
    // The form's range and locate controls, for the keyboard and the menu.
    autoTransferAction = transportMenu->addAction(QStringLiteral("&Auto Transfer"));
    autoTransferAction->setCheckable(true);
    connect(autoTransferAction, &QAction::triggered, this, &AFrameWindow::OnAutoTransfer);
    transportMenu->addSeparator();
    locateAction = transportMenu->addAction(QStringLiteral("&Locate"));
    connect(locateAction, &QAction::triggered, this, [this] {
        if (mainForm) mainForm->OnLocate();
    });
    locateZeroAction = transportMenu->addAction(QStringLiteral("Locate &0"));
    connect(locateZeroAction, &QAction::triggered, this, [this] {
        if (mainForm) mainForm->OnLocateZero();
    });
    editLocateAction = transportMenu->addAction(QStringLiteral("E&dit Locate Point..."));
    connect(editLocateAction, &QAction::triggered, this, [this] {
        if (mainForm) mainForm->OnEditLocatePoint();
    });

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
    userGuideAction = help->addAction(QStringLiteral("&User Guide"));
    userGuideAction->setShortcut(QKeySequence(Qt::Key_F1));
    userGuideAction->setShortcutContext(Qt::WindowShortcut);
    connect(userGuideAction, &QAction::triggered, this, &AFrameWindow::OnUserGuide);
    aboutAction = help->addAction(QStringLiteral("&About Zeva Connect"));
    connect(aboutAction, &QAction::triggered, this, &AFrameWindow::OnAbout);

    // The states are evaluated whenever a menu opens, never cached.
    for (QMenu* menu : { fileMenu, editMenu, viewMenu, transportMenu, hardware, machines, cards, rates, help })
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
    tabLeavesAction->setChecked(GetUserOption(kTabLeavesTimeFieldsOption));
    tapeMapAction->setEnabled(mainForm != nullptr);
    tapeMapAction->setChecked(tapeMapWindow && tapeMapWindow->isVisible());
    // The range and locate items can be chosen when their controls can.
    autoTransferAction->setChecked(engine.AutoTransfer());
    auto enabledAsControl = [this](QAction* action, QWidget* control) {
        action->setEnabled(mainForm && control && control->isEnabled());
    };
    enabledAsControl(autoTransferAction, mainForm ? mainForm->AutoTransferBox() : nullptr);
    enabledAsControl(locateAction, mainForm ? mainForm->Button(AMainWindow::kLocateId) : nullptr);
    enabledAsControl(locateZeroAction, mainForm ? mainForm->Button(AMainWindow::kLocateZeroId) : nullptr);
    enabledAsControl(editLocateAction, mainForm ? mainForm->Button(AMainWindow::kEditId) : nullptr);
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
    FollowScreen(FrameScreen());
    FitToScreen();
    return true;
}

QScreen* AFrameWindow::FrameScreen() const
{
    QScreen* own = screen();
    return own ? own : QGuiApplication::primaryScreen();
}

void AFrameWindow::FollowScreen(QScreen* screen)
{
    // A change of the screen's free area (a panel, another resolution)
    // fits the window again.
    disconnect(screenFollowed);
    if (screen) screenFollowed = connect(screen, &QScreen::availableGeometryChanged, this, [this] { FitToScreen(); });
}

QSize AFrameWindow::ScreenRoom() const
{
    QScreen* screen = FrameScreen();
    if (!screen) return QSize();
    // Room for the window manager's border and title bar, measured once
    // the window is shown, a usual allowance before.
    QSize decoration(8, 32);
    if (isVisible() && frameGeometry().size() != size()) decoration = frameGeometry().size() - size();
    return screen->availableGeometry().size() - decoration;
}

void AFrameWindow::FitToScreen()
{
    if (!frameWidth || !frameHeight) return;
    const QSize size(frameWidth, frameHeight);
    const QSize room = ScreenRoom();
    QScreen* screen = FrameScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    const bool fits = !room.isValid() || (size.width() <= room.width() && size.height() <= room.height());
    // The window is placed when first fitted and when it changes between
    // the two ways; otherwise it stays where the user put it.
    const bool place = !placed || fits != fixedToForm;
    placed = true;
    fixedToForm = fits;
    if (fixedToForm) {
        // The smallest and the largest size are the same: no resizing, and
        // maximising does not enlarge the frame.
        setMinimumSize(size);
        setMaximumSize(size);
        resize(size);
        if (place) move(desk.center() - QPoint(frameWidth / 2, frameHeight / 2));
        return;
    }
    // A screen smaller than the window (a small display, or a large scale
    // factor): the window fits the screen and may be resized up to the
    // form's whole size; what does not fit scrolls. A scroll bar across
    // takes room from the height, one down from the width.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    QSize fitted = size;
    const bool across = fitted.width() > room.width();
    if (across) fitted.rheight() += bar;
    if (fitted.height() > room.height()) {
        fitted.setHeight(room.height());
        fitted.rwidth() += bar;
    }
    if (!across && fitted.width() > room.width()) fitted.rheight() += bar;
    const QSize largest = size + QSize(bar, bar);
    fitted = fitted.boundedTo(room).boundedTo(largest);
    setMinimumSize(QSize(qMin(320, fitted.width()), qMin(240, fitted.height())));
    setMaximumSize(largest);
    resize(fitted);
    if (place)
        move(desk.topLeft() + QPoint((room.width() - fitted.width()) / 2, (room.height() - fitted.height()) / 2));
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
        // Joined again only when one of its parts is a new text: a pass
        // that changed nothing builds no string.
        const QString notes = TransferNotesText(engine);
        if (statusModeAndRole.constData() != statusJoinedRole.constData()
            || notes.constData() != statusJoinedNotes.constData()) {
            statusJoinedRole = statusModeAndRole;
            statusJoinedNotes = notes;
            statusJoined = notes.isEmpty() ? statusModeAndRole : statusModeAndRole + QLatin1Char('\t') + notes;
        }
        text = statusJoined;
    }
    if (text == lastStatusText) return;
    lastStatusText = text;
    if (statusPane) statusPane->SetText(text);
}

void AFrameWindow::ShowStatusTextAgain()
{
    UpdateStatusText();
    if (statusPane && statusPane->Text() != lastStatusText) statusPane->SetText(lastStatusText);
}

void AFrameWindow::ShowTapeMap(bool on)
{
    if (on && !tapeMapWindow && mainForm) {
        tapeMapWindow = new ATapeMapWindow(*mainForm, this);
        // Closed by its own close box: the item is unticked and the window
        // stays closed at the next start.
        connect(tapeMapWindow, &ATapeMapWindow::closed, this, [this] {
            SetUserOption(kTapeMapOption, false);
            if (tapeMapAction) tapeMapAction->setChecked(false);
        });
    }
    if (tapeMapAction) tapeMapAction->setChecked(on && tapeMapWindow);
    if (!tapeMapWindow) return;
    if (on) {
        tapeMapWindow->show();
        tapeMapWindow->raise();
        tapeMapWindow->Follow(true);
    } else {
        tapeMapWindow->hide();
    }
}

void AFrameWindow::FollowTapeMap()
{
    if (tapeMapWindow) tapeMapWindow->Follow();
}

void AFrameWindow::ShowProgress(uint32_t position, uint32_t from, uint32_t to, int32_t rate)
{
    const int64_t span = int64_t(to) - int64_t(from);
    if (span <= 0 || rate <= 0 || !progressBar) {
        EndProgress();
        return;
    }
    const int64_t done = qBound<int64_t>(0, int64_t(position) - int64_t(from), span);
    const int percent = int(done * 100 / span);
    const int64_t left = qMax<int64_t>(0, int64_t(to) - int64_t(position));
    const int64_t seconds = (left + rate - 1) / rate;
    if (progressShown && percent == shownPercent && seconds == shownSecondsLeft) return;
    if (percent != shownPercent || !progressShown) {
        // The title first: the bar may draw itself at once as its value changes.
        setWindowTitle(
            QStringLiteral("%1% %2 %3").arg(percent).arg(QChar(0x2013)).arg(QLatin1String(kApplicationTitle)));
        progressBar->setValue(percent);
    }
    if (seconds != shownSecondsLeft || !progressShown) timeLeftLabel->setText(TimeLeftText(seconds));
    shownPercent = percent;
    shownSecondsLeft = seconds;
    if (!progressShown) {
        progressShown = true;
        progressBar->show();
        timeLeftLabel->show();
        // Placed at once: a verify pass draws the bar while no events run.
        if (QLayout* layout = statusBar()->layout()) layout->activate();
    }
}

void AFrameWindow::EndProgress()
{
    if (!progressShown) return;
    progressShown = false;
    shownPercent = -1;
    shownSecondsLeft = -1;
    progressBar->hide();
    timeLeftLabel->hide();
    setWindowTitle(QLatin1String(kApplicationTitle));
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
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized) && fixedToForm && frameWidth
        && frameHeight) {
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
        ReportError(kErrorCardNotOpened);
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

void AFrameWindow::OnUserGuide()
{
    if (!helpWindow) helpWindow = new AHelpWindow(this);
    helpWindow->show();
    helpWindow->raise();
    helpWindow->activateWindow();
}

void AFrameWindow::OnAutoTransfer()
{
    if (mainForm)
        mainForm->OnAutoTransferClicked();
    else
        engine.SetAutoTransfer(!engine.AutoTransfer());
}

void AFrameWindow::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // The window manager's border is known now: a window that seemed to fit
    // may need the smaller size after all.
    if (!fittedShown) {
        fittedShown = true;
        QMetaObject::invokeMethod(
            this, [this] { FitToScreen(); }, Qt::QueuedConnection);
        // Moved to another screen: fitted to that one.
        if (QWindow* window = windowHandle()) {
            connect(window, &QWindow::screenChanged, this, [this](QScreen* now) {
                FollowScreen(now);
                FitToScreen();
            });
        }
    }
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
