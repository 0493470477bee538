#include "connect/ui/LevelMeter.h"

#include "connect/ui/DialogTemplate.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

// --------------------------------------------------------------- ALevelMeter

ALevelMeter::ALevelMeter(QWidget* parent) : QWidget(parent)
{
    // The paint covers every pixel: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

int ALevelMeter::Attach(int controlId, QWidget* parent)
{
    QWidget* placeholder = GetDlgItem(parent, controlId);
    if (!placeholder || placeholder == this) return 0;
    setParent(placeholder->parentWidget());
    setGeometry(placeholder->geometry());
    SetDlgCtrlID(this, controlId);
    stackUnder(placeholder);
    setVisible(!placeholder->isHidden());
    delete placeholder;
    return 1;
}

void ALevelMeter::SetRange(int16_t lo, int16_t hi)
{
    if (lo >= hi) return;
    lowest = lo;
    highest = hi;
    value = std::clamp(value, lowest, highest);
}

void ALevelMeter::SetValue(int16_t v)
{
    v = std::clamp(v, lowest, highest);
    if (v == value) return;
    value = v;
    update();
}

int ALevelMeter::SetColour(QColor c)
{
    colour = c;
    return 1;
}

int ALevelMeter::LitSegments() const
{
    return (value - lowest) * kSegments / (highest - lowest);
}

int ALevelMeter::BlockWidth(int innerWidth)
{
    // Two blocks per segment across the width, less the gaps: truncated
    // towards zero, as integer division in the original.
    return (2 * innerWidth - 30) / 60;
}

void ALevelMeter::PaintMeter(QPainter& painter, const QRect& rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, Qt::black);

    // The frame: grey at the left and top, white at the right and bottom,
    // on the outermost pixels of the control.
    const QPoint bottomLeft = rect.bottomLeft();
    const QPoint topLeft = rect.topLeft();
    const QPoint topRight = rect.topRight();
    const QPoint bottomRight = rect.bottomRight();
    painter.setPen(QPen(QColor(127, 127, 127), 0));
    painter.drawLine(bottomLeft, topLeft);
    painter.drawLine(topLeft, topRight);
    painter.setPen(QPen(Qt::white, 0));
    painter.drawLine(topRight, bottomRight);
    painter.drawLine(bottomRight, bottomLeft);

    const QRect inner = rect.adjusted(1, 1, -1, -1);
    if (inner.width() <= 0 || inner.height() <= 0) {
        painter.restore();
        return;
    }
    // Blocks that run past the inner area are cut off there, so a full bar
    // never covers the frame.
    painter.setClipRect(inner);
    const int lit = LitSegments();
    const int w = BlockWidth(inner.width());
    int left = inner.left();
    for (int i = 0; i < kSegments && i < lit; ++i) {
        const QColor c = i < 12 ? QColor(0, 255, 0) : i < 14 ? QColor(255, 255, 0) : QColor(255, 0, 0);
        // A block covers [left, left + w) horizontally.
        QRect block(left, inner.top(), w, inner.height());
        painter.fillRect(block, c);
        if (i < kSegments - 1) {
            block.translate(w + 1, 0);
            painter.fillRect(block, c);
        }
        left = block.left() + w + 1;
    }
    painter.restore();
}

void ALevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintMeter(painter, rect());
}

// ------------------------------------------------------------ ABitmapPicture

QString BitmapResourcePath(int resourceNumber)
{
    return QStringLiteral(":/bitmaps/%1.png").arg(resourceNumber);
}

ABitmapPicture::~ABitmapPicture()
{
    if (owned) delete bitmap;
}

int ABitmapPicture::LoadFromFile(const char* path)
{
    if (!path) return 0;
    auto* image = new QImage(QString::fromUtf8(path));
    if (image->isNull()) {
        delete image;
        return 0;
    }
    Attach(image, 1);
    return 1;
}

int ABitmapPicture::LoadFromResource(int resourceNumber)
{
    auto* image = new QImage(BitmapResourcePath(resourceNumber));
    if (image->isNull()) {
        delete image;
        return 0;
    }
    Attach(image, 1);
    return 1;
}

int ABitmapPicture::SetBitmap(HBITMAP newBitmap, int ownedFlag)
{
    if (ownedFlag != 0 && ownedFlag != 1) return 0;
    Attach(newBitmap, ownedFlag);
    return 1;
}

bool ABitmapPicture::IsEmpty() const
{
    return bitmap == nullptr;
}

HBITMAP ABitmapPicture::Detach(int& ownedOut)
{
    HBITMAP given = bitmap;
    ownedOut = owned;
    bitmap = nullptr;
    owned = 0;
    return given;
}

int ABitmapPicture::Draw(QPainter* dc, const QRect& rect)
{
    if (!bitmap) return 1;
    if (!dc || !dc->isActive() || bitmap->isNull() || bitmap->width() <= 0 || bitmap->height() <= 0) return 0;
    dc->save();
    dc->setRenderHint(QPainter::SmoothPixmapTransform, true);
    dc->drawImage(rect, *bitmap, bitmap->rect());
    dc->restore();
    return 1;
}

void ABitmapPicture::Attach(HBITMAP newBitmap, int ownedFlag)
{
    if (owned && bitmap != newBitmap) delete bitmap;
    bitmap = newBitmap;
    owned = ownedFlag == 1 ? 1 : 0;
}
