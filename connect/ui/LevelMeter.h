#pragma once
// The level meter beside each track row and the picture of the splash
// window.
//
// ALevelMeter shows a level in fifteen segments on black: twelve green, two
// yellow and one red, each green and yellow segment drawn as two blocks with
// a one-pixel gap, in a frame that is grey at the top and left and white at
// the bottom and right. It repaints only when the value it shows changes.
//
// ABitmapPicture holds one picture, from the program's own resources or from
// a file, and draws it stretched into a rectangle.
//
// Thread: the user-interface thread only.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>

class QPainter;

class ALevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSegments = 15;

    explicit ALevelMeter(QWidget* parent = nullptr);

    // Takes the place of the parent's control of that identifier (its
    // geometry, identifier and Tab position); the placeholder is destroyed.
    // 1, or 0 when the parent has none.
    int Attach(int controlId, QWidget* parent);

    // Taken only when lowest < highest; otherwise the range stays.
    void SetRange(int16_t lowest, int16_t highest);
    // Clamped to the range; a value other than the one shown is stored and
    // repainted (the paint covers the whole control, nothing is erased).
    void SetValue(int16_t v);
    // Stored only: the meter always paints on black. 1.
    int SetColour(QColor c);

    int16_t Lowest() const { return lowest; }
    int16_t Highest() const { return highest; }
    int16_t Value() const { return value; }
    QColor Colour() const { return colour; }

    // Segments lit by the value shown.
    int LitSegments() const;
    // Width in pixels of one block for an inner (inside the frame) width.
    static int BlockWidth(int innerWidth);
    // Paints the meter into rect of painter as on screen.
    void PaintMeter(QPainter& painter, const QRect& rect) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int16_t lowest = 0;
    int16_t highest = 1;
    int16_t value = 0;
    QColor colour = QColor(0, 0, 0);
};

// The platform bitmap the picture holds: a QImage on the heap, deleted by the
// picture when it owns it.
using HBITMAP = QImage*;

class ABitmapPicture {
public:
    ABitmapPicture() = default;
    // Deletes the picture when it is owned.
    virtual ~ABitmapPicture();
    ABitmapPicture(const ABitmapPicture&) = delete;
    ABitmapPicture& operator=(const ABitmapPicture&) = delete;

    // A bitmap file (BMP, PNG) from disk, kept as owned: 1, or 0 when it
    // cannot be read (the picture held before stays).
    virtual int LoadFromFile(const char* path);
    // The program's bitmap resource of that number, kept as owned: 1 or 0.
    virtual int LoadFromResource(int resourceNumber);
    // Attach for owned 0 or 1: 1; any other flag value: 0 and nothing changes.
    virtual int SetBitmap(HBITMAP bitmap, int ownedFlag);
    virtual bool IsEmpty() const;
    // Gives the picture and its owned flag to the caller and keeps none.
    virtual HBITMAP Detach(int& ownedOut);
    // Stretches the whole picture onto rect: 1 drawn (also when empty, which
    // draws nothing), 0 when the painter cannot draw or the picture is
    // unusable.
    virtual int Draw(QPainter* dc, const QRect& rect);
    // Deletes the previous picture if owned and keeps the new one, owned when
    // the flag is 1.
    virtual void Attach(HBITMAP bitmap, int ownedFlag);

private:
    HBITMAP bitmap = nullptr;
    int16_t owned = 0;
};

// Qt resource path of a bitmap resource number (":/bitmaps/<number>.png").
QString BitmapResourcePath(int resourceNumber);
