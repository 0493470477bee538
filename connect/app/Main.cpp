// zeva-connect: transfers audio between sound files and the eight tracks of
// a tape machine on the card, in step with the machines' transport.

#include "connect/app/QtErrorPresenter.h"
#include "connect/app/TransferApp.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SystemColours.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Ctrl+C in the terminal, or the session ending, ends the program as File >
// Exit does, so open recordings are finished and the preferences saved. The
// handler only writes a byte; the user-interface thread does the rest.
int gSignalPipe[2] = { -1, -1 };

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
}

void CatchEndSignals()
{
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : { SIGINT, SIGTERM, SIGHUP }) sigaction(s, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    SetProgramStyle();
    InstallQtErrorPresenter();
    ATransferApp app(TheTransferEngine());
    CatchEndSignals();
    if (gSignalPipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
            char bytes[16];
            while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) { }
            app.RequestExit();
        });
    }
    return app.Run();
}
