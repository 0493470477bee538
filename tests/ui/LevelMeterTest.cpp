// The level meter and the picture, read back from what they paint.

#include "connect/ui/LevelMeter.h"
#include "tests/ui/QtTestMain.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct ARun {
    QRgb colour;
    int start;
    int width;
    bool operator==(const ARun& o) const { return colour == o.colour && start == o.start && width == o.width; }
};

std::ostream& operator<<(std::ostream& out, const ARun& r)
{
    return out << "{" << std::hex << (r.colour & 0xFFFFFF) << std::dec << " at " << r.start << " w " << r.width << "}";
}

// Runs of non-black pixels along row y, inside the frame.
std::vector<ARun> LitRuns(const QImage& image, int y)
{
    std::vector<ARun> runs;
    for (int x = 1; x < image.width() - 1; ++x) {
        const QRgb c = image.pixel(x, y) | 0xFF000000;
        if (c == qRgb(0, 0, 0)) continue;
        if (!runs.empty() && runs.back().colour == c && runs.back().start + runs.back().width == x) {
            ++runs.back().width;
        } else {
            runs.push_back({ c, x, 1 });
        }
    }
    return runs;
}

// The blocks the meter should show: segments 0-13 two blocks each, segment
// 14 one red block, each w wide with one-pixel gaps from the inner left edge,
// cut at the inner right edge.
std::vector<ARun> ExpectedRuns(int innerWidth, int lit)
{
    const int w = (2 * innerWidth - 30) / 60;
    std::vector<ARun> runs;
    int block = 0;
    for (int segment = 0; segment < lit; ++segment) {
        const QRgb c = segment < 12 ? qRgb(0, 255, 0) : segment < 14 ? qRgb(255, 255, 0) : qRgb(255, 0, 0);
        for (int b = 0; b < (segment < 14 ? 2 : 1); ++b, ++block) {
            const int start = 1 + block * (w + 1);
            const int end = std::min(start + w, 1 + innerWidth);
            if (end > start) runs.push_back({ c, start, end - start });
        }
    }
    return runs;
}

QImage Render(ALevelMeter& meter)
{
    return meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

TEST(LevelMeter, LitSegmentsAndBlocksAsPainted)
{
    struct ACase {
        int innerWidth;
        int16_t value;
        int lit;
    };
    const ACase cases[] = {
        { 135, 0, 0 },
        { 135, 3, 3 },
        { 135, 12, 12 },
        { 135, 13, 13 },
        { 135, 15, 15 },
        { 135, 20, 15 },
        { 135, -1, 0 },
        { 300, 15, 15 },
        { 300, 14, 14 },
        { 61, 7, 7 },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(testing::Message() << "inner width " << c.innerWidth << ", value " << c.value);
        ALevelMeter meter;
        meter.resize(c.innerWidth + 2, 12);
        meter.SetRange(0, 15);
        meter.SetValue(c.value);
        EXPECT_EQ(meter.LitSegments(), c.lit);
        const QImage image = Render(meter);
        EXPECT_EQ(LitRuns(image, 6), ExpectedRuns(c.innerWidth, c.lit));
        // The blocks fill the inner height exactly.
        if (c.lit > 0) {
            EXPECT_EQ(image.pixel(1, 1) | 0xFF000000, qRgb(0, 255, 0));
            EXPECT_EQ(image.pixel(1, 10) | 0xFF000000, qRgb(0, 255, 0));
        }
        // The frame: grey left and top, white right and bottom.
        EXPECT_EQ(image.pixel(0, 6) | 0xFF000000, qRgb(127, 127, 127));
        EXPECT_EQ(image.pixel(5, 0) | 0xFF000000, qRgb(127, 127, 127));
        EXPECT_EQ(image.pixel(image.width() - 1, 6) | 0xFF000000, qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(5, image.height() - 1) | 0xFF000000, qRgb(255, 255, 255));
    }
    // Value 3 is six green blocks; value 15 at inner width 135 takes blocks
    // four wide, 144 pixels in all, the part past the frame cut off.
    EXPECT_EQ(ExpectedRuns(135, 3).size(), 6u);
    EXPECT_EQ(ALevelMeter::BlockWidth(135), 4);
    EXPECT_EQ(ExpectedRuns(300, 15).size(), 29u);
    EXPECT_EQ(ExpectedRuns(300, 15).back().colour, qRgb(255, 0, 0));
}

TEST(LevelMeter, RangeAndValueRules)
{
    ALevelMeter meter;
    meter.SetRange(0, 15);
    meter.SetRange(5, 5);
    EXPECT_EQ(meter.Lowest(), 0);
    EXPECT_EQ(meter.Highest(), 15);
    meter.SetRange(9, 2);
    EXPECT_EQ(meter.Highest(), 15);
    meter.SetValue(20);
    EXPECT_EQ(meter.Value(), 15);
    meter.SetValue(-1);
    EXPECT_EQ(meter.Value(), 0);
    EXPECT_EQ(meter.SetColour(QColor(212, 208, 200)), 1);
    EXPECT_EQ(meter.Colour(), QColor(212, 208, 200));
}

TEST(LevelMeter, RepaintsOnlyWhenTheShownValueChanges)
{
    ALevelMeter meter;
    meter.resize(137, 12);
    meter.SetRange(0, 15);
    PaintCounter counter;
    meter.installEventFilter(&counter);
    meter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter));
    ASSERT_TRUE(WaitFor([&] { return counter.paints > 0; })) << "the meter was never painted";
    QApplication::processEvents();
    const int before = counter.paints;
    meter.SetValue(0);
    meter.SetValue(-4);  // clamped to the 0 it shows
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, before) << "setting the shown value repainted";
    meter.SetValue(7);
    EXPECT_TRUE(WaitFor([&] { return counter.paints == before + 1; })) << "a new value was not painted";
}

