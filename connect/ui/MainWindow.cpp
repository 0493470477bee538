#include "connect/ui/MainWindow.h"

#include "connect/shell/UserPreferences.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/shell/UserPreferences.h"
#include "connect/engine/MachineMessages.h"
#include "connect/engine/MidiPort.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/FileInfoDialog.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/LevelMeter.h"
#include "connect/ui/LostFramesMessage.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SoundFileDialog.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"
#include "connect/ui/MainWindowPictures.h"
#include "platform/MulDiv.h"
#include "platform/Time.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>

#include <cstdio>
#include <vector>

namespace {

const QColor kFromTapeColour(0, 255, 0);
const QColor kToTapeColour(255, 0, 0);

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
    {4, 2, 12, 9},      // number
    {22, 1, 10, 10},    // Off
    {40, 1, 10, 10},    // From ZEVA
    {58, 1, 10, 10},    // To ZEVA
    {76, 2, 8, 8},      // lamp
    {90, 2, 64, 8},     // meter
    {160, 2, 42, 9},    // start
    {204, 2, 42, 9},    // end
    {250, 0, 14, 12},   // file information
    {266, 0, 14, 12},   // file
    {284, 2, 116, 9},   // name
    {402, 2, 46, 9},    // samples
};
constexpr int kLinkX = 454;

const char* const kTrackNumbers[] = {"1", "2", "3", "4", "5", "6", "7", "8"};

int RowId(int t, int column) { return AMainWindow::kRowBaseId + 20 * t + column; }

std::vector<AControlTemplate> FormControls() {
    std::vector<AControlTemplate> c;
    // Column headings.
    c.push_back({-2, "STATIC", 0, 14, 14, 20, 9, "Off"});
    c.push_back({-3, "STATIC", 0, 30, 2, 44, 9, "From ZEVA"});
    c.push_back({-4, "STATIC", 0, 64, 14, 36, 9, "To ZEVA"});
    c.push_back({-5, "STATIC", 0, kColumns[AMainWindow::kColStart].x, 14, 42, 9, "Start"});
    c.push_back({-5, "STATIC", 0, kColumns[AMainWindow::kColEnd].x, 14, 42, 9, "End"});
    c.push_back({-5, "STATIC", 0, kColumns[AMainWindow::kColName].x, 14, 40, 9, "File"});
    c.push_back({-5, "STATIC", kStyleRight, kColumns[AMainWindow::kColSamples].x, 14, 46, 9, "Samples"});
    c.push_back({-5, "STATIC", 0, kLinkX, 14, 30, 9, "Link"});
    // The rows; the Off radio of each starts its row's group.
    for (int t = 0; t < AMainWindow::kTracks; ++t) {
        const int y = kRowTop + kRowPitch * t;
        auto at = [&](int column, const char* windowClass, uint32_t style, const char* text) {
            const AColumn& k = kColumns[column];
            c.push_back({RowId(t, column), windowClass, style, k.x, y + k.dy, k.width, k.height, text});
        };
        at(AMainWindow::kColNumber, "STATIC", kStyleCentre, kTrackNumbers[t]);
        at(AMainWindow::kColOff, "BUTTON", kStyleAutoRadio | kStyleGroup | kStyleTabStop, "");
        at(AMainWindow::kColFrom, "BUTTON", kStyleAutoRadio, "");
        at(AMainWindow::kColTo, "BUTTON", kStyleAutoRadio, "");
        at(AMainWindow::kColLamp, "STATIC", 0, "");
        at(AMainWindow::kColMeter, "STATIC", 0, "");
        at(AMainWindow::kColStart, "STATIC", 0, "00:00:00.00");
        at(AMainWindow::kColEnd, "STATIC", 0, "00:00:00.00");
        at(AMainWindow::kColInfo, "BUTTON", kStylePushButton, "");
        at(AMainWindow::kColFile, "BUTTON", kStylePushButton, "");
        at(AMainWindow::kColName, "STATIC", 0, "");
        at(AMainWindow::kColSamples, "STATIC", kStyleRight, "0");
    }
    for (int p = 0; p < AMainWindow::kPairs; ++p) {
        c.push_back({AMainWindow::kLinkBaseId + p, "BUTTON", kStyleAutoCheck | kStyleTabStop, kLinkX,
                     kRowTop + kRowPitch * 2 * p + 8, 30, 10, ""});
    }
    // Transport.
    c.push_back({-1, "BUTTON", kStyleGroupBox, 4, 138, 178, 76, "Transport"});
    // Below the group box's top line, which the title's height puts lower
    // than the template's y suggests.
    c.push_back({-6, "STATIC", 0, 10, 154, 60, 13, "Location:"});
    c.push_back({AMainWindow::kLocationId, kClickClassName, 0, 70, 152, 106, 15, ""});
    static const char* const kTransportLabels[] = {"Rewind", "Forward", "Stop", "Play", "Transfer"};
    for (int i = 0; i < 5; ++i) {
        const int x = 12 + 34 * i;
        c.push_back({AMainWindow::kRewindId + i, "BUTTON", kStylePushButton | kStyleTabStop, x, 170, 30, 22, ""});
        c.push_back({-7, "STATIC", kStyleCentre, x - 2, 194, 34, 9, kTransportLabels[i]});
    }
    // Transfer range.
    c.push_back({-1, "BUTTON", kStyleGroupBox, 186, 138, 130, 76, "Transfer Range"});
    c.push_back({-1, "STATIC", 0, 194, 152, 22, 9, "Start:"});
    c.push_back({AMainWindow::kStartId, kClickClassName, kStyleBorder | kStyleTabStop, 218, 150, 56, 12, ""});
    c.push_back({AMainWindow::kStartSetId, "BUTTON", kStylePushButton, 296, 150, 14, 12, ""});
    c.push_back({-1, "STATIC", 0, 194, 167, 22, 9, "End:"});
    c.push_back({AMainWindow::kEndId, kClickClassName, kStyleBorder | kStyleTabStop, 218, 165, 56, 12, ""});
    c.push_back({AMainWindow::kEndSetId, "BUTTON", kStylePushButton, 296, 165, 14, 12, ""});
    c.push_back({AMainWindow::kAutoTransferId, "BUTTON", kStyleAutoCheck | kStyleTabStop, 194, 183, 90, 10,
                 "Auto Transfer"});
    c.push_back({AMainWindow::kRehearseId, "BUTTON", kStyleAutoCheck | kStyleTabStop, 194, 197, 90, 10,
                 "Rehearse"});
    // Locate points.
    c.push_back({-1, "BUTTON", kStyleGroupBox, 320, 138, 168, 76, "Locate Points"});
    c.push_back({AMainWindow::kLocateListId, "STATIC", 0, 328, 151, 92, 13, ""});
    c.push_back({AMainWindow::kLocateTimeId, kClickClassName, kStyleBorder | kStyleTabStop, 328, 168, 56, 12, ""});
    c.push_back({AMainWindow::kLocateSetId, "BUTTON", kStylePushButton, 406, 168, 14, 12, ""});
    c.push_back({AMainWindow::kLocateId, "BUTTON", kStylePushButton | kStyleTabStop, 430, 150, 50, 14, "Locate"});
    c.push_back({AMainWindow::kEditId, "BUTTON", kStylePushButton | kStyleTabStop, 430, 167, 50, 14, "Edit"});
    c.push_back({AMainWindow::kLocateZeroId, "BUTTON", kStylePushButton | kStyleTabStop, 430, 184, 50, 14,
                 "Locate 0"});
    return c;
}

