// Draws the splash picture (bitmap resource 135): the front panel of the
// interface unit, 320 x 240 pixels. Run by hand when the picture is to
// change: zeva-make-splash <out.png>. The version line is drawn on the
// picture at run time in black, inside (185, 10)-(275, 30), so that area is
// kept as a plain light plate.

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

namespace {

QFont PanelFont(int pixels, int weight = QFont::Normal, double spacing = 100)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void BrushedMetal(QPainter& p, const QRect& r, int base)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(base + 18, base + 18, base + 20));
    g.setColorAt(0.5, QColor(base, base, base + 3));
    g.setColorAt(1, QColor(base - 22, base - 22, base - 19));
    p.fillRect(r, g);
    QRandomGenerator rng(135);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const int shade = static_cast<int>(rng.bounded(18)) - 9;
        p.setPen(QColor(128 + shade * 8, 128 + shade * 8, 130 + shade * 8, 22));
        p.drawLine(r.left(), y, r.right(), y);
    }
}

void Screw(QPainter& p, QPointF c)
{
    QRadialGradient g(c - QPointF(1.2, 1.2), 5);
    g.setColorAt(0, QColor(235, 235, 238));
    g.setColorAt(1, QColor(120, 120, 126));
    p.setPen(QPen(QColor(70, 70, 74), 0.8));
    p.setBrush(g);
    p.drawEllipse(c, 4.2, 4.2);
    p.setPen(QPen(QColor(60, 60, 64), 1.2));
    p.drawLine(c + QPointF(-2.6, 1.2), c + QPointF(2.6, -1.2));
}

void Key(QPainter& p, const QRectF& r, const QString& label, QColor symbol, int kind)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(88, 90, 96));
    g.setColorAt(1, QColor(42, 43, 47));
    p.setPen(QPen(QColor(20, 20, 22), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 3, 3);
    p.setPen(QPen(QColor(140, 142, 150), 0.8));
    p.drawLine(r.topLeft() + QPointF(3, 1), r.topRight() + QPointF(-3, 1));
    // The symbol.
    const QPointF c = r.center();
    p.setPen(Qt::NoPen);
    p.setBrush(symbol);
    QPainterPath s;
    switch (kind) {
    case 0:  // rewind
        s.addPolygon(QPolygonF({ c + QPointF(0, -4), c + QPointF(-6, 0), c + QPointF(0, 4) }));
        s.addPolygon(QPolygonF({ c + QPointF(6, -4), c + QPointF(0, 0), c + QPointF(6, 4) }));
        break;
    case 1:  // forward
        s.addPolygon(QPolygonF({ c + QPointF(0, -4), c + QPointF(6, 0), c + QPointF(0, 4) }));
        s.addPolygon(QPolygonF({ c + QPointF(-6, -4), c + QPointF(0, 0), c + QPointF(-6, 4) }));
        break;
    case 2:  // stop
        s.addRect(QRectF(c - QPointF(3.5, 3.5), QSizeF(7, 7)));
        break;
    case 3:  // play
        s.addPolygon(QPolygonF({ c + QPointF(-3, -4.5), c + QPointF(5, 0), c + QPointF(-3, 4.5) }));
        break;
    default:  // transfer (record)
        s.addEllipse(c, 4, 4);
        break;
    }
    p.drawPath(s);
    p.setFont(PanelFont(7, QFont::Bold, 110));
    p.setPen(QColor(30, 30, 32));
    p.drawText(QRectF(r.left() - 6, r.bottom() + 2, r.width() + 12, 9), Qt::AlignCenter, label);
}

