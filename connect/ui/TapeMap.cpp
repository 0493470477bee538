#include "connect/ui/TapeMap.h"

#include "cardapi/ZevaCardFacts.h"
#include "connect/engine/TransferEngine.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/MainWindow.h"
#include "platform/Time.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// The lamps' colours: a bar is the colour its row's lamp shows.
const QColor kToTapeBar(255, 0, 0);
const QColor kFromTapeBar(0, 255, 0);
const QColor kRangeShade(90, 130, 230, 60);
const QColor kPositionLine(0, 0, 170);
const QColor kLaneColour(236, 236, 236);
const QColor kPointColour(120, 60, 0);

// Layout in pixels: the track numbers on the left, the time ruler on top,
// the locate points' names under it, then the eight lanes.
constexpr int kLabelWidth = 26;
constexpr int kRightMargin = 10;
constexpr int kRulerHeight = 20;
constexpr int kPointsHeight = 18;
constexpr int kLaneHeight = 20;
constexpr int kLaneGap = 3;
constexpr int kBottomMargin = 6;
constexpr int kLineHalfWidth = 1;  // the position line is 2 pixels wide
// The margin on each side of what the view spans, in parts of its length,
// and at least a second of tape.
constexpr int64_t kMarginParts = 20;
// The view is kept while what it spans still takes up more than this part
// of the view it would choose afresh (1/1.5): a recording that grows or a
// range that shrinks a little redraws nothing but itself.
constexpr int64_t kKeepNumerator = 3, kKeepDenominator = 2;

int64_t AsPosition(int32_t sample)
{
    return int64_t(uint32_t(sample));
}

}  // namespace

