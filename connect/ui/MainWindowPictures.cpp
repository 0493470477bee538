/*
 * Paints the button pictures in code, each call building a new pixmap. The requested picture first
 * fixes the canvas size, then a switch draws it in fixed pixel coordinates, with a shared helper
 * supplying the arrowheads. Cases start from a dark brush with no outline and change either only
 * where they need to.
 */
#include "connect/ui/MainWindowPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// The flag picks which vertical side is the base; the tip sits at half height on the other side.
QPolygonF Triangle(qreal left, qreal top, qreal width, qreal height, bool pointsRight)
{
    QPolygonF p;
    if (pointsRight)
        p << QPointF(left, top) << QPointF(left + width, top + height / 2) << QPointF(left, top + height);
    else
        p << QPointF(left + width, top) << QPointF(left, top + height / 2) << QPointF(left + width, top + height);
    return p;
}

}  // namespace

QPixmap TransportPicture(ATransportPicture which)
{
    const bool small = which == kPictureSet || which == kPictureInfo || which == kPictureFile;
    QPixmap pm(small ? QSize(12, 12) : QSize(26, 16));
    // A new QPixmap holds undefined pixels, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    switch (which) {
    case kPictureRewind:
        p.drawPolygon(Triangle(2, 2, 11, 12, false));
        // The first arrowhead spans x 2 to 13 and this one starts at 12, so they overlap by one
        // pixel.
        p.drawPolygon(Triangle(12, 2, 11, 12, false));
        break;
    case kPictureForward:
        p.drawPolygon(Triangle(3, 2, 11, 12, true));
        p.drawPolygon(Triangle(13, 2, 11, 12, true));
        break;
    case kPictureStop:
        p.drawRect(QRectF(8, 3, 10, 10));
        break;
    case kPicturePlay:
        p.drawPolygon(Triangle(8, 2, 11, 12, true));
        break;
    case kPictureTransfer:
        p.setBrush(QColor(210, 20, 20));
        p.setPen(QPen(QColor(120, 0, 0), 1));
        p.drawEllipse(QRectF(7.5, 2.5, 11, 11));
        break;
    case kPictureSet:
        // An arrow pointing left into the field: "take the tape position".
        p.drawPolygon(Triangle(1, 2, 5, 8, false));
        p.drawRect(QRectF(5, 4.5, 6, 3));
        break;
    case kPictureInfo:
        p.setBrush(QColor(30, 80, 170));
        p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
        // The white marks must follow the disc, which would otherwise cover them.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5, 5, 2, 5));
        p.drawEllipse(QRectF(5, 2, 2, 2));
        break;
    case kPictureFile: {
        // A folder.
        p.setBrush(QColor(220, 170, 60));
        p.setPen(QPen(QColor(130, 90, 20), 1));
        QPainterPath path;
        // Half-pixel corners let the one-pixel outline fill whole pixels.
        path.moveTo(0.5, 2.5);
        path.lineTo(4.5, 2.5);
        path.lineTo(5.5, 3.5);
        path.lineTo(11.5, 3.5);
        path.lineTo(11.5, 10.5);
        path.lineTo(0.5, 10.5);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    }
    return pm;
}
