// zeva-connect: transfers audio between sound files and the eight tracks of
// a tape machine on the card, in step with the machines' transport.

#include "connect/app/QtErrorPresenter.h"
#include "connect/app/TransferApp.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SystemColours.h"

#include "SuiteVersion.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kHelp[] = "Usage: zeva-connect [QT OPTIONS]\n"
                     "  or:  zeva-connect --help | --version\n"
                     "\n"
                     "Moves audio, sample-exact, between WAV/AIFF files and the eight tracks of a tape machine on\n"
                     "the card while it drives and follows the machines' transport over MIDI machine control. The\n"
                     "window needs a desktop (or a virtual one: xvfb-run -a zeva-connect) and a running card: start\n"
                     "the virtual card with `zevacard start` first.\n"
                     "\n"
                     "Options:\n"
                     "  --help       show this text\n"
                     "  --version    show the program's version\n"
                     "Anything else goes to Qt as its own options (for example -platform xcb, -display :1).\n"
                     "\n"
                     "The preferences live in ~/.config/zeva/registry/user.reg ($XDG_CONFIG_HOME/zeva/registry,\n"
                     "or the folder ZEVA_REGISTRY_DIR names), the card's tapes in ~/.local/share/zevacard.\n"
                     "\n"
                     "Exit status: 0 when the program ended as asked, 1 when it could not start (no card, devices\n"
                     "that did not open); --help and --version exit with 0.\n";

// --help and --version are answered before Qt starts, so they need no
// desktop; every other argument is Qt's.
bool AnsweredWithoutWindow(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zeva-connect (%s) %s\n", kSuiteName, kSuiteVersion);
            return true;
        }
    }
    return false;
}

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
    if (AnsweredWithoutWindow(argc, argv)) return 0;
    // On an X display the window's redraws while the tape moves are small
    // (the counter's changed digits, a meter): sent through the connection
    // itself they cost one write each, where a shared-memory image makes
    // every redraw of a region sent before wait for the server to confirm it
    // has read it (a round trip, and a wake-up of Qt's event thread). A
    // setting of the user's own is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    // The desktop entry and icon an installed suite provides (data/).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.orvune.ZevaConnect"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.orvune.ZevaConnect")));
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
