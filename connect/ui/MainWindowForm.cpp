// Building the main form: its template (the track table's rows, the
// transport, the transfer range and the locate points, in dialog units), the
// controls made from it with their fonts, pictures and places, the signals
// wired to the handlers, the row lamps and the lines the form paints. What
// the form does once it stands is in MainWindow.cpp.

#include "connect/ui/MainWindow.h"

#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/KeyRepeat.h"
#include "connect/ui/LevelMeter.h"
#include "connect/ui/MainWindowPictures.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"
#include "platform/Time.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>
#include <vector>

namespace {

// The form's layout, in dialog units of its template font. Row t of the track
// table starts at kRowTop + kRowPitch * t.
constexpr int kRowTop = 26;
constexpr int kRowPitch = 13;
constexpr int kFormWidth = 492;
constexpr int kFormHeight = 218;

struct AColumn {
    int x, dy, width, height;
};
// By the column enumeration of AMainWindow.
constexpr AColumn kColumns[] = {
    { 4, 2, 12, 9 },     // number
    { 22, 1, 10, 10 },   // Off
    { 40, 1, 10, 10 },   // From ZEVA
    { 58, 1, 10, 10 },   // To ZEVA
    { 76, 2, 8, 8 },     // lamp
    { 90, 2, 64, 8 },    // meter
    { 160, 2, 42, 9 },   // start
    { 204, 2, 42, 9 },   // end
    { 250, 0, 14, 12 },  // file information
    { 266, 0, 14, 12 },  // file
    { 340, 2, 66, 9 },   // file name
    { 408, 2, 40, 9 },   // samples
    { 284, 1, 52, 11 },  // track name
};
constexpr int kLinkX = 454;

const char* const kTrackNumbers[] = { "1", "2", "3", "4", "5", "6", "7", "8" };

int RowId(int t, int column)
{
    return AMainWindow::kRowBaseId + 20 * t + column;
}

std::vector<AControlTemplate> FormControls()
{
    std::vector<AControlTemplate> c;
    // Column headings.
    c.push_back({ -2, "STATIC", 0, 14, 14, 20, 9, "Off" });
    c.push_back({ -3, "STATIC", 0, 30, 2, 44, 9, "From ZEVA" });
    c.push_back({ -4, "STATIC", 0, 64, 14, 36, 9, "To ZEVA" });
    c.push_back({ -5, "STATIC", 0, kColumns[AMainWindow::kColStart].x, 14, 42, 9, "Start" });
    c.push_back({ -5, "STATIC", 0, kColumns[AMainWindow::kColEnd].x, 14, 42, 9, "End" });
    c.push_back({ -5, "STATIC", 0, kColumns[AMainWindow::kColTrackName].x, 14, 40, 9, "Name" });
    c.push_back({ -5, "STATIC", 0, kColumns[AMainWindow::kColName].x, 14, 40, 9, "File" });
    c.push_back({ -5, "STATIC", kStyleRight, kColumns[AMainWindow::kColSamples].x, 14,
        kColumns[AMainWindow::kColSamples].width, 9, "Samples" });
    c.push_back({ -5, "STATIC", 0, kLinkX, 14, 30, 9, "Link" });
    // The rows; the Off radio of each starts its row's group.
    for (int t = 0; t < AMainWindow::kTracks; ++t) {
        const int y = kRowTop + kRowPitch * t;
        auto at = [&](int column, const char* windowClass, uint32_t style, const char* text) {
            const AColumn& k = kColumns[column];
            c.push_back({ RowId(t, column), windowClass, style, k.x, y + k.dy, k.width, k.height, text });
        };
        at(AMainWindow::kColNumber, "STATIC", kStyleCentre, kTrackNumbers[t]);
        at(AMainWindow::kColOff, "BUTTON", kStyleAutoRadio | kStyleGroup | kStyleTabStop, "");
        // Each direction is a stop of its own for the keyboard: moving
        // between them with the arrows would choose every direction passed.
        at(AMainWindow::kColFrom, "BUTTON", kStyleAutoRadio | kStyleTabStop, "");
        at(AMainWindow::kColTo, "BUTTON", kStyleAutoRadio | kStyleTabStop, "");
        at(AMainWindow::kColLamp, "STATIC", 0, "");
        at(AMainWindow::kColMeter, "STATIC", 0, "");
        at(AMainWindow::kColStart, "STATIC", 0, "00:00:00.00");
        at(AMainWindow::kColEnd, "STATIC", 0, "00:00:00.00");
        at(AMainWindow::kColInfo, "BUTTON", kStylePushButton, "");
        at(AMainWindow::kColFile, "BUTTON", kStylePushButton, "");
        at(AMainWindow::kColName, "STATIC", 0, "");
        at(AMainWindow::kColSamples, "STATIC", kStyleRight, "0");
        at(AMainWindow::kColTrackName, "EDIT", kStyleBorder | kStyleAutoHScroll | kStyleTabStop, "");
    }
    for (int p = 0; p < AMainWindow::kPairs; ++p) {
        c.push_back({ AMainWindow::kLinkBaseId + p, "BUTTON", kStyleAutoCheck | kStyleTabStop, kLinkX,
            kRowTop + kRowPitch * 2 * p + 8, 30, 10, "" });
    }
    // Transport.
    c.push_back({ -1, "BUTTON", kStyleGroupBox, 4, 138, 178, 76, "Transport" });
    // Below the group box's top line, which the title's height puts lower
    // than the template's y suggests.
    c.push_back({ -6, "STATIC", 0, 10, 154, 60, 13, "Location:" });
    c.push_back({ AMainWindow::kLocationId, kClickClassName, 0, 70, 152, 106, 15, "" });
    static const char* const kTransportLabels[] = { "Rewind", "Forward", "Stop", "Play", "Transfer" };
    for (int i = 0; i < 5; ++i) {
        const int x = 12 + 34 * i;
        c.push_back({ AMainWindow::kRewindId + i, "BUTTON", kStylePushButton | kStyleTabStop, x, 170, 30, 22, "" });
        c.push_back({ -7, "STATIC", kStyleCentre, x - 2, 194, 34, 9, kTransportLabels[i] });
    }
    // Transfer range.
    c.push_back({ -1, "BUTTON", kStyleGroupBox, 186, 138, 130, 76, "Transfer Range" });
    c.push_back({ -1, "STATIC", 0, 194, 152, 22, 9, "Start:" });
    c.push_back({ AMainWindow::kStartId, kClickClassName, kStyleBorder | kStyleTabStop, 218, 150, 56, 12, "" });
    c.push_back({ AMainWindow::kStartSetId, "BUTTON", kStylePushButton, 296, 150, 14, 12, "" });
    c.push_back({ -1, "STATIC", 0, 194, 167, 22, 9, "End:" });
    c.push_back({ AMainWindow::kEndId, kClickClassName, kStyleBorder | kStyleTabStop, 218, 165, 56, 12, "" });
    c.push_back({ AMainWindow::kEndSetId, "BUTTON", kStylePushButton, 296, 165, 14, 12, "" });
    c.push_back(
        { AMainWindow::kAutoTransferId, "BUTTON", kStyleAutoCheck | kStyleTabStop, 194, 183, 90, 10, "Auto Transfer" });
    c.push_back({ AMainWindow::kRehearseId, "BUTTON", kStyleAutoCheck | kStyleTabStop, 194, 197, 90, 10, "Rehearse" });
    // Locate points.
    c.push_back({ -1, "BUTTON", kStyleGroupBox, 320, 138, 168, 76, "Locate Points" });
    c.push_back({ AMainWindow::kLocateListId, "STATIC", 0, 328, 151, 92, 13, "" });
    c.push_back({ AMainWindow::kLocateTimeId, kClickClassName, kStyleBorder | kStyleTabStop, 328, 168, 56, 12, "" });
    c.push_back({ AMainWindow::kLocateSetId, "BUTTON", kStylePushButton, 406, 168, 14, 12, "" });
    c.push_back({ AMainWindow::kLocateId, "BUTTON", kStylePushButton | kStyleTabStop, 430, 150, 50, 14, "Locate" });
    c.push_back({ AMainWindow::kEditId, "BUTTON", kStylePushButton | kStyleTabStop, 430, 167, 50, 14, "Edit" });
    c.push_back(
        { AMainWindow::kLocateZeroId, "BUTTON", kStylePushButton | kStyleTabStop, 430, 184, 50, 14, "Locate 0" });
    return c;
}

// Transport button index (Stop, Play, Forward, Rewind, Transfer) of a
// template identifier (Rewind, Forward, Stop, Play, Transfer).
int TransportIndexOfId(int id)
{
    static const int kIndex[] = { 3, 2, 0, 1, 4 };
    return kIndex[id - AMainWindow::kRewindId];
}

}  // namespace

