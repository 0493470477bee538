#pragma once
// The splash window and about box: the program's picture (bitmap resource
// 135) with its version line, 320 x 240 pixels in a thin border, centred on
// the desktop. At start-up it closes by itself after its seconds; as the
// about box (seconds 0) it stays until a mouse button is released anywhere
// (it holds the mouse meanwhile) or Enter or Escape is pressed. Neither use
// sets gDialogOpen, so the transport keys keep working.
//
// Thread: the user-interface thread only.

#include "connect/ui/LevelMeter.h"  // ABitmapPicture

#include <QDialog>

#include <cstdint>
#include <string>

// Shows the splash picture modally: seconds 4 at start-up, 0 for the about
// box (closes on a click). Returns when it has closed.
void ShowSplashPicture(int16_t seconds, QWidget* parent);

class ASplashDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPictureResource = 135;
    static constexpr int kClientWidth = 320;
    static constexpr int kClientHeight = 240;
    static constexpr int kTimerMs = 100;

    // seconds: 4 at start-up, 0 (no time-out) for the about box.
    explicit ASplashDialog(int16_t seconds, QWidget* parent = nullptr);
    ~ASplashDialog() override;

    // Shows the dialog modally and returns when it has closed: IDOK, or
    // IDCANCEL after Escape.
    int DoModal();

    // The version line drawn on the picture, empty when it is not drawn.
    const std::string& VersionLine() const { return versionLine; }
    // The client area: where the picture is drawn.
    QRect ClientRect() const;
    // Where the version line is centred, in widget coordinates.
    QRect VersionRect() const;

    // The clock the time-out counts in, whole seconds of a monotonic clock;
    // tests may put their own in its place (nullptr restores it).
    using AClock = int64_t (*)();
    static void SetClock(AClock clock);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnInitDialog();

    int16_t seconds;
    int64_t shownAt = 0;
    int timerId = 0;
    bool initialised = false;
    ABitmapPicture picture;
    bool pictureLoaded = false;
    std::string versionLine;
};