ATapeMap::ATapeMap(AMainWindow& f, QWidget* parent) : QWidget(parent), form(f)
{
    setObjectName(QStringLiteral("tapeMap"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    setMinimumSize(360, kRulerHeight + kPointsHeight + kTracks * (kLaneHeight + kLaneGap) + kBottomMargin);
}

QSize ATapeMap::sizeHint() const
{
    return QSize(760, minimumHeight());
}

int ATapeMap::Lanes() const
{
    return kRulerHeight + kPointsHeight;
}

QRect ATapeMap::LaneRect(int t) const
{
    const int top = Lanes() + t * (kLaneHeight + kLaneGap);
    return QRect(kLabelWidth, top, std::max(1, width() - kLabelWidth - kRightMargin), kLaneHeight);
}

int ATapeMap::XOf(int64_t position) const
{
    const int left = kLabelWidth, span = std::max(1, width() - kLabelWidth - kRightMargin);
    const int64_t length = std::max<int64_t>(1, viewEnd - viewStart);
    const int64_t x = left + (position - viewStart) * span / length;
    return int(std::clamp<int64_t>(x, -10000, 10000 + width()));
}

int64_t ATapeMap::PositionAt(int x) const
{
    const int span = std::max(1, width() - kLabelWidth - kRightMargin);
    return viewStart + int64_t(x - kLabelWidth) * (viewEnd - viewStart) / span;
}

QRect ATapeMap::BarRect(int t) const
{
    if (t < 0 || t >= kTracks) return QRect();
    const ABar& bar = shown.bars[t];
    if (!bar.file || bar.direction == kTrackOff || bar.end <= bar.start) return QRect();
    const QRect lane = LaneRect(t);
    const int left = std::max(lane.left(), XOf(bar.start));
    const int right = std::min(lane.right(), std::max(XOf(bar.end), left + 1));
    if (right < lane.left() || left > lane.right()) return QRect();
    return QRect(QPoint(left, lane.top() + 2), QPoint(right, lane.bottom() - 2));
}

QRect ATapeMap::LineRect(int64_t position) const
{
    const int x = XOf(position);
    return QRect(x - kLineHalfWidth - 1, kRulerHeight, 2 * kLineHalfWidth + 3, height() - kRulerHeight);
}

void ATapeMap::Take(AContent& content, int64_t& position) const
{
    ATransferEngine& engine = form.Engine();
    content.rate = engine.SampleRate();
    content.machine = engine.TransferMachine();
    for (int t = 0; t < kTracks; ++t) {
        // The odd track of a linked pair carries the pair's stereo file.
        const int owner = (t % 2 == 1 && form.Linked(t / 2)) ? t - 1 : t;
        ABar& bar = content.bars[t];
        const ASoundFile* file = form.TrackFile(owner);
        const int16_t direction = form.Direction(owner);
        if (!file || direction == kTrackOff) {
            bar = ABar {};
            continue;
        }
        bar.file = file;
        bar.direction = direction;
        bar.start = AsPosition(file->GetStartSample());
        bar.end = bar.start + std::max<int32_t>(0, file->GetFrames());
    }
    const ATapeTime start = engine.TransferStart(), end = engine.TransferEnd();
    if (start.IsNoTime() || end.IsNoTime()) {
        content.rangeStart = content.rangeEnd = -1;
    } else {
        content.rangeStart = AsPosition(engine.TransferStartSample());
        content.rangeEnd = AsPosition(engine.TransferEndSample());
    }
    for (int p = 0; p < kLocatePoints; ++p) {
        const ALocatePoint& point = form.LocatePoint(p);
        APoint& mine = content.points[p];
        // Assigned only when it differs: a pass copies no text.
        if (mine.time != point.time) mine.time = point.time;
        if (mine.name != point.name) mine.name = point.name;
    }
    const ATapeTime location = engine.Location();
    position = location.IsNoTime() ? int64_t(kTapeZeroSample) : AsPosition(location.ToSamplePosition(content.rate));
}

void ATapeMap::WantedView(const AContent& content, int64_t& start, int64_t& end) const
{
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const ABar& bar : content.bars) {
        if (!bar.file || bar.end <= bar.start) continue;
        lo = std::min(lo, bar.start);
        hi = std::max(hi, bar.end);
    }
    if (content.rangeStart >= 0 && content.rangeEnd > content.rangeStart) {
        lo = std::min(lo, content.rangeStart);
        hi = std::max(hi, content.rangeEnd);
    }
    const int64_t second = std::max<int32_t>(content.rate, 1);
    if (lo > hi) {
        start = kTapeZeroSample;
        end = int64_t(kTapeZeroSample) + 60 * second;
        return;
    }
    const int64_t margin = std::max((hi - lo) / kMarginParts, second);
    start = std::max<int64_t>(0, lo - margin);
    end = hi + margin;
}

bool ATapeMap::Fits(const AContent& content) const
{
    int64_t start = 0, end = 0;
    WantedView(content, start, end);
    if (start < viewStart || end > viewEnd) return false;
    return (viewEnd - viewStart) * kKeepDenominator <= (end - start) * kKeepNumerator;
}

void ATapeMap::Follow()
{
    // The content is taken into a copy kept from pass to pass, so nothing
    // is allocated while it stays the same.
    AContent& now = scratch;
    int64_t position = 0;
    Take(now, position);
    if (!taken || !(now == shown)) {
        const bool onlyGrew = taken && now.rate == shown.rate && [&] {
            AContent same = now;
            for (int t = 0; t < kTracks; ++t)
                if (same.bars[t].file == shown.bars[t].file && same.bars[t].direction == kTrackFromTape
                    && same.bars[t].start == shown.bars[t].start)
                    same.bars[t].end = shown.bars[t].end;
            return same == shown;
        }();
        if (onlyGrew && Fits(now)) {
            // A recording grew: only the lanes' new part is drawn.
            for (int t = 0; t < kTracks; ++t) {
                if (now.bars[t].end == shown.bars[t].end) continue;
                const int from = XOf(std::min(now.bars[t].end, shown.bars[t].end));
                const int to = XOf(std::max(now.bars[t].end, shown.bars[t].end));
                if (from == to && shown.bars[t].end > shown.bars[t].start) continue;
                // From a little before the old end: its outline and the
                // name's clipped edge are drawn again as the inside.
                const QRect lane = LaneRect(t);
                update(QRect(QPoint(std::max(lane.left(), from - 4), lane.top()), QPoint(to + 1, lane.bottom())));
            }
        } else {
            if (!taken || now.rate != shown.rate || !Fits(now)) WantedView(now, viewStart, viewEnd);
            update();
        }
        shown = now;
        taken = true;
    }
    if (position != shownPosition) {
        if (shownPosition < 0 || XOf(position) != XOf(shownPosition)) {
            if (shownPosition >= 0) update(LineRect(shownPosition));
            update(LineRect(position));
        }
        shownPosition = position;
    }
}

void ATapeMap::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    update();
}