// ---------------------------------------------------------------- ALamp

ALamp::ALamp(QWidget* parent) : QWidget(parent), colour(MenuColour()) { }

void ALamp::SetColour(const QColor& c)
{
    if (c == colour) return;
    colour = c;
    update();
}

void ALamp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height()) - 1;
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(colour);
    painter.drawEllipse(
        QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------- creation

AMainWindow::AMainWindow(ATransferEngine& e, AFrameWindow* f, QWidget* parent) : QWidget(parent), engine(e), frame(f)
{
    setObjectName(QStringLiteral("mainForm"));
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(true);
    // A sound file dropped onto a track row plays onto that track.
    setAcceptDrops(true);
    // The keyboard's focus frame follows the focus (see paintEvent).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if ((old && old->parentWidget() == this) || (now && now->parentWidget() == this)) update();
    });
    for (int p = 0; p < kLocatePoints; ++p) {
        char name[16];
        std::snprintf(name, sizeof name, "Locate %d", p + 1);
        locatePoints[p].name = name;
        locatePoints[p].time = ATapeTime();
    }
    created = BuildControls();
    if (created && frame) created = frame->FitToForm(width(), height());
    createdAt = timeGetTime();
}

bool AMainWindow::BuildControls()
{
    static const std::vector<AControlTemplate> controls = FormControls();
    const ADialogTemplate form
        = { nullptr, kFormWidth, kFormHeight, "MS Sans Serif", 8, controls.data(), int(controls.size()) };
    if (!BuildFromTemplate(this, form)) return false;

    // Fonts, each made once from the default GUI font's height.
    const int h = QFontMetrics(font()).height();
    QFont rowFont(QStringLiteral("Liberation Sans"));
    rowFont.setStyleHint(QFont::SansSerif);
    rowFont.setPixelSize(qMax(1, int(0.85 * h)));
    QFont headingFont = rowFont;
    headingFont.setUnderline(true);
    QFont largeFont = rowFont;
    largeFont.setPixelSize(qMax(1, int(1.5 * h)));
    largeFont.setBold(true);

    for (QObject* child : children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (!label) continue;
        const int id = GetDlgCtrlID(label);
        if (id == -5)
            label->setFont(headingFont);
        else if (id == -6)
            label->setFont(largeFont);
        else
            label->setFont(rowFont);
        if (id == -3) label->setStyleSheet(QStringLiteral("color: rgb(0, 255, 0);"));
        if (id == -4) label->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    }
    // Labels, check boxes and radio buttons sit on the menu colour.
    setPalette([] {
        QPalette p = QApplication::palette();
        p.setColor(QPalette::Window, MenuColour());
        return p;
    }());

    for (int t = 0; t < kTracks; ++t) {
        ARow& r = row[t];
        r.number = qobject_cast<QLabel*>(GetDlgItem(this, RowId(t, kColNumber)));
        for (int d = 0; d < 3; ++d) r.radio[d] = qobject_cast<QRadioButton*>(GetDlgItem(this, RowId(t, kColOff + d)));
        r.start = qobject_cast<QLabel*>(GetDlgItem(this, RowId(t, kColStart)));
        r.end = qobject_cast<QLabel*>(GetDlgItem(this, RowId(t, kColEnd)));
        r.name = qobject_cast<QLabel*>(GetDlgItem(this, RowId(t, kColName)));
        r.samples = qobject_cast<QLabel*>(GetDlgItem(this, RowId(t, kColSamples)));
        r.infoButton = qobject_cast<QPushButton*>(GetDlgItem(this, RowId(t, kColInfo)));
        r.fileButton = qobject_cast<QPushButton*>(GetDlgItem(this, RowId(t, kColFile)));
        r.trackName = qobject_cast<QLineEdit*>(GetDlgItem(this, RowId(t, kColTrackName)));
        if (!r.number || !r.radio[0] || !r.radio[1] || !r.radio[2] || !r.start || !r.end || !r.name || !r.samples
            || !r.infoButton || !r.fileButton || !r.trackName)
            return false;
        // The track's name: typed before recording, it goes into the file
        // the track records into (and, with the reel, into its name).
        r.trackName->setFont(rowFont);
        r.trackName->setPlaceholderText(QStringLiteral("Name"));
        r.trackName->setToolTip(QStringLiteral("The name of track %1, carried by the file it records into").arg(t + 1));
        r.trackName->setTextMargins(1, 0, 1, 0);
        // A name may hold a blank: Space types here rather than plays.
        r.trackName->setProperty(kTypedTextProperty, true);
        connect(r.trackName, &QLineEdit::editingFinished, this, [this, t] { OnTrackNameEdited(int16_t(t)); });
        // The times are dragged from the form, so the labels let the mouse through.
        r.start->setAttribute(Qt::WA_TransparentForMouseEvents);
        r.end->setAttribute(Qt::WA_TransparentForMouseEvents);
        r.name->setTextInteractionFlags(Qt::NoTextInteraction);

        QWidget* lampPlace = GetDlgItem(this, RowId(t, kColLamp));
        if (!lampPlace) return false;
        r.lamp = new ALamp(this);
        r.lamp->setGeometry(lampPlace->geometry());
        SetDlgCtrlID(r.lamp, RowId(t, kColLamp));
        r.lamp->stackUnder(lampPlace);
        delete lampPlace;
        r.meter = new ALevelMeter;
        if (!r.meter->Attach(RowId(t, kColMeter), this)) {
            delete r.meter;
            r.meter = nullptr;
            return false;
        }
        r.meter->SetRange(0, 15);
        r.meter->SetValue(0);
        r.meter->SetColour(MenuColour());

        // The picture buttons take their size from their pictures, centred
        // where the template puts them.
        auto picture = [](QPushButton* b, ATransportPicture which) {
            const QPixmap pm = TransportPicture(which);
            const QRect place = b->geometry();
            const QSize size(pm.width() + 6, pm.height() + 6);
            b->setIcon(QIcon(pm));
            b->setIconSize(pm.size());
            b->setGeometry(QRect(place.center() - QPoint(size.width() / 2, size.height() / 2), size));
            // Reached with Tab; a click leaves the focus where it was.
            b->setFocusPolicy(Qt::TabFocus);
        };
        picture(r.infoButton, kPictureInfo);
        picture(r.fileButton, kPictureFile);
        r.infoButton->setToolTip(QStringLiteral("File information"));
        r.fileButton->setToolTip(QStringLiteral("Choose the file"));

        // The form keeps the row's radios exclusive itself: in an exclusive
        // group only the checked radio is a Tab stop and the arrow keys
        // would choose each direction they pass. Here each is a stop of its
        // own, and the arrows only move the focus.
        for (QRadioButton* radio : r.radio) {
            if (QButtonGroup* group = radio->group()) {
                group->removeButton(radio);
                if (group->buttons().isEmpty()) delete group;
            }
            radio->setAutoExclusive(false);
            radio->setFocusPolicy(Qt::StrongFocus);
        }
        for (int16_t d = kTrackOff; d <= kTrackToTape; ++d)
            connect(r.radio[d], &QRadioButton::clicked, this, [this, t, d] { OnRadioClicked(int16_t(t), d); });
        connect(r.fileButton, &QPushButton::clicked, this, [this, t] { OnFileButton(int16_t(t)); });
        connect(r.infoButton, &QPushButton::clicked, this, [this, t] { OnFileInfoButton(int16_t(t)); });
    }
    for (int p = 0; p < kPairs; ++p) {
        linkBox[p] = qobject_cast<QCheckBox*>(GetDlgItem(this, kLinkBaseId + p));
        if (!linkBox[p]) return false;
        connect(linkBox[p], &QCheckBox::clicked, this, [this, p] { OnLinkClicked(int16_t(p)); });
    }

    // Transport buttons.
    static const ATransportPicture kPictures[]
        = { kPictureRewind, kPictureForward, kPictureStop, kPicturePlay, kPictureTransfer };
    for (int i = 0; i < 5; ++i) {
        auto* b = qobject_cast<QPushButton*>(GetDlgItem(this, kRewindId + i));
        if (!b) return false;
        const QPixmap pm = TransportPicture(kPictures[i]);
        b->setIcon(QIcon(pm));
        b->setIconSize(pm.size());
        transport[TransportIndexOfId(kRewindId + i)] = b;
        b->installEventFilter(this);
    }
    for (QObject* child : children()) {
        if (auto* label = qobject_cast<QLabel*>(child); label && GetDlgCtrlID(label) == -7) label->setFont(rowFont);
    }
    connect(transport[3], &QPushButton::clicked, this, &AMainWindow::OnRewind);
    connect(transport[2], &QPushButton::clicked, this, &AMainWindow::OnForward);
    connect(transport[0], &QPushButton::clicked, this, &AMainWindow::OnStop);
    connect(transport[1], &QPushButton::clicked, this, &AMainWindow::OnPlay);
    connect(transport[4], &QPushButton::clicked, this, &AMainWindow::OnTransfer);

    // Time fields.
    auto attach = [this](int id) -> ATimeEdit* {
        auto* edit = new ATimeEdit;
        if (!edit->Attach(id, this)) {
            delete edit;
            return nullptr;
        }
        return edit;
    };
    location = attach(kLocationId);
    startField = attach(kStartId);
    endField = attach(kEndId);
    locateTime = attach(kLocateTimeId);
    if (!location || !startField || !endField || !locateTime) return false;
    location->displayOnly = 1;
    location->setFont(largeFont);
    location->setFrame(false);
    location->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    location->setFocusPolicy(Qt::NoFocus);
    PaintOnMenuColour(location);
    // The counter changes up to 25 times a second while the tape moves: its
    // time is drawn from glyphs, not laid out as a line edit's text anew.
    location->SetDrawnTime(true);
    location->Refresh(0);
    // Every redraw of a field tells a change; only a new value is one (a
    // range taken from the files keeps its exact samples until then).
    connect(startField, &AClickEdit::EditChanged, this, [this] {
        if (!(startField->value == engine.TransferStart())) engine.SetTransferStart(startField->value);
    });
    connect(endField, &AClickEdit::EditChanged, this, [this] {
        if (!(endField->value == engine.TransferEnd())) engine.SetTransferEnd(endField->value);
    });
    connect(locateTime, &AClickEdit::EditChanged, this, [this] {
        const int sel = locateList->currentIndex();
        if (sel >= 0 && sel < kLocatePoints) locatePoints[sel].time = locateTime->value;
    });
    startField->setEnabled(engine.AutoTransfer());
    endField->setEnabled(engine.AutoTransfer());

    autoTransferBox = qobject_cast<QCheckBox*>(GetDlgItem(this, kAutoTransferId));
    rehearseBox = qobject_cast<QCheckBox*>(GetDlgItem(this, kRehearseId));
    if (!autoTransferBox || !rehearseBox) return false;
    connect(autoTransferBox, &QCheckBox::clicked, this, &AMainWindow::OnAutoTransferClicked);
    connect(rehearseBox, &QCheckBox::clicked, this, &AMainWindow::OnRehearseClicked);

    // Set buttons and locate buttons.
    for (int id : { int(kStartSetId), int(kEndSetId), int(kLocateSetId) }) {
        auto* b = Button(id);
        if (!b) return false;
        const QPixmap pm = TransportPicture(kPictureSet);
        b->setIcon(QIcon(pm));
        b->setIconSize(pm.size());
        b->setFocusPolicy(Qt::TabFocus);
        b->setToolTip(QStringLiteral("Take the tape position"));
    }
    if (!Button(kLocateId) || !Button(kEditId) || !Button(kLocateZeroId)) return false;
    connect(Button(kStartSetId), &QPushButton::clicked, this, &AMainWindow::OnStartSet);
    connect(Button(kEndSetId), &QPushButton::clicked, this, &AMainWindow::OnEndSet);
    connect(Button(kLocateSetId), &QPushButton::clicked, this, &AMainWindow::OnLocateSet);
    connect(Button(kLocateId), &QPushButton::clicked, this, &AMainWindow::OnLocate);
    connect(Button(kEditId), &QPushButton::clicked, this, &AMainWindow::OnEditLocatePoint);
    connect(Button(kLocateZeroId), &QPushButton::clicked, this, &AMainWindow::OnLocateZero);

    // The locate point list takes the place the template keeps for it.
    QWidget* listPlace = GetDlgItem(this, kLocateListId);
    if (!listPlace) return false;
    locateList = new QComboBox(this);
    locateList->setGeometry(listPlace->geometry().adjusted(0, 0, 0, 4));
    locateList->setFont(rowFont);
    SetDlgCtrlID(locateList, kLocateListId);
    delete listPlace;
    FillLocateList(0);
    SetTimeField(locateTime, locatePoints[0].time);
    connect(locateList, &QComboBox::activated, this, [this](int) { OnLocateSelected(); });

    // Rows as at the start: every track Off with no file.
    for (int16_t t = 0; t < kTracks; ++t) {
        ShowRadios(t);
        SetLamp(t, kTrackOff);
        RefreshRow(t);
    }
    SetTabOrder();
    return true;
}

