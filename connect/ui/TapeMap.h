#pragma once
// The tape map: a picture of the transfer machine's tape, in a window of its
// own (View > Tape Map, remembered).
//
// Eight lanes, one per track, along the tape: each "To ZEVA" file as a bar
// from its start to its end in the lamp's red, each "From ZEVA" file's
// recorded part in the lamp's green (it grows while the transfer records),
// the transfer range shaded, the locate points as named ticks and the
// current position as a line. The view spans the files and the range with a
// margin on each side (one minute from tape zero when there are none) and is
// kept while everything still fits it well, so a growing recording or a
// moving tape does not redraw the whole map. Times are tape times at the
// sample rate in force, so the map follows the 44.1/48 kHz choice.
//
// A double-click locates the machines to the tape time under the mouse,
// only while the form's transport controls are enabled (the card is there);
// a tooltip on a bar names its file, start and end.
//
// Follow() is run while the window shows (the window runs it from the idle
// pass at most every 40 ms): it reads the form and the engine (no card query, no allocation while nothing changed)
// and asks for a repaint of only what changed: the strips the position line
// left and reached when it moved by a pixel or more, the part a recording
// grew by, the whole map when a file, the range, a locate point, the rate or
// the view changed.
//
// Threads: the user-interface thread only.

#include "connect/files/TapeTime.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

class AMainWindow;
class ASoundFile;

class ATapeMap : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTracks = 8;
    static constexpr int kLocatePoints = 16;

    explicit ATapeMap(AMainWindow& form, QWidget* parent = nullptr);

    // Takes what the form and the engine show now and repaints what changed.
    void Follow();

    // The card sample position shown at x (a widget coordinate), and the x
    // of a position; both over the current view.
    int64_t PositionAt(int x) const;
    int XOf(int64_t position) const;
    // The first and last position of the view.
    int64_t ViewStart() const { return viewStart; }
    int64_t ViewEnd() const { return viewEnd; }
    // The lane of track t, and the bar of its file in it (empty when the
    // track shows none).
    QRect LaneRect(int t) const;
    QRect BarRect(int t) const;
    // The text of the tooltip at a point (empty where there is no bar).
    QString ToolTipAt(const QPoint& at) const;
    // Whether a double-click locates now.
    bool LocatesNow() const;
    // Paint events so far and the rectangle of the last (tests and the
    // idle benchmark: what a pass cost).
    uint64_t Paints() const { return paints; }
    // The tape position the line shows.
    int64_t ShownPosition() const { return shownPosition; }
    // The transfer machine shown (0 for machine 1).
    int16_t Machine() const { return shown.machine; }
    QRect LastPaintRect() const { return lastPaintRect; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // What one lane shows: the track's file as the form holds it.
    struct ABar {
        const ASoundFile* file = nullptr;
        int16_t direction = 0;
        int64_t start = 0;
        int64_t end = 0;  // one past the last sample; start when nothing is on it yet
        bool operator==(const ABar&) const = default;
    };
    struct APoint {
        std::string name;
        ATapeTime time;
        bool operator==(const APoint&) const = default;
    };
    // Everything the picture is drawn from but the position.
    struct AContent {
        int32_t rate = 0;
        int16_t machine = 0;
        ABar bars[kTracks];
        int64_t rangeStart = -1, rangeEnd = -1;  // -1: no range
        APoint points[kLocatePoints];
        bool operator==(const AContent&) const = default;
    };

    void Take(AContent& content, int64_t& position) const;
    // The view the content asks for: its files and range with a margin.
    void WantedView(const AContent& content, int64_t& start, int64_t& end) const;
    bool Fits(const AContent& content) const;
    QRect LineRect(int64_t position) const;
    int Lanes() const;
    void PaintRuler(QPainter& painter, const QRect& dirty) const;
    QString TimeText(int64_t position, bool hundredths) const;

    AMainWindow& form;
    AContent shown;
    AContent scratch;  // what a pass takes, compared with what is shown
    int64_t shownPosition = -1;
    bool taken = false;
    int64_t viewStart = 0, viewEnd = 1;
    uint64_t paints = 0;
    QRect lastPaintRect;
};

// The window the View menu shows the map in. Closing it is the same as
// unticking the menu item: closed() tells the frame.
class ATapeMapWindow : public QWidget {
    Q_OBJECT
public:
    ATapeMapWindow(AMainWindow& form, QWidget* parent);
    ATapeMap* Map() const { return map; }
    // Follows the form while shown, at most every kFollowMs unless now;
    // nothing while hidden.
    static constexpr uint32_t kFollowMs = 40;
    void Follow(bool now = false);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    ATapeMap* map = nullptr;
    int16_t machineShown = -1;
    bool followedOnce = false;
    uint32_t followedAt = 0;
};