QString ATapeMap::TimeText(int64_t position, bool hundredths) const
{
    const int32_t rate = shown.rate > 0 ? shown.rate : 48000;
    const uint32_t sample = uint32_t(std::clamp<int64_t>(position, kTapeZeroSample, UINT32_MAX));
    QString text = QString::fromStdString(ATapeTime::FromSamplePosition(sample, rate).Format());
    return hundredths ? text : text.left(8);
}

void ATapeMap::PaintRuler(QPainter& painter, const QRect& dirty) const
{
    const int32_t rate = shown.rate > 0 ? shown.rate : 48000;
    // A step of whole seconds (or minutes, hours) that leaves room for a
    // label between two ticks.
    static const int64_t kSteps[] = { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200 };
    const int span = std::max(1, width() - kLabelWidth - kRightMargin);
    const int labelWidth = painter.fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 16;
    int64_t step = kSteps[std::size(kSteps) - 1] * rate;
    for (int64_t s : kSteps) {
        if ((s * rate) * span / std::max<int64_t>(1, viewEnd - viewStart) >= labelWidth) {
            step = s * rate;
            break;
        }
    }
    // Ticks on whole tape times: counted from tape zero.
    const int64_t zero = kTapeZeroSample;
    int64_t first = viewStart - zero;
    first = (first >= 0 ? (first + step - 1) / step : -((-first) / step)) * step + zero;
    painter.setPen(palette().color(QPalette::WindowText));
    for (int64_t p = first; p <= viewEnd; p += step) {
        const int x = XOf(p);
        if (x < dirty.left() - labelWidth || x > dirty.right() + labelWidth) continue;
        painter.drawLine(x, kRulerHeight - 5, x, kRulerHeight - 1);
        // A label that would run off the map is left out.
        if (p >= zero && x + labelWidth / 2 <= width())
            painter.drawText(
                QRect(x - labelWidth / 2, 0, labelWidth, kRulerHeight - 5), Qt::AlignCenter, TimeText(p, false));
    }
}

