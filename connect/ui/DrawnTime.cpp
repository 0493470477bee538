#include "connect/ui/DrawnTime.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr char kTemplate[] = "00:00:00.00";

// A one-line layout of text in font as a line edit makes it: left to right,
// trailing blanks counted, no width limit.
struct ALine {
    ALine(const QString& text, const QFont& font) : layout(text, font)
    {
        QTextOption option = layout.textOption();
        option.setTextDirection(Qt::LeftToRight);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        layout.setTextOption(option);
        layout.beginLayout();
        line = layout.createLine();
        layout.endLayout();
    }
    double Width() const { return line.isValid() ? line.naturalTextWidth() : -1; }
    QTextLayout layout;
    QTextLine line;
};

}  // namespace

int ADrawnTime::IndexOf(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c == ':') return 10;
    if (c == '.') return 11;
    return -1;
}

bool ADrawnTime::Drawable(const char* text)
{
    for (int i = 0; i < kLength; ++i)
        if (IndexOf(text[i]) < 0) return false;
    return text[kLength] == '\0';
}

bool ADrawnTime::Prepare(const QFont& font)
{
    prepared = false;
    static constexpr char kCharacterOf[kCharacters + 1] = "0123456789:.";
    const ALine whole(QString::fromLatin1(kTemplate), font);
    const QList<QGlyphRun> runs = whole.layout.glyphRuns();
    if (!whole.line.isValid() || runs.size() != 1 || runs[0].glyphIndexes().size() != kLength) return false;
    raw = runs[0].rawFont();
    for (int c = 0; c < kCharacters; ++c) {
        const ALine one(QString(QLatin1Char(kCharacterOf[c])), font);
        const QList<QGlyphRun> own = one.layout.glyphRuns();
        // A character the font leaves to another (a fallback font) is not
        // drawn here.
        if (own.size() != 1 || own[0].glyphIndexes().size() != 1 || own[0].rawFont() != raw) return false;
        glyph[c] = own[0].glyphIndexes()[0];
        advance[c] = one.Width();
    }
    for (int a = 0; a < kCharacters; ++a) {
        for (int b = 0; b < kCharacters; ++b) {
            const char pair[3] = { kCharacterOf[a], kCharacterOf[b], 0 };
            // The kerning of a pair shortens or lengthens its first advance.
            pairAdvance[a][b] = ALine(QString::fromLatin1(pair), font).Width() - advance[b];
        }
    }
    const QList<QPointF> at = runs[0].positions();
    baseline = at[0].y();
    // The positions the pairs give must be the layout's own, or the glyphs
    // would not land where the line edit draws them.
    double x[kLength + 1];
    if (std::abs(Place(kTemplate, x) - whole.Width()) > 1e-6) return false;
    for (int i = 0; i < kLength; ++i)
        if (std::abs(x[i] - at[i].x()) > 1e-6 || std::abs(at[i].y() - baseline) > 1e-6) return false;

    const QFontMetrics metrics(font);
    lineHeight = std::max(metrics.boundingRect(QString::fromLatin1(kTemplate)).height(), metrics.height());
    ascentShift = qRound(whole.line.ascent()) - metrics.ascent();
    double reach = 0;
    for (int c = 0; c < kCharacters; ++c) {
        const QRectF ink = raw.boundingRect(glyph[c]);
        reach = std::max({ reach, -ink.left(), ink.right() - advance[c], 0.0 });
    }
    // One more pixel for the edge the antialiasing softens.
    overhang = int(std::ceil(reach)) + 1;
    prepared = true;
    return true;
}

double ADrawnTime::Place(const char* text, double x[kLength + 1]) const
{
    double pen = 0;
    for (int i = 0; i < kLength; ++i) {
        x[i] = pen;
        const int c = IndexOf(text[i]);
        pen += i + 1 < kLength ? pairAdvance[c][IndexOf(text[i + 1])] : advance[c];
    }
    x[kLength] = pen;
    return pen;
}

void ADrawnTime::Draw(
    QPainter& painter, const QPointF& topLeft, const char* text, const double x[kLength + 1], int first, int last) const
{
    QList<quint32> indexes(last - first + 1);
    QList<QPointF> positions(last - first + 1);
    for (int i = first; i <= last; ++i) {
        indexes[i - first] = glyph[IndexOf(text[i])];
        positions[i - first] = QPointF(x[i], baseline);
    }
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.drawGlyphRun(topLeft, run);
}
