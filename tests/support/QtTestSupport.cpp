#include "tests/support/QtTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace zevatest {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

void SaveScreenshot(QWidget* widget, const QString& name, bool framed)
{
    QDir().mkpath(QStringLiteral(ZEVA_SCREENSHOT_DIR));
    const QPixmap client = widget->grab();
    QPixmap out = client;
    if (framed && widget->isWindow()) {
        // A plain title bar and border, so the picture reads as a window on
        // a desktop: minimise and maximise only where the window has them.
        QString buttons;
        const Qt::WindowFlags flags = widget->windowFlags();
        if (flags & Qt::WindowMinimizeButtonHint) buttons += QStringLiteral("\u2013  ");
        if (flags & Qt::WindowMaximizeButtonHint) buttons += QStringLiteral("\u25a1  ");
        buttons += QStringLiteral("\u2715 ");
        const int border = 1, title = 24, buttonsWidth = buttons.size() > 2 ? 60 : 20;
        out = QPixmap(client.width() + 2 * border, client.height() + title + 2 * border);
        out.fill(QColor(60, 64, 72));
        QPainter painter(&out);
        painter.fillRect(QRect(border, border, client.width(), title), QColor(52, 101, 164));
        QFont font = widget->font();
        font.setBold(true);
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(border + 8, border, client.width() - buttonsWidth - 20, title),
            Qt::AlignVCenter | Qt::AlignLeft, widget->windowTitle());
        painter.drawText(QRect(border + client.width() - buttonsWidth - 4, border, buttonsWidth, title),
            Qt::AlignVCenter | Qt::AlignRight, buttons);
        painter.drawPixmap(border, border + title, client);
        painter.end();
    }
    out.save(QStringLiteral(ZEVA_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

void WindowKey(QWindow* window, int key, Qt::KeyboardModifiers modifiers)
{
    QString text;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        text = QStringLiteral("\t");
    else if (key == Qt::Key_Space)
        text = QStringLiteral(" ");
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        text = QStringLiteral("\r");
    else if (key == Qt::Key_Escape)
        text = QStringLiteral("\x1b");
    else if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(modifiers & Qt::ControlModifier))
        text = QString(QChar('0' + (key - Qt::Key_0)));
    qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
    QApplication::processEvents();
}

void WindowText(QWindow* window, const QString& text)
{
    for (const QChar c : text) {
        // The key a keyboard has for the character (a capital with Shift);
        // other characters come as text alone, as an input method gives them.
        int key = Qt::Key_unknown;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        if (c.isLetter() && c.unicode() < 0x80) {
            key = Qt::Key_A + (c.toUpper().unicode() - 'A');
            if (c.isUpper()) modifiers = Qt::ShiftModifier;
        } else if (c.isDigit() && c.unicode() < 0x80) {
            key = Qt::Key_0 + (c.unicode() - '0');
        } else if (c == QLatin1Char(' ')) {
            key = Qt::Key_Space;
        }
        qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, QString(c));
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, QString(c));
    }
    QApplication::processEvents();
}

}  // namespace zevatest