void ATapeMap::paintEvent(QPaintEvent* e)
{
    ++paints;
    lastPaintRect = e->rect();
    QPainter painter(this);
    const QRect dirty = e->rect();
    painter.fillRect(dirty, palette().color(QPalette::Base));
    painter.setClipRect(dirty);
    PaintRuler(painter, dirty);

    // The lanes, their numbers and the transfer range across them.
    const QRect lanes(kLabelWidth, Lanes(), LaneRect(0).width(), LaneRect(kTracks - 1).bottom() - Lanes() + 1);
    for (int t = 0; t < kTracks; ++t) {
        const QRect lane = LaneRect(t);
        if (!lane.adjusted(-kLabelWidth, 0, 0, 0).intersects(dirty)) continue;
        painter.fillRect(lane, kLaneColour);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(0, lane.top(), kLabelWidth - 4, lane.height()), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(t + 1));
    }
    if (shown.rangeStart >= 0 && shown.rangeEnd > shown.rangeStart) {
        const QRect range(QPoint(XOf(shown.rangeStart), kRulerHeight), QPoint(XOf(shown.rangeEnd), lanes.bottom()));
        painter.fillRect(range.intersected(lanes.adjusted(0, -kPointsHeight, 0, 0)), kRangeShade);
    }

    // The files: a bar from start to end, its name inside where it fits.
    for (int t = 0; t < kTracks; ++t) {
        const QRect bar = BarRect(t);
        if (bar.isEmpty() || !bar.intersects(dirty)) continue;
        const ABar& b = shown.bars[t];
        painter.fillRect(bar, b.direction == kTrackToTape ? kToTapeBar : kFromTapeBar);
        painter.setPen(Qt::black);
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        const QString name = QFileInfo(QString::fromStdString(b.file->GetPath())).fileName();
        painter.save();
        painter.setClipRect(bar.adjusted(3, 0, -3, 0).intersected(dirty));
        painter.drawText(bar.adjusted(4, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.restore();
    }

    // Locate points: a tick through the lanes and the name beside it; a
    // name that would run into the one before is left out.
    int lastRight = INT32_MIN;
    const int32_t rate = shown.rate > 0 ? shown.rate : 48000;
    for (const APoint& point : shown.points) {
        if (point.time.IsNoTime()) continue;
        const int64_t at = AsPosition(int32_t(point.time.ToSamplePosition(rate)));
        if (at < viewStart || at > viewEnd) continue;
        const int x = XOf(at);
        QPen dotted(kPointColour);
        dotted.setStyle(Qt::DotLine);
        painter.setPen(dotted);
        painter.drawLine(x, kRulerHeight, x, lanes.bottom());
        const QString name = QString::fromStdString(point.name);
        const int w = painter.fontMetrics().horizontalAdvance(name) + 4;
        if (x + 2 > lastRight) {
            painter.setPen(kPointColour);
            painter.drawText(QRect(x + 2, kRulerHeight, w, kPointsHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
            lastRight = x + 2 + w;
        }
    }

    // The position.
    if (shownPosition >= viewStart && shownPosition <= viewEnd) {
        const int x = XOf(shownPosition);
        painter.fillRect(
            QRect(x - kLineHalfWidth, kRulerHeight, 2 * kLineHalfWidth, height() - kRulerHeight), kPositionLine);
    }
}

bool ATapeMap::LocatesNow() const
{
    const QPushButton* stop = form.TransportButton(kModeStop);
    const QPushButton* locate = form.Button(AMainWindow::kLocateId);
    return stop && locate && stop->isEnabled() && locate->isEnabled();
}

void ATapeMap::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !LocatesNow()) {
        QWidget::mouseDoubleClickEvent(e);
        return;
    }
    const int64_t at = std::clamp<int64_t>(PositionAt(int(e->position().x())), kTapeZeroSample, UINT32_MAX);
    form.LocateTo(uint32_t(at));
}

QString ATapeMap::ToolTipAt(const QPoint& at) const
{
    for (int t = 0; t < kTracks; ++t) {
        // A narrow bar is still easy to point at.
        if (!BarRect(t).adjusted(-2, 0, 2, 0).contains(at)) continue;
        const ABar& b = shown.bars[t];
        return QStringLiteral("Track %1, %2: %3\nStart %4, end %5")
            .arg(t + 1)
            .arg(b.direction == kTrackToTape ? QStringLiteral("To ZEVA") : QStringLiteral("From ZEVA"))
            .arg(QFileInfo(QString::fromStdString(b.file->GetPath())).fileName())
            .arg(TimeText(b.start, true), TimeText(b.end, true));
    }
    return QString();
}

bool ATapeMap::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString text = ToolTipAt(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------- the window

ATapeMapWindow::ATapeMapWindow(AMainWindow& form, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("tapeMapWindow"));
    setWindowTitle(QStringLiteral("Tape Map"));
    // The main window is the one the user works in: the bars' tooltips show
    // while it is the active one too.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    map = new ATapeMap(form, this);
    layout->addWidget(map);
    resize(sizeHint());
}

void ATapeMapWindow::Follow(bool now)
{
    if (!isVisible()) return;
    // A pass comes every 1.6 ms, far more often than a line a pixel wide
    // needs to move: the map looks at most every 40 ms (as the Location
    // display's text changes), so the passes in between cost nothing more
    // than this test of the clock.
    const uint32_t tick = GetTickCount();
    if (!now && followedOnce && tick - followedAt < kFollowMs) return;
    followedOnce = true;
    followedAt = tick;
    map->Follow();
    if (map->Machine() != machineShown) {
        machineShown = map->Machine();
        setWindowTitle(QStringLiteral("Tape Map: Machine %1").arg(machineShown + 1));
    }
}

void ATapeMapWindow::closeEvent(QCloseEvent* e)
{
    QWidget::closeEvent(e);
    emit closed();
}
