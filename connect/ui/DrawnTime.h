#pragma once
// A tape time's text ("01:02:03.04") drawn from glyphs shaped once for a
// font, where a line edit's text layout would put them, without laying the
// text out again for every new time. The Location display changes its text
// up to 25 times a second while the tape moves; shaping and laying out that
// text again each time was most of what a redraw cost.
//
// Prepare shapes the twelve characters a time is made of (the ten digits,
// the colon and the point), one by one and in pairs, so that a kerning pair
// of the font moves the glyphs after it as the layout would; Place gives the
// pen positions of a text from those, Draw draws it from them.
//
// Thread: the user-interface thread only.

#include <QFont>
#include <QPointF>
#include <QRawFont>

#include <cstdint>

class QPainter;

class ADrawnTime {
public:
    // Characters of a time: "hh:mm:ss.cc".
    static constexpr int kLength = 11;

    // Shapes the characters in font: false (and nothing to draw) when the
    // font does not draw every one of them in itself.
    bool Prepare(const QFont& font);
    bool Prepared() const { return prepared; }
    void Reset() { prepared = false; }
    // Whether every one of the kLength characters of text is one drawn here.
    static bool Drawable(const char* text);

    // Pen positions of text's characters from the layout's left edge, and in
    // x[kLength] the end of the last; the text's width, as the layout gives
    // its natural width.
    double Place(const char* text, double x[kLength + 1]) const;
    // How far a glyph's ink may reach beyond its advance on either side,
    // rounded up to whole pixels.
    int Overhang() const { return overhang; }
    // The layout's line: its height as a line edit measures it (the font's
    // height, or the text's box when taller), the distance of the baseline
    // from the layout's top, and the difference of the rounded ascent of the
    // line from the font's own.
    int LineHeight() const { return lineHeight; }
    double Baseline() const { return baseline; }
    int AscentShift() const { return ascentShift; }
    // Draws characters first to last of text at positions x from a layout
    // whose top left is at topLeft.
    void Draw(QPainter& painter, const QPointF& topLeft, const char* text, const double x[kLength + 1], int first,
        int last) const;

private:
    static constexpr int kCharacters = 12;
    static int IndexOf(char c);

    bool prepared = false;
    QRawFont raw;
    uint32_t glyph[kCharacters] = {};
    // A character's advance on its own, and with the character after it
    // (its kerning with that one included).
    double advance[kCharacters] = {};
    double pairAdvance[kCharacters][kCharacters] = {};
    double baseline = 0;
    int lineHeight = 0;
    int ascentShift = 0;
    int overhang = 0;
};