std::vector<QWidget*> AMainWindow::TabOrder() const
{
    // Reading order: each row left to right (a pair's Link box after the
    // first row of the pair, whose line it starts on), the rows top to
    // bottom; then the transport, the transfer range and the locate points,
    // each line of a group left to right.
    std::vector<QWidget*> order;
    for (int t = 0; t < kTracks; ++t) {
        const ARow& r = row[t];
        order.insert(order.end(), { r.radio[0], r.radio[1], r.radio[2], r.infoButton, r.fileButton, r.trackName });
        if (t % 2 == 0) order.push_back(linkBox[t / 2]);
    }
    for (int16_t mode : { kModeRewind, kModeFastForward, kModeStop, kModePlay, kModeTransfer })
        order.push_back(TransportButton(mode));
    order.insert(order.end(),
        { startField, Button(kStartSetId), endField, Button(kEndSetId), autoTransferBox, rehearseBox, locateList,
            Button(kLocateId), locateTime, Button(kLocateSetId), Button(kEditId), Button(kLocateZeroId) });
    return order;
}

void AMainWindow::SetTabOrder()
{
    const std::vector<QWidget*> order = TabOrder();
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void AMainWindow::keyPressEvent(QKeyEvent* e)
{
    // Enter presses the button, check box or direction that has the focus
    // (Space is the transport's everywhere); a held key presses it once.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (button && isAncestorOf(button)) {
            e->accept();
            if (button->isEnabled() && !e->isAutoRepeat() && !RepeatOfLastRelease(*e)) button->click();
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

void AMainWindow::ShowOnlyRadio(int16_t t, int16_t d)
{
    for (int16_t i = 0; i < 3; ++i) {
        if (row[t].radio[i]->isChecked() != (i == d)) row[t].radio[i]->setChecked(i == d);
    }
}

void AMainWindow::OnRadioClicked(int16_t t, int16_t d)
{
    // The Off radio always asks for Off; the other two only when the click
    // checked them (a click on a checked radio of a row left as it is).
    // While the direction is chosen (a file dialog may be open) the clicked
    // radio shows alone, as in an exclusive group.
    if (d == kTrackOff || row[t].radio[d]->isChecked()) {
        ShowOnlyRadio(t, d);
        ChangeTrackMode(t, d);
    }
    ShowRadios(t);
}

QRadioButton* AMainWindow::Radio(int t, int16_t d) const
{
    return (d >= 0 && d < 3) ? row[t].radio[d] : nullptr;
}

QPushButton* AMainWindow::TransportButton(int16_t mode) const
{
    return (mode >= kModeStop && mode <= kModeTransfer) ? transport[mode - 1] : nullptr;
}

QPushButton* AMainWindow::Button(int id) const
{
    return qobject_cast<QPushButton*>(GetDlgItem(this, id));
}

void AMainWindow::paintEvent(QPaintEvent* e)
{
    QWidget::paintEvent(e);
    if (!created) return;
    QPainter painter(this);
    // From the direction headings to track 1's radios.
    auto bottomCentre = [this](int id) {
        QWidget* w = GetDlgItem(this, id);
        return w ? QPoint(w->geometry().left() + 4, w->geometry().bottom() + 1) : QPoint();
    };
    painter.setPen(QPen(Qt::black, 1));
    const QRect fromRadio = row[0].radio[1]->geometry();
    const QRect toRadio = row[0].radio[2]->geometry();
    const int radioSize = qMin(fromRadio.height(), 14);
    const QPoint fromTop(fromRadio.left() + radioSize / 2, fromRadio.top());
    const QPoint toTop(toRadio.left() + radioSize / 2, toRadio.top());
    const QPoint fromHeading = bottomCentre(-3);
    painter.drawLine(QPoint(fromTop.x(), fromHeading.y()), fromTop);
    const QPoint toHeading = bottomCentre(-4);
    painter.drawLine(toHeading, toTop);
    // Grey lines between the rows.
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    const int left = row[0].radio[0]->geometry().left();
    const int right = row[0].samples->geometry().right();
    for (int t = 1; t < kTracks; ++t) {
        const int y = (row[t - 1].radio[0]->geometry().bottom() + row[t].radio[0]->geometry().top()) / 2;
        painter.drawLine(left, y, right, y);
    }
    // The control the keyboard reached carries a frame of the highlight
    // colour around it, plainer than the style's own small marks (a click
    // takes the frame away again, as it takes the window's keyboard mark).
    if (QWidget* focus = QApplication::focusWidget();
        focus && focus->parentWidget() == this && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(focus->geometry()).adjusted(-1.5, -1.5, 1.5, 1.5));
    }
    // The row a dragged file would go to.
    if (dropRow >= 0) {
        QPen pen(palette().color(QPalette::Highlight), 2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(RowBand(dropRow).adjusted(1, 1, -1, -1));
    }
}