TEST(LevelMeter, EightMetersAtTypicalLevelsSideBySide)
{
    // Eight meters as beside the track rows, on the menu colour: each shows
    // its own level in the picture of them all, the background around them
    // untouched. The picture is kept, three times its size so the blocks can
    // be told apart.
    QWidget rows;
    rows.resize(170, 8 * 18 + 6);
    rows.setAutoFillBackground(true);
    const int16_t levels[8] = { 0, 3, 7, 11, 12, 13, 14, 15 };
    for (int i = 0; i < 8; ++i) {
        auto* meter = new ALevelMeter(&rows);
        meter->setGeometry(10, 6 + i * 18, 150, 12);
        meter->SetRange(0, 15);
        meter->SetValue(levels[i]);
    }
    const QPixmap picture = rows.grab();
    const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = rows.palette().color(QPalette::Window).rgb() | 0xFF000000;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::Message() << "meter " << i + 1 << " at level " << levels[i]);
        const QImage meter = image.copy(10, 6 + i * 18, 150, 12);
        EXPECT_EQ(LitRuns(meter, 6), ExpectedRuns(148, levels[i]));
        EXPECT_EQ(meter.pixel(0, 6) | 0xFF000000, qRgb(127, 127, 127)) << "no frame";
        // Between this meter and the next, and left and right of it.
        EXPECT_EQ(image.pixel(80, 6 + i * 18 + 14) | 0xFF000000, background);
        EXPECT_EQ(image.pixel(4, 6 + i * 18 + 6) | 0xFF000000, background);
        EXPECT_EQ(image.pixel(165, 6 + i * 18 + 6) | 0xFF000000, background);
    }
    QDir().mkpath(QStringLiteral(ZEVA_SCREENSHOT_DIR));
    EXPECT_TRUE(picture.scaled(picture.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(QStringLiteral(ZEVA_SCREENSHOT_DIR "/level-meters.png")));
}

TEST(BitmapPicture, LoadsTheSplashResourceAndStretchesIt)
{
    ABitmapPicture picture;
    EXPECT_TRUE(picture.IsEmpty());
    EXPECT_EQ(picture.LoadFromResource(135), 1);
    EXPECT_FALSE(picture.IsEmpty());
    EXPECT_EQ(picture.LoadFromResource(999), 0);
    EXPECT_FALSE(picture.IsEmpty()) << "a failed load dropped the picture";
    EXPECT_EQ(picture.LoadFromFile("/nonexistent/picture.bmp"), 0);

    int owned = -1;
    HBITMAP image = picture.Detach(owned);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(image->size(), QSize(320, 240));
    EXPECT_TRUE(picture.IsEmpty());
    delete image;

    // A 2 x 2 picture stretched onto 20 x 20: four quadrants.
    QImage* quad = new QImage(2, 2, QImage::Format_RGB32);
    quad->setPixel(0, 0, qRgb(255, 0, 0));
    quad->setPixel(1, 0, qRgb(0, 255, 0));
    quad->setPixel(0, 1, qRgb(0, 0, 255));
    quad->setPixel(1, 1, qRgb(255, 255, 255));
    EXPECT_EQ(picture.SetBitmap(quad, 2), 0) << "an owned flag other than 0 or 1 was taken";
    EXPECT_TRUE(picture.IsEmpty());
    ASSERT_EQ(picture.SetBitmap(quad, 1), 1);
    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        QPainter painter(&target);
        EXPECT_EQ(picture.Draw(&painter, QRect(0, 0, 20, 20)), 1);
    }
    EXPECT_EQ(target.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(17, 2), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(2, 17), qRgb(0, 0, 255));
    EXPECT_EQ(target.pixel(17, 17), qRgb(255, 255, 255));
    EXPECT_EQ(picture.Draw(nullptr, QRect(0, 0, 4, 4)), 0);
}

TEST(BitmapPicture, OwnershipDecidesWhoDeletesAndEmptyDrawsNothing)
{
    QImage borrowed(4, 4, QImage::Format_RGB32);
    borrowed.fill(Qt::red);
    {
        ABitmapPicture picture;
        ASSERT_EQ(picture.SetBitmap(&borrowed, 0), 1);
        // Replacing a borrowed picture leaves it alone (a sanitizer would
        // report the stack object freed otherwise), and an owned one is
        // deleted when replaced (a leak checker would report it otherwise).
        ASSERT_EQ(picture.SetBitmap(new QImage(3, 3, QImage::Format_RGB32), 1), 1);
        ASSERT_EQ(picture.SetBitmap(&borrowed, 0), 1);
    }
    EXPECT_EQ(borrowed.pixel(1, 1), qRgb(255, 0, 0));

    ABitmapPicture empty;
    QImage target(8, 8, QImage::Format_RGB32);
    target.fill(Qt::green);
    QPainter painter(&target);
    EXPECT_EQ(empty.Draw(&painter, QRect(0, 0, 8, 8)), 1);
    painter.end();
    EXPECT_EQ(target.pixel(4, 4), qRgb(0, 255, 0)) << "an empty picture drew something";
}