void Led(QPainter& p, QPointF c, QColor on, bool lit)
{
    QRadialGradient g(c - QPointF(0.6, 0.6), 3.2);
    if (lit) {
        g.setColorAt(0, on.lighter(170));
        g.setColorAt(1, on);
    } else {
        g.setColorAt(0, on.darker(260));
        g.setColorAt(1, on.darker(420));
    }
    p.setPen(QPen(QColor(25, 25, 28), 0.7));
    p.setBrush(g);
    p.drawEllipse(c, 2.6, 2.6);
    if (lit) {
        QColor glow = on;
        glow.setAlpha(60);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, 4.5, 4.5);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("135.png");
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Rack ears and the anodised front plate between them.
    BrushedMetal(p, QRect(0, 0, 320, 240), 150);
    BrushedMetal(p, QRect(16, 0, 288, 240), 206);
    p.setPen(QPen(QColor(95, 95, 100), 1));
    p.drawLine(16, 0, 16, 240);
    p.drawLine(303, 0, 303, 240);
    p.setPen(QPen(QColor(250, 250, 252, 160), 1));
    p.drawLine(17, 0, 17, 240);
    p.drawLine(304, 0, 304, 240);
    for (const QPointF c : { QPointF(8, 24), QPointF(8, 216), QPointF(312, 24), QPointF(312, 216) }) Screw(p, c);
    // Handles on the ears.
    for (int x : { 3, 305 }) {
        QLinearGradient g(x, 0, x + 12, 0);
        g.setColorAt(0, QColor(110, 110, 116));
        g.setColorAt(0.5, QColor(225, 225, 230));
        g.setColorAt(1, QColor(100, 100, 106));
        p.setPen(QPen(QColor(60, 60, 64), 0.8));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(x, 60, 12, 120), 5, 5);
    }

    // Maker's mark and model, screen-printed in black.
    p.setPen(QColor(22, 22, 26));
    p.setFont(PanelFont(30, QFont::Black, 104));
    p.drawText(QRect(28, 4, 150, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZEVA"));
    p.setFont(PanelFont(10, QFont::Bold, 150));
    p.drawText(QRect(30, 38, 150, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CONNECT"));
    p.setPen(QColor(200, 40, 30));
    p.setBrush(QColor(200, 40, 30));
    p.drawRect(QRectF(122, 16, 40, 3));
    p.setPen(QColor(60, 60, 66));
    p.setFont(PanelFont(6, QFont::Bold, 118));
    p.drawText(QRect(122, 22, 60, 8), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ORVUNE"));
    p.drawText(QRect(30, 51, 200, 9), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("8-TRACK DIGITAL TAPE TRANSFER INTERFACE"));

    // The plate the version line is printed on.
    p.setPen(QPen(QColor(150, 150, 156), 0.8));
    QLinearGradient plate(0, 10, 0, 30);
    plate.setColorAt(0, QColor(238, 238, 240));
    plate.setColorAt(1, QColor(220, 220, 224));
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(183.5, 8.5, 94, 23), 2, 2);

    // The display window: tape location and sync state.
    const QRectF display(28, 66, 264, 54);
    p.setPen(QPen(QColor(40, 40, 44), 1.5));
    p.setBrush(QColor(12, 16, 14));
    p.drawRoundedRect(display, 3, 3);
    QLinearGradient glass(display.topLeft(), display.bottomLeft());
    glass.setColorAt(0, QColor(255, 255, 255, 28));
    glass.setColorAt(0.45, QColor(255, 255, 255, 6));
    glass.setColorAt(0.5, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawRoundedRect(display.adjusted(2, 2, -2, -2), 2, 2);
    const QColor vfd(90, 230, 200);
    p.setPen(vfd);
    p.setFont(PanelFont(7, QFont::Bold, 120));
    p.drawText(QRectF(38, 70, 80, 9), Qt::AlignLeft, QStringLiteral("LOCATION"));
    p.drawText(QRectF(214, 70, 70, 9), Qt::AlignRight, QStringLiteral("MACHINE 1"));
    QFont digits(QStringLiteral("DejaVu Sans Mono"));
    digits.setPixelSize(27);
    digits.setBold(true);
    p.setFont(digits);
    QColor dim = vfd;
    dim.setAlpha(40);
    p.setPen(dim);
    p.drawText(QRectF(36, 79, 190, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("88:88:88.88"));
    p.setPen(vfd);
    p.drawText(QRectF(36, 79, 190, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("00:01:32.16"));
    p.setFont(PanelFont(7, QFont::Bold, 120));
    p.drawText(QRectF(226, 84, 58, 9), Qt::AlignRight, QStringLiteral("48 kHz"));
    p.drawText(QRectF(226, 95, 58, 9), Qt::AlignRight, QStringLiteral("MASTER"));
    QColor amber(255, 176, 60);
    p.setPen(amber);
    p.drawText(QRectF(226, 106, 58, 9), Qt::AlignRight, QStringLiteral("\u25CF TRANSFER"));

    // Eight track meters with their ready lamps.
    p.setFont(PanelFont(7, QFont::Bold, 100));
    const int levels[8] = { 9, 11, 6, 8, 12, 10, 3, 0 };
    for (int t = 0; t < 8; ++t) {
        const qreal x = 38 + t * 15.5;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(28, 28, 32));
        p.drawRoundedRect(QRectF(x - 5, 128, 10, 66), 2, 2);
        for (int s = 0; s < 12; ++s) {
            const QColor c = s < 8 ? QColor(40, 220, 60) : s < 11 ? QColor(250, 210, 40) : QColor(240, 50, 40);
            Led(p, QPointF(x, 189 - s * 5.2), c, s < levels[t]);
        }
        p.setPen(QColor(25, 25, 28));
        p.drawText(QRectF(x - 6, 196, 12, 9), Qt::AlignCenter, QString::number(t + 1));
        Led(p, QPointF(x, 210), t < 6 ? QColor(40, 220, 60) : QColor(240, 50, 40), t != 7);
    }
    p.setFont(PanelFont(6, QFont::Bold, 115));
    p.setPen(QColor(50, 50, 56));
    p.drawText(QRectF(30, 216, 130, 8), Qt::AlignLeft, QStringLiteral("TRACKS  \u2022  READY"));

    // Transport keys.
    const char* labels[5] = { "REW", "FFWD", "STOP", "PLAY", "XFER" };
    for (int k = 0; k < 5; ++k) {
        const QRectF key(172 + (k % 3) * 40, 134 + (k / 3) * 36, 30, 20);
        Key(p, key, QString::fromLatin1(labels[k]), k == 4 ? QColor(240, 60, 50) : QColor(225, 228, 232), k);
    }
    // Power switch and lamp.
    Led(p, QPointF(272, 206), QColor(80, 160, 255), true);
    p.setFont(PanelFont(6, QFont::Bold, 115));
    p.setPen(QColor(40, 40, 46));
    p.drawText(QRectF(240, 212, 52, 8), Qt::AlignCenter, QStringLiteral("POWER"));
    p.drawText(QRectF(172, 212, 70, 8), Qt::AlignLeft, QStringLiteral("OPTICAL 8 CH"));

    p.end();
    return image.save(out) ? 0 : 1;
}
