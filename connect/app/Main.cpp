// zeva-connect: transfers audio between sound files and the eight tracks of
// a tape machine on the card, in step with the machines' transport.

#include "connect/app/TransferApp.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SystemColours.h"

#include <QApplication>

#if ZEVA_HAVE_SPLASH
#include "connect/app/QtErrorPresenter.h"
#endif

#include "connect/app/ErrorMessages.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    SetProgramStyle();
#if ZEVA_HAVE_SPLASH
    InstallQtErrorPresenter();
#else
    SetErrorPresenter([](const char* title, const char* message) { ShowWarningBox(title, message); });
#endif
    ATransferApp app(TheTransferEngine());
    return app.Run();
}
