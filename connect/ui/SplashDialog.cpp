#include "connect/ui/SplashDialog.h"

#include "connect/shell/VersionInfo.h"
#include "connect/ui/MessageBox.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <chrono>

namespace {

// Whole seconds of the monotonic clock: a time of day that jumps (a clock
// set back) can neither keep the splash up nor close it early.
int64_t SteadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ASplashDialog::AClock gClock = &SteadySeconds;

// Arial with a cell height of 15 pixels (ascent plus descent), regular.
QFont VersionFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    for (int pixels = 15; pixels > 6; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= 15) break;
    }
    return font;
}

}  // namespace

void ASplashDialog::SetClock(AClock clock)
{
    gClock = clock ? clock : &SteadySeconds;
}

ASplashDialog::ASplashDialog(int16_t seconds, QWidget* parent) : QDialog(parent), seconds(seconds)
{
    // A pop-up with a thin border and no caption.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setContentsMargins(1, 1, 1, 1);
    setFixedSize(kClientWidth + 2, kClientHeight + 2);
    setAttribute(Qt::WA_OpaquePaintEvent);
    pictureLoaded = picture.LoadFromResource(kPictureResource) == 1;
    versionLine = ProgramVersionLine(kApplicationTitle);
}

ASplashDialog::~ASplashDialog()
{
    // The mouse goes back with the window.
    releaseMouse();
}

int ASplashDialog::DoModal()
{
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

QRect ASplashDialog::ClientRect() const
{
    return QRect(1, 1, kClientWidth, kClientHeight);
}

QRect ASplashDialog::VersionRect() const
{
    return QRect(1 + 185, 1 + 10, 90, 20);
}

void ASplashDialog::OnInitDialog()
{
    // Centred on the desktop, the size fixed above (client 320 x 240).
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    // A click anywhere on the screen comes here. The window system grants
    // the pointer only to a mapped window, so the grab waits for the event
    // loop (and the offscreen platform of the tests has no pointer to hold).
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) grabMouse();
        });
    }
    // Without a timer the dialog carries on; it then closes by a click only.
    timerId = startTimer(kTimerMs);
    shownAt = gClock();
}

void ASplashDialog::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!initialised) {
        initialised = true;
        OnInitDialog();
    }
}

void ASplashDialog::hideEvent(QHideEvent* e)
{
    releaseMouse();
    if (timerId) {
        killTimer(timerId);
        timerId = 0;
    }
    QDialog::hideEvent(e);
}

void ASplashDialog::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != timerId) {
        QDialog::timerEvent(e);
        return;
    }
    if (seconds > 0 && gClock() - shownAt >= seconds) done(QDialog::Accepted);
}

void ASplashDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The thin border.
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!pictureLoaded || !picture.Draw(&painter, ClientRect())) return;
    if (versionLine.empty()) return;
    painter.setFont(VersionFont());
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(VersionRect(), Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(versionLine));
}

void ASplashDialog::mousePressEvent(QMouseEvent* e)
{
    e->accept();
}

void ASplashDialog::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) done(QDialog::Accepted);
}

void ASplashDialog::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        done(QDialog::Accepted);
        break;
    case Qt::Key_Escape:
        done(QDialog::Rejected);
        break;
    default:
        e->ignore();
        break;
    }
}

void ShowSplashPicture(int16_t seconds, QWidget* parent)
{
    ASplashDialog splash(seconds, parent);
    splash.DoModal();
}