// Transport button index (Stop, Play, Forward, Rewind, Transfer) of a
// template identifier (Rewind, Forward, Stop, Play, Transfer).
int TransportIndexOfId(int id) {
    static const int kIndex[] = {3, 2, 0, 1, 4};
    return kIndex[id - AMainWindow::kRewindId];
}

// The dotted outline that follows the mouse while a time is dragged.
class ADragOutline : public QWidget {
public:
    explicit ADragOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("dragOutline"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPen pen(Qt::black);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

// ---------------------------------------------------------------- ALamp

ALamp::ALamp(QWidget* parent) : QWidget(parent), colour(MenuColour()) {}

void ALamp::SetColour(const QColor& c) {
    if (c == colour) return;
    colour = c;
    update();
}

void ALamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height()) - 1;
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------- creation

AMainWindow::AMainWindow(ATransferEngine& e, AFrameWindow* f, QWidget* parent)
    : QWidget(parent), engine(e), frame(f) {
    setObjectName(QStringLiteral("mainForm"));
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(true);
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

AMainWindow::~AMainWindow() {
    for (int16_t t = 0; t < kTracks; ++t) {
        if (int16_t code = SetTrack(t, nullptr, kTrackOff)) ReportError(uint16_t(code));
        if (created) RefreshRow(t);
    }
    if (created) RecomputeTransferRange();
}

bool AMainWindow::BuildControls() {
    static const std::vector<AControlTemplate> controls = FormControls();
    const ADialogTemplate form = {nullptr, kFormWidth, kFormHeight, "MS Sans Serif", 8, controls.data(),
                                  int(controls.size())};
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
        if (id == -5) label->setFont(headingFont);
        else if (id == -6) label->setFont(largeFont);
        else label->setFont(rowFont);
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
        if (!r.number || !r.radio[0] || !r.radio[1] || !r.radio[2] || !r.start || !r.end || !r.name || !r.samples ||
            !r.infoButton || !r.fileButton)
            return false;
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
            b->setFocusPolicy(Qt::NoFocus);
        };
        picture(r.infoButton, kPictureInfo);
        picture(r.fileButton, kPictureFile);
        r.infoButton->setToolTip(QStringLiteral("File information"));
        r.fileButton->setToolTip(QStringLiteral("Choose the file"));

        connect(r.radio[0], &QRadioButton::clicked, this, [this, t] { ChangeTrackMode(int16_t(t), kTrackOff); });
        connect(r.radio[1], &QRadioButton::clicked, this, [this, t] {
            if (row[t].radio[1]->isChecked()) ChangeTrackMode(int16_t(t), kTrackFromTape);
        });
        connect(r.radio[2], &QRadioButton::clicked, this, [this, t] {
            if (row[t].radio[2]->isChecked()) ChangeTrackMode(int16_t(t), kTrackToTape);
        });
        connect(r.fileButton, &QPushButton::clicked, this, [this, t] { OnFileButton(int16_t(t)); });
        connect(r.infoButton, &QPushButton::clicked, this, [this, t] { OnFileInfoButton(int16_t(t)); });
    }
    for (int p = 0; p < kPairs; ++p) {
        linkBox[p] = qobject_cast<QCheckBox*>(GetDlgItem(this, kLinkBaseId + p));
        if (!linkBox[p]) return false;
        connect(linkBox[p], &QCheckBox::clicked, this, [this, p] { OnLinkClicked(int16_t(p)); });
    }

