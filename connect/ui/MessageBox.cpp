#include "connect/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
int gBeeps = 0;
}

int ShowWarningBox(const char* title, const char* text)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
        return IDOK;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(title ? title : ""), QString::fromUtf8(text ? text : ""),
        QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // A message box has a caption and a close box, nothing to minimise or
    // maximise.
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowCloseButtonHint);
    box.exec();
    return IDOK;
}

void MessageBeep(unsigned)
{
    ++gBeeps;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

int BeepCount()
{
    return gBeeps;
}
