#include "connect/ui/HelpWindow.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

AHelpWindow::AHelpWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("Zeva Connect User Guide"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("guide"));
    browser->setOpenLinks(true);
    browser->setOpenExternalLinks(false);
    browser->setMarkdown(GuideText());
    browser->document()->setDocumentMargin(12);
    layout->addWidget(browser);

    // A page to read beside the main window, never larger than the screen.
    QSize size(620, 640);
    if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        size = size.boundedTo(desk.size() - QSize(16, 48));
        resize(size);
        move(desk.topLeft()
            + QPoint(qMax(0, desk.width() - size.width()) / 2, qMax(0, desk.height() - size.height()) / 2));
    } else {
        resize(size);
    }
}

AHelpWindow::~AHelpWindow() = default;

QString AHelpWindow::GuideText()
{
    QFile guide(QString::fromLatin1(kGuideResource));
    if (!guide.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(guide.readAll());
}

void AHelpWindow::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