    // Transport buttons.
    static const ATransportPicture kPictures[] = {kPictureRewind, kPictureForward, kPictureStop, kPicturePlay,
                                                  kPictureTransfer};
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
    location->Refresh(0);
    connect(startField, &AClickEdit::EditChanged, this, [this] { engine.SetTransferStart(startField->value); });
    connect(endField, &AClickEdit::EditChanged, this, [this] { engine.SetTransferEnd(endField->value); });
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
    for (int id : {int(kStartSetId), int(kEndSetId), int(kLocateSetId)}) {
        auto* b = Button(id);
        if (!b) return false;
        const QPixmap pm = TransportPicture(kPictureSet);
        b->setIcon(QIcon(pm));
        b->setIconSize(pm.size());
        b->setFocusPolicy(Qt::NoFocus);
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
    return true;
}

QRadioButton* AMainWindow::Radio(int t, int16_t d) const { return (d >= 0 && d < 3) ? row[t].radio[d] : nullptr; }

QPushButton* AMainWindow::TransportButton(int16_t mode) const {
    return (mode >= kModeStop && mode <= kModeTransfer) ? transport[mode - 1] : nullptr;
}

QPushButton* AMainWindow::Button(int id) const { return qobject_cast<QPushButton*>(GetDlgItem(this, id)); }

void AMainWindow::paintEvent(QPaintEvent* e) {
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
}

// ---------------------------------------------------------------- periodic update

void AMainWindow::PeriodicUpdate() {
    if (!created || verifying) return;
    const int32_t rate = engine.SampleRate();

    // 1. Tape position; never before tape zero on the display.
    uint32_t p = ZEVAGetCurrentSample();
    if (!FollowCard(p)) return;
    if (p <= kTapeZeroSample) p = kTapeZeroSample;
    const ATapeTime position = ATapeTime::FromSamplePosition(p, rate);
    engine.SetLocation(position);
    // The display's value is the tape's at every run; its text, whose
    // layout and repaint are most of what a run costs while the tape moves,
    // follows at most every 20 ms (50 changes a second, more than the eye
    // reads), and a position the tape stopped at shows within those 20 ms.
    const uint32_t now = GetTickCount();
    location->value = position;
    if (position != locationShown && (!locationShownTaken || now - locationShownAt >= kLocationRedrawMs)) {
        locationShown = position;
        locationShownAt = now;
        locationShownTaken = true;
        location->Refresh(0);
    }

    // 2. Level meters, at most every 10 ms.
    if (!meterTickTaken || now - lastMeterTick >= 10) {
        meterTickTaken = true;
        lastMeterTick = now;
        const uint32_t w = engine.GetLevels();
        for (int i = 0; i < kTracks; ++i) row[i].meter->SetValue(int16_t((w >> (4 * i)) & 15));
    }

    // 3. Start-up notice, once, more than 4 s after the form was made.
    if (createdAt != 0 && int32_t(timeGetTime() - (createdAt + 4000)) > 0) {
        createdAt = 0;
        AMachineMessage notice(kStartupNotice);
        notice.Send(engine);
        engine.SetTransferMachine(0);
        // A Rehearse switch carried over from the last run reaches the
        // machine now that it is selected.
        if (engine.Rehearse()) engine.SetRehearse(true);
    }

    // 4. Exactly the current mode's button looks held down.
    const int16_t current = engine.CurrentMode();
    for (int i = 0; i < kTransportButtons; ++i) {
        if (i == heldTransport) continue;
        const bool shouldBeDown = current == i + 1;
        if (shouldBeDown != transport[i]->isDown()) {
            TakeFocusAway();
            transport[i]->setDown(shouldBeDown);
            transport[i]->update();
        }
    }

    // 5. Transport change reported by the card, and 6. as a slave the
    // engine's reaction 1,000 ms after following.
    const int16_t m = int16_t(ZEVAGetTransportMode());
    const ATransferEngine::AFollowed followed = engine.FollowTransport(m, GetTickCount());
    if (followed.changed || followed.caughtUp) {
        for (int16_t i = 0; i < kTracks; ++i) UpdateRowEnables(i);
        if (frame) frame->UpdateStatusText();
    }

    // 7. Blinking focus while the machine transfers and nothing is recorded.
    UpdateBlink(position);

    // 8. Rows show the fresh sample counts once the engine let the files go.
    if (engine.TransferPrepared()) {
        rowRefreshPending = 1;
        if (engine.CurrentMode() == kModeTransfer && !engine.Rehearse()) transferRan = true;
    }
    if (rowRefreshPending && !engine.TransferPrepared()) {
        if (rowRefreshSince == 0) rowRefreshSince = now ? now : 1;
        if (int32_t(now - (rowRefreshSince + 100)) > 0) {
            rowRefreshPending = 0;
            for (int16_t i = 0; i < kTracks; ++i) RefreshRow(i);
            rowRefreshSince = 0;
            if (transferRan) {
                transferRan = false;
                AfterTransfer();
            }
        }
    }

    // Frames the card lost in the transfer that just ended are told once.
    if (engine.TakeLostFramesNotice()) ShowLostFrames(engine);

    // 9. The waiting command and the automatic transfer's checks.
    if (m == kModeStop) {
        if (pendingCommand >= 0) {
            EnsureTapeReady(engine);
            engine.RequestTransport(pendingCommand);
            pendingCommand = -1;
        } else if (sequenceStep == 2) {
            const int32_t s = int32_t(engine.TransferStart().ToSamplePosition(rate)) - 8 * rate;
            const int32_t d = rate * 80 / 100;
            if (s - d < int32_t(ZEVAGetCurrentSample()) && int32_t(ZEVAGetCurrentSample()) < s + d)
                AdvanceAutoTransfer();
        }
    } else if (Rolling(m)) {
        if (sequenceStep == 3 && engine.TransferEnd() + ATapeTime(0, 0, 8, 0) < position) AdvanceAutoTransfer();
    }

    // 10. Check boxes follow the engine's flags.
    if (autoTransferBox->isChecked() != engine.AutoTransfer()) autoTransferBox->setChecked(engine.AutoTransfer());
    if (rehearseBox->isChecked() != engine.Rehearse()) rehearseBox->setChecked(engine.Rehearse());

    // 11. The range fields can be edited only with Auto Transfer on.
    if (startField->isEnabled() != engine.AutoTransfer()) {
        startField->setEnabled(engine.AutoTransfer());
        endField->setEnabled(engine.AutoTransfer());
    }
}

bool AMainWindow::eventFilter(QObject* watched, QEvent* e) {
    for (int i = 0; i < kTransportButtons; ++i) {
        if (watched != transport[i]) continue;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) heldTransport = i;
            break;
        case QEvent::MouseButtonRelease:
            // The button's own release handling comes next, in this same
            // delivery, before any idle pass can touch its look.
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && heldTransport == i) heldTransport = -1;
            break;
        case QEvent::Hide:
        case QEvent::EnabledChange:
            if (heldTransport == i) heldTransport = -1;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void AMainWindow::UpdateBlink(const ATapeTime& position) {
    const bool outside =
        engine.AutoTransfer() && (position < engine.TransferStart() || engine.TransferEnd() < position);
    if (engine.CurrentMode() == kModeTransfer && (engine.Rehearse() || outside)) {
        const bool even = QTime::currentTime().second() % 2 == 0;
        if (even != blinkOn) {
            blinkOn = even;
            if (even) transport[kModeTransfer - 1]->setFocus(Qt::OtherFocusReason);
            else setFocus(Qt::OtherFocusReason);
        }
    } else if (blinkOn) {
        setFocus(Qt::OtherFocusReason);
        blinkOn = false;
    }
}

void AMainWindow::TakeFocusAway() {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (QWidget* focus = focusWidget()) focus->clearFocus();
}

void AMainWindow::SetTimeField(ATimeEdit* field, const ATapeTime& time) {
    if (!field || field->value == time) return;
    field->value = time;
    field->Refresh(0);
}

void AMainWindow::SetEnabledIfDifferent(QWidget* control, bool enabled) {
    if (control && control->isEnabled() != enabled) control->setEnabled(enabled);
}

// ---------------------------------------------------------------- track table

void AMainWindow::ShowRadios(int16_t t) {
    const int16_t d = (direction[t] >= 0 && direction[t] < 3) ? direction[t] : 0;
    row[t].radio[d]->setChecked(true);
}

void AMainWindow::SetLamp(int16_t t, int16_t d) {
    if (!row[t].lamp) return;
    row[t].lamp->SetColour(d == kTrackFromTape ? kFromTapeColour : d == kTrackToTape ? kToTapeColour : MenuColour());
}

void AMainWindow::SetLinkFlag(int16_t pair, bool on) {
    link[pair] = on ? 1 : 0;
    if (linkBox[pair] && linkBox[pair]->isChecked() != on) linkBox[pair]->setChecked(on);
}

int16_t AMainWindow::ChangeTrackMode(int16_t t, int16_t d) {
    if (t < 0 || t >= kTracks) return 1;
    if (d == direction[t]) return 1;
    std::unique_ptr<ASoundFile> chosen;
    ASoundFile* f = file[t].get();
    if (!f || d == kTrackFromTape) {
        chosen = ChooseTrackFile(t, d);
        f = chosen.get();
    }
    if (!f) {
        ShowRadios(t);
        return 1;
    }
    int16_t code;
    // The file a failure concerns (SetTrack may release the object).
    std::string path = f->GetPath();
    if (d == kTrackOff) {
        const bool wasLinked = (t % 2 == 0) && link[t / 2];
        if (t % 2 == 0) SetLinkFlag(int16_t(t / 2), false);
        else if (linkBox[t / 2]) linkBox[t / 2]->setChecked(link[t / 2] != 0);
        code = SetTrack(t, nullptr, kTrackOff);
        if (wasLinked) LinkChanged(int16_t(t / 2));
    } else {
        // A new object passes to SetTrack, which keeps or releases it.
        path = f->GetPath();
        code = SetTrack(t, chosen ? chosen.release() : f, d);
    }
    int16_t result = 1;
    if (code != 0) {
        ReportFileError(uint16_t(code), path.c_str());
        result = 0;
    }
    AfterTrackChange(t);
    return result;
}

void AMainWindow::AfterTrackChange(int16_t t) {
    RefreshRow(t);
    if (t % 2 == 0) RefreshRow(int16_t(t + 1));
    ShowRadios(t);
    RecomputeTransferRange();
}

QString AMainWindow::ProposedFileName(int16_t t) const {
    const bool pair = t % 2 == 0 && link[t / 2];
    if (t >= 0 && t < kTracks && !pair && !proposedName[t].empty()) return QString::fromStdString(proposedName[t]);
    char name[32];
    if (t % 2 == 0 && link[t / 2]) std::snprintf(name, sizeof name, "Track %d & %d.Wav", t + 1, t + 2);
    else std::snprintf(name, sizeof name, "Track %d.Wav", t + 1);
    return QString::fromUtf8(name);
}

bool AMainWindow::AskForFile(int16_t d, const QString& proposed, std::string& path, int16_t& type, int16_t& bits) {
    if (d == kTrackFromTape) {
        ASoundFileDialog dialog(proposed, this);
        if (dialog.DoModal() != IDOK) return false;
        path = dialog.GetPathName();
        type = dialog.GetFileType();
        bits = dialog.GetSampleSize();
        return true;
    }
    ASoundFileOpenDialog dialog(this);
    if (dialog.DoModal() != IDOK) return false;
    path = dialog.GetPathName();
    if (!dialog.GetFileType(type)) type = -1;
    return true;
}

std::unique_ptr<ASoundFile> AMainWindow::ChooseTrackFile(int16_t t, int16_t d) {
    if (d != kTrackFromTape && d != kTrackToTape) return nullptr;
    std::string path;
    int16_t type = kSoundFileWav, bits = 16;
    if (!AskForFile(d, d == kTrackFromTape ? ProposedFileName(t) : QString(), path, type, bits)) return nullptr;
    std::unique_ptr<ASoundFile> f = CreateSoundFile(type);
    if (!f) {
        // Chosen but not a type the program reads: say so rather than
        // leave the user wondering why the track stays as it was.
        ReportFileError(5, path.c_str());
        return nullptr;
    }
    f->SetPath(path);
    // Broadcast Wave as the user last chose it in the save dialog: bext in
    // the WAV files recorded, placement by bext of WAV files played.
    f->SetBroadcastWave(GetUserOption(kBroadcastWaveOption));
    if (d == kTrackFromTape) {
        f->SetBits(bits);
        if (t % 2 == 0 && link[t / 2]) f->SetChannels(2);
    }
    return f;
}

void AMainWindow::ReleaseFile(int16_t t) {
    if (file[t]) {
        if (file[t]->IsOpen()) file[t]->Close();
        file[t].reset();
    }
}

int16_t AMainWindow::SetTrack(int16_t t, ASoundFile* f, int16_t d) {
    if (t < 0 || t >= kTracks) {
        if (f) delete f;
        return 0;
    }
    // A new object (not the track's own) belongs to this call until the
    // track keeps it; on every failure it is closed and released.
    std::unique_ptr<ASoundFile> incoming(f != file[t].get() ? f : nullptr);
    auto fail = [&](int16_t code) -> int16_t {
        if (incoming && incoming->IsOpen()) incoming->Close();
        // A failed track holds nothing armed and nothing open: it is Off, so
        // the radios never show a direction the engine does not play.
        if (file[t] && file[t]->IsOpen()) {
            engine.ArmTrack(t, nullptr, kTrackOff);
            file[t]->Close();
        }
        direction[t] = kTrackOff;
        SetLamp(t, kTrackOff);
        return code;
    };

    // 1. One writer per file.
    if (f) {
        for (int16_t u = 0; u < kTracks; ++u) {
            if (u == t || !file[u] || file[u].get() == f) continue;
            if (f->GetPath() == file[u]->GetPath() && direction[u] != kTrackOff && d != kTrackOff &&
                (direction[u] == kTrackFromTape || d == kTrackFromTape)) {
                ReportFileError(6, f->GetPath().c_str());
                d = kTrackOff;
                break;
            }
        }
    }

    // 2. Let go of the old file.
    ASoundFile* old = file[t].get();
    const int16_t od = direction[t];
    if (od == kTrackOff) SetLamp(t, kTrackOff);
    if (old && od != kTrackOff) {
        if (int16_t r = engine.ArmTrack(t, old, kTrackOff)) return fail(r);
        if (int16_t r = old->Close()) return fail(r);
        SetLamp(t, od);
    }

    // 3. Open the new one.
    if (int16_t r = OpenTrackFile(t, f, d)) return fail(r);

    // 4. Keep it.
    if (f != file[t].get()) {
        ReleaseFile(t);
        file[t] = std::move(incoming);
    }
    direction[t] = d;
    if (file[t] && d != kTrackOff) {
        lastFile[t] = file[t]->GetPath();
        lastDirection[t] = d;
        if (d == kTrackFromTape) proposedName[t].clear();
    }
    return 0;
}

void AMainWindow::SetProposedFileName(int t, const std::string& path) {
    if (t >= 0 && t < kTracks) proposedName[t] = path;
}

int16_t AMainWindow::OpenTrackFile(int16_t t, ASoundFile* f, int16_t d) {
    if (d == kTrackOff) SetLamp(t, kTrackOff);
    if (!f || d == kTrackOff) return 0;
    if (int16_t r = f->Open(d == kTrackFromTape ? kOpenForWriting : kOpenForReading)) {
        // The track keeps no file after a failed open (when f was the
        // track's own object it goes with it; a new one the caller releases).
        ReleaseFile(t);
        return r;
    }
    const int16_t pair = int16_t(t / 2);
    if (d == kTrackToTape) {
        if (f->GetChannels() > 1) {
            if (t % 2 == 1) return 23;
            SetLinkFlag(pair, true);
            LinkChanged(pair);
        } else {
            SetLinkFlag(pair, false);
            LinkChanged(pair);
        }
    }
    if (int16_t r = engine.ArmTrack(t, f, d)) return r;
    SetLamp(t, d);
    return 0;
}

void AMainWindow::OnLinkClicked(int16_t pair) {
    SetLinkFlag(pair, linkBox[pair]->isChecked());
    LinkChanged(pair);
}

void AMainWindow::LinkChanged(int16_t p) {
    const bool linked = link[p] != 0;
    engine.SetTrackLink(p, linked);
    const int16_t even = int16_t(2 * p), odd = int16_t(2 * p + 1);
    engine.ArmTrack(odd, nullptr, kTrackOff);
    if (direction[even] == kTrackFromTape && file[even]) file[even]->SetChannels(linked ? 2 : 1);
    if (!linked) engine.ArmTrack(odd, file[odd].get(), direction[odd]);
    UpdateRowEnables(even);
    UpdateRowEnables(odd);
}

void AMainWindow::RefreshRow(int16_t t) {
    if (!created && !row[t].name) return;
    ASoundFile* f = file[t].get();
    char start[ATapeTime::kFormatSize] = "00:00:00.00";
    char end[ATapeTime::kFormatSize] = "00:00:00.00";
    int32_t length = 0;
    QString name, path;
    if (f) {
        f->GetStartTime().Format(start);
        f->GetEndTime().Format(end);
        const int32_t n = int32_t(uint32_t(f->GetEndSample()) - uint32_t(f->GetStartSample()));
        length = n > 0 ? n : 0;
        path = QString::fromStdString(f->GetFileName());
        // The row shows the name; the folder is in the tool tip.
        name = QFileInfo(path).fileName();
    }
    if (row[t].name->text() != name) {
        row[t].name->setText(name);
        row[t].name->setToolTip(path);
    }
    if (row[t].start->text() != QLatin1String(start)) row[t].start->setText(QLatin1String(start));
    if (row[t].end->text() != QLatin1String(end)) row[t].end->setText(QLatin1String(end));
    const QString samples = QString::number(length);
    if (row[t].samples->text() != samples) row[t].samples->setText(samples);
    UpdateRowEnables(t);
}

void AMainWindow::UpdateRowEnables(int16_t t) {
    if (!row[t].name) return;
    const bool running = Rolling(engine.CurrentMode());
    const int16_t pair = int16_t(t / 2);
    const bool linkedOdd = (t % 2 == 1) && link[pair];
    const int16_t even = int16_t(2 * pair);
    SetEnabledIfDifferent(linkBox[pair], !running && direction[even] == kTrackOff && direction[even + 1] == kTrackOff);
    SetEnabledIfDifferent(row[t].fileButton, !running && direction[t] != kTrackOff && !linkedOdd);
    SetEnabledIfDifferent(row[t].infoButton, !running && file[t] != nullptr && !linkedOdd);
    for (QRadioButton* radio : row[t].radio) SetEnabledIfDifferent(radio, !linkedOdd && !running);
    const bool shownDisabled = linkedOdd && direction[even] != kTrackOff;
    SetEnabledIfDifferent(row[t].name, !shownDisabled);
    SetEnabledIfDifferent(row[t].samples, !shownDisabled);
}

void AMainWindow::OnFileButton(int16_t t) {
    std::unique_ptr<ASoundFile> f = ChooseTrackFile(t, direction[t]);
    if (!f) return;
    const std::string path = f->GetPath();
    if (int16_t code = SetTrack(t, f.release(), direction[t])) ReportFileError(uint16_t(code), path.c_str());
    AfterTrackChange(t);
}

void AMainWindow::OnFileInfoButton(int16_t t) {
    ASoundFile* f = file[t].get();
    if (!f) return;
    const ATapeTime before = f->GetStartTime();
    {
        AFileInfoDialog dialog(*f, direction[t], this);
        dialog.DoModal();
    }
    if (file[t] && file[t]->GetStartTime() != before) PropagateStartTime(t);
    RefreshRow(t);
}

void AMainWindow::PropagateStartTime(int16_t t) {
    if (!file[t]) return;
    const ATapeTime s = file[t]->GetStartTime();
    for (int16_t u = 0; u < kTracks; ++u) {
        if (u == t || direction[u] != kTrackToTape || !file[u]) continue;
        if (u % 2 == 1 && link[u / 2]) continue;
        file[u]->SetStartTime(s);
        RefreshRow(u);
    }
    RecomputeTransferRange();
}

void AMainWindow::RecomputeTransferRange() {
    constexpr int32_t kNone = 2147483647;
    int32_t start = int32_t(kTapeZeroSample), end = kNone, lastStart = -1, lastEnd = -1;
    bool mismatch = false, any = false;
    for (int t = 0; t < kTracks; ++t) {
        if (!file[t] || direction[t] != kTrackToTape) continue;
        const int32_t s = file[t]->GetStartSample();
        if (s > start) start = s;
        if (lastStart >= 0 && lastStart != s) mismatch = true;
        lastStart = s;
        const int32_t e = file[t]->GetEndSample();
        if (e < end) end = e;
        if (lastEnd >= 0 && lastEnd != e) mismatch = true;
        lastEnd = e;
        any = true;
    }
    if (!any) return;
    const int32_t rate = engine.SampleRate();
    auto timeOf = [rate](int32_t position) {
        return ATapeTime::FromHundredths(uint32_t(MulDiv(int32_t(uint32_t(position) - kTapeZeroSample), 100, rate)));
    };
    if (start != engine.TransferStartSample() && uint32_t(start) >= kTapeZeroSample && start != kNone) {
        const ATapeTime time = timeOf(start);
        SetTimeField(startField, time);
        engine.SetTransferStart(time);
    }
    if (end == kNone) {
        SetTimeField(endField, ATapeTime());
        engine.SetTransferEnd(ATapeTime());
    } else if (end != engine.TransferEndSample() && uint32_t(end) >= kTapeZeroSample) {
        const ATapeTime time = timeOf(end);
        SetTimeField(endField, time);
        engine.SetTransferEnd(time);
    }
    if (mismatch) ReportError(24);
}

void AMainWindow::AllTracksOff() {
    for (int16_t t = 0; t < kTracks; ++t) {
        if (row[t].radio[0]) row[t].radio[0]->setChecked(true);
        ChangeTrackMode(t, kTrackOff);
    }
}

// ---------------------------------------------------------------- transport

void AMainWindow::OnRewind() { engine.RequestTransport(kModeRewind); }

void AMainWindow::OnForward() { engine.RequestTransport(kModeFastForward); }

void AMainWindow::OnStop() {
    sequenceStep = 0;
    engine.RequestTransport(kModeStop);
}

void AMainWindow::OnPlay() {
    const int16_t current = engine.CurrentMode();
    if (current == kModeFastForward || current == kModeRewind) {
        engine.RequestTransport(kModeStop);
        pendingCommand = kModePlay;
        return;
    }
    EnsureTapeReady(engine);
    engine.RequestTransport(kModePlay);
}

void AMainWindow::OnTransfer() {
    TakeFocusAway();
    const int16_t current = engine.CurrentMode();
    if (current == kModeFastForward || current == kModeRewind) {
        engine.RequestTransport(kModeStop);
        pendingCommand = kModeTransfer;
    } else if (current == kModeStop && engine.AutoTransfer()) {
        sequenceStep = 1;
        AdvanceAutoTransfer();
    } else {
        EnsureTapeReady(engine);
        engine.RequestTransport(kModeTransfer);
    }
}

void AMainWindow::AdvanceAutoTransfer() {
    switch (sequenceStep) {
    case 1: {
        sequenceSince = 0;
        const int32_t rate = engine.SampleRate();
        const uint32_t target = engine.TransferStart().ToSamplePosition(rate) - uint32_t(8 * rate);
        EnsureTapeReady(engine);
        ALocateMessage locate(target);
        locate.Send(engine);
        sequenceStep = 2;
        break;
    }
    case 2:
        if (sequenceSince == 0) sequenceSince = timeGetTime();
        if (timeGetTime() - sequenceSince < 1000) break;
        EnsureTapeReady(engine);
        engine.RequestTransport(kModeTransfer);
        sequenceStep = 3;
        break;
    case 3:
        engine.RequestTransport(kModeStop);
        sequenceStep = 0;
        break;
    default:
        break;
    }
}

void AMainWindow::OnAutoTransferClicked() { engine.SetAutoTransfer(!engine.AutoTransfer()); }

void AMainWindow::OnRehearseClicked() { engine.SetRehearse(!engine.Rehearse()); }

void AMainWindow::OnStartSet() {
    if (engine.AutoTransfer()) SetTimeField(startField, location->value);
}

void AMainWindow::OnEndSet() {
    if (engine.AutoTransfer()) SetTimeField(endField, location->value);
}

void AMainWindow::OnLocateSet() { SetTimeField(locateTime, location->value); }

void AMainWindow::FillLocateList(int selection) {
    locateList->clear();
    for (const ALocatePoint& point : locatePoints) locateList->addItem(QString::fromStdString(point.name));
    locateList->setCurrentIndex(selection);
}

void AMainWindow::ShowLocatePoints() {
    const int sel = locateList->currentIndex();
    FillLocateList(sel >= 0 && sel < kLocatePoints ? sel : 0);
    SetTimeField(locateTime, locatePoints[locateList->currentIndex()].time);
}

void AMainWindow::ShowTransferRange(const ATapeTime& start, const ATapeTime& end) {
    SetTimeField(startField, start);
    SetTimeField(endField, end);
}

void AMainWindow::OnLocateSelected() {
    const int sel = locateList->currentIndex();
    if (sel < 0 || sel >= kLocatePoints) return;
    SetTimeField(locateTime, locatePoints[sel].time);
}

void AMainWindow::OnEditLocatePoint() {
    const int sel = locateList->currentIndex();
    if (sel < 0 || sel >= kLocatePoints) return;
    {
        ALocatePointDialog dialog(locatePoints[sel], this);
        dialog.DoModal();
    }
    FillLocateList(sel);
    SetTimeField(locateTime, locatePoints[sel].time);
}

void AMainWindow::OnLocate() {
    EnsureTapeReady(engine);
    ALocateMessage locate(locateTime->value.ToSamplePosition(engine.SampleRate()));
    locate.Send(engine);
}

void AMainWindow::OnLocateZero() {
    EnsureTapeReady(engine);
    ALocateMessage locate(kTapeZeroSample);
    locate.Send(engine);
}

// ---------------------------------------------------------------- dragging a time

void AMainWindow::mousePressEvent(QMouseEvent* e) {
    if (frame) frame->SetFormActive(true);
    if (e->button() == Qt::LeftButton && created) {
        for (int t = 0; t < kTracks; ++t) {
            for (QLabel* text : {row[t].start, row[t].end}) {
                if (text->geometry().contains(e->position().toPoint())) {
                    dragSource = text;
                    dragGrab = e->position().toPoint() - text->geometry().topLeft();
                    dragRect = text->geometry();
                    dragMoved = false;
                    return;
                }
            }
        }
    }
    QWidget::mousePressEvent(e);
}

void AMainWindow::mouseMoveEvent(QMouseEvent* e) {
    if (!dragSource) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    auto* outline = findChild<QWidget*>(QStringLiteral("dragOutline"), Qt::FindDirectChildrenOnly);
    if (!outline) outline = new ADragOutline(this);
    dragRect.moveTopLeft(e->position().toPoint() - dragGrab);
    dragMoved = dragMoved || dragRect.topLeft() != dragSource->geometry().topLeft();
    outline->setGeometry(dragRect);
    outline->raise();
    outline->show();
}

void AMainWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragSource) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    if (auto* outline = findChild<QWidget*>(QStringLiteral("dragOutline"), Qt::FindDirectChildrenOnly))
        delete outline;
    const QString text = dragSource->text();
    dragSource = nullptr;
    if (!dragMoved) return;
    dragRect.moveTopLeft(e->position().toPoint() - dragGrab);
    DropTimeText(dragRect, text);
}

void AMainWindow::DropTimeText(const QRect& dropped, const QString& text) {
    ATimeEdit* target = nullptr;
    if (dropped.intersects(startField->geometry()) && engine.AutoTransfer()) target = startField;
    else if (dropped.intersects(endField->geometry()) && engine.AutoTransfer()) target = endField;
    else if (dropped.intersects(locateTime->geometry())) target = locateTime;
    if (!target) return;
    ATapeTime time;
    time.Parse(text.toLatin1().constData());
    SetTimeField(target, time);
}
