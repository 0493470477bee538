// Zeva Connect as a person uses it: the program as shipped, on the virtual
// card, on a virtual display (Xvfb), driven only from outside with real
// mouse clicks and key presses (xdotool, through the X test extension).
//
// A file is chosen for To ZEVA through the open dialog, Transfer is pressed
// with Auto Transfer on, and the tape is checked with the card's own tool;
// the tape is recorded back From ZEVA through the save dialog and compared;
// File > Exit ends the program and the preferences file holds what was
// entered. A screenshot of each step goes to <build>/screenshots/person-*.png.
//
// Where to click comes from the program's own layout: the same frame and
// form are built here on the offscreen platform and each control's centre is
// taken relative to the frame, which under Xvfb (no window manager) is the
// program's X window.

#include "connect/engine/TransferEngine.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SoundSamples.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using zevatest::ReadMono16Samples;

namespace {

// Polls condition every 100 ms (each look runs a program) until it holds or
// seconds have passed.
bool WaitSeconds(int seconds, const std::function<bool()>& condition)
{
    return zevatest::WaitUntil(condition, std::chrono::seconds(seconds), std::chrono::milliseconds(100));
}

// Runs a program to its end (30 s at most) with extra environment; its exit
// code, -1 when it did not end in time. Output and errors into out.
int RunProgram(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment, std::string* out = nullptr)
{
    const zevatest::ARunResult run = zevatest::RunMerged(arguments, environment, std::chrono::seconds(30));
    if (out) *out = run.Output();
    return run.exitCode;
}

// Where the program's controls are, relative to its frame window (in the
// window's own units: pixels at scale 1).
struct APlaces {
    QPoint offTrack1, fromTrack1, toTrack1, fromTrack3, autoTransfer, play, stop, transfer, fileMenu, exitItem;
    QPoint transportMenu, verifyItem;
    // The top and bottom of each track's row, halfway to the rows beside it.
    int rowTop[8] = {}, rowBottom[8] = {};
    QSize frame;
};

// A WAV file of one second of a ramp (16 bit, mono) that belongs at
// `seconds` on the tape.
void MakeRamp(const std::string& path, int seconds, int step, int32_t rate = 48000, int lengthSeconds = 1)
{
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(path);
    file->SetBits(16);
    file->SetChannels(1);
    file->SetSampleRate(rate);
    ASSERT_EQ(file->Open(kOpenForWriting), 0);
    file->SetStartSample(int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(rate)));
    std::vector<int16_t> samples(static_cast<size_t>(lengthSeconds) * size_t(rate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * size_t(step)) % 30000 - 15000);
    file->Write(samples.data(), int32_t(samples.size() * sizeof(int16_t)));
    file->AddFrames(int32_t(samples.size()));
    ASSERT_EQ(file->Close(), 0);
}

APlaces PlacesOfTheProgramsControls()
{
    RegisterClickClass();
    APlaces places;
    {
        ATransferEngine engine;  // not opened: the layout needs no card
        AFrameWindow frame(engine);
        auto* form = new AMainWindow(engine, &frame, &frame);
        frame.SetMainForm(form);
        frame.show();
        QApplication::processEvents();
        auto centre = [&](QWidget* w) { return w->mapTo(&frame, w->rect().center()); };
        places.offTrack1 = centre(form->Radio(0, kTrackOff));
        places.fromTrack1 = centre(form->Radio(0, kTrackFromTape));
        places.toTrack1 = centre(form->Radio(0, kTrackToTape));
        places.fromTrack3 = centre(form->Radio(2, kTrackFromTape));
        // The box itself, not the middle of its text.
        QCheckBox* box = form->AutoTransferBox();
        places.autoTransfer = box->mapTo(&frame, QPoint(8, box->height() / 2));
        places.play = centre(form->TransportButton(kModePlay));
        places.stop = centre(form->TransportButton(kModeStop));
        places.transfer = centre(form->TransportButton(kModeTransfer));
        QMenuBar* bar = frame.menuBar();
        QAction* file = bar->actions().value(0);
        places.fileMenu = bar->mapTo(&frame, bar->actionGeometry(file).center());
        QMenu* menu = file->menu();
        menu->ensurePolished();
        menu->adjustSize();
        const QPoint menuAt = bar->mapTo(&frame, bar->actionGeometry(file).bottomLeft() + QPoint(0, 1));
        places.exitItem = menuAt + menu->actionGeometry(frame.ExitAction()).center();
        for (QAction* item : bar->actions()) {
            QMenu* items = item->menu();
            if (items == nullptr || !items->actions().contains(frame.VerifyAction())) continue;
            items->ensurePolished();
            items->adjustSize();
            places.transportMenu = bar->mapTo(&frame, bar->actionGeometry(item).center());
            places.verifyItem = bar->mapTo(&frame, bar->actionGeometry(item).bottomLeft() + QPoint(0, 1))
                + items->actionGeometry(frame.VerifyAction()).center();
        }
        for (int t = 0; t < 8; ++t) {
            const QRect band = form->RowBand(t);
            places.rowTop[t] = form->mapTo(&frame, band.topLeft()).y();
            places.rowBottom[t] = form->mapTo(&frame, band.bottomLeft()).y();
        }
        places.frame = frame.size();
    }
    UnregisterClickClass();
    return places;
}

class Person : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        folder = home.path().toStdString();
        shots = ZEVA_SCREENSHOT_DIR;
        QDir().mkpath(QString::fromStdString(shots));
        // Each tool only has to start (what it answers without a display
        // does not matter).
        for (const std::vector<std::string>& tool :
            { std::vector<std::string> { "Xvfb", "-help" }, { "xdotool", "version" }, { "ffmpeg", "-version" } }) {
            EXPECT_EQ(zevatest::RunProgram(tool).error, "")
                << tool[0] << " is not installed (scripts/deps.sh installs it)";
        }
        ASSERT_FALSE(HasFailure());
        // A display of its own.
        std::string why;
        display = zevatest::StartVirtualDisplay(xvfb, "1280x1024x24", &why);
        ASSERT_FALSE(display.empty()) << why;
    }

    // A person's session for one run of the case: a card of its own (four
    // times real time where the build can feed it), a home of their own,
    // where the program keeps its preferences (no ZEVA_REGISTRY_DIR), and
    // the card of this run. The program of an earlier run is gone.
    void StartRun(int number)
    {
        program.reset();
        if (card) card->Stop();
        shotCount = 0;
        zevatest::ACardOptions options;
        options.threaded = true;
        options.speed = zevatest::CardSpeedForThisBuild(4.0);
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string why;
        ASSERT_TRUE(card->Start(&why)) << why;
        session = folder + "/run-" + std::to_string(number);
        environment = { "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + session + "/home",
            "XDG_CONFIG_HOME=" + session + "/home/.config", "XDG_DATA_HOME=" + session + "/home/.local/share",
            "XDG_RUNTIME_DIR=" + session + "/run", "ZEVACARD_RUNTIME_DIR=" + card->RuntimeDir(), "ZEVA_REGISTRY_DIR" };
        QDir().mkpath(QString::fromStdString(session + "/home"));
        QDir().mkpath(QString::fromStdString(session + "/run"));
        chmod((session + "/run").c_str(), 0700);
    }

    void TearDown() override
    {
        program.reset();  // killed if still running
        if (card) card->Stop();
        xvfb.Signal(SIGTERM);
        xvfb.Wait(std::chrono::seconds(10));
    }

    void OneRun(zevatest::ARealTimeRun& run);
    void KeyboardRun(zevatest::ARealTimeRun& run);

    int Xdotool(const std::vector<std::string>& arguments, std::string* out = nullptr)
    {
        std::vector<std::string> command { "xdotool" };
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProgram(command, environment, out);
    }
    std::vector<std::string> Windows(const std::string& name)
    {
        std::string out;
        Xdotool({ "search", "--onlyvisible", "--name", name }, &out);
        std::vector<std::string> ids;
        std::istringstream lines(out);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) ids.push_back(id);
        return ids;
    }
    // Every visible window's name and geometry, a line each: what a person
    // would see when the window the test waits for is not there.
    std::string ScreenWindows()
    {
        std::string text;
        for (const std::string& id : Windows(".")) {
            std::string name;
            Xdotool({ "getwindowname", id }, &name);
            QRect r;
            Geometry(id, &r);
            while (!name.empty() && name.back() == '\n') name.pop_back();
            text += "  \"" + name + "\" " + std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+"
                + std::to_string(r.x()) + "+" + std::to_string(r.y()) + "\n";
        }
        return text.empty() ? "  (no window)\n" : text;
    }
    // A window's position and size (x, y, width, height); false when gone.
    bool Geometry(const std::string& id, QRect* rect)
    {
        std::string out;
        if (Xdotool({ "getwindowgeometry", "--shell", id }, &out) != 0) return false;
        int x = 0, y = 0, w = 0, h = 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::sscanf(line.c_str(), "X=%d", &x);
            std::sscanf(line.c_str(), "Y=%d", &y);
            std::sscanf(line.c_str(), "WIDTH=%d", &w);
            std::sscanf(line.c_str(), "HEIGHT=%d", &h);
        }
        *rect = QRect(x, y, w, h);
        return w > 0;
    }
    // The first visible window of that name at least that large.
    std::string FindWindow(const std::string& name, int seconds, QRect* where = nullptr, QSize atLeast = QSize(50, 50))
    {
        std::string found;
        WaitSeconds(seconds, [&] {
            for (const std::string& id : Windows(name)) {
                QRect r;
                if (Geometry(id, &r) && r.width() >= atLeast.width() && r.height() >= atLeast.height()) {
                    found = id;
                    if (where) *where = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    void Click(const QPoint& at)
    {
        const QPoint screen = frameRect.topLeft() + at;
        // One connection to the display, so the move, the press and the
        // release arrive in order; the press is held as a person holds it,
        // across several idle passes.
        ASSERT_EQ(Xdotool({ "mousemove", std::to_string(screen.x()), std::to_string(screen.y()), "mousedown", "1",
                      "sleep", "0.06", "mouseup", "1" }),
            0);
    }
    // Clicks the control that opens a file dialog, then types the path into
    // it. A click that reaches the window while it is still busy with the
    // previous dialog's file (a slow machine, the sanitizers) does nothing, as
    // it does for a person, who then clicks again: so does this, twice at most.
    void ChooseInDialog(const QPoint& control, const std::string& dialog, const std::string& path)
    {
        for (int click = 0; click < 3; ++click) {
            Click(control);
            if (!FindWindow(dialog, 10).empty()) break;
        }
        TypeIntoDialog(dialog, path);
    }
    void TypeIntoDialog(const std::string& dialog, const std::string& path)
    {
        QRect r;
        const std::string id = FindWindow(dialog, 30, &r);
        ASSERT_FALSE(id.empty()) << "the " << dialog << " dialog did not open";
        Xdotool({ "windowfocus", "--sync", id });
        // Whatever the name box proposes goes; the path is typed in full.
        ASSERT_EQ(Xdotool({ "key", "--clearmodifiers", "ctrl+a" }), 0);
        ASSERT_EQ(Xdotool({ "type", "--delay", "15", path }), 0);
        Shot(std::string("dialog-") + (dialog == "Open" ? "open" : "save"));
        ASSERT_EQ(Xdotool({ "key", "Return" }), 0);
        ASSERT_TRUE(WaitSeconds(30, [&] { return Windows("^" + dialog + "$").empty(); }))
            << "the " << dialog << " dialog did not close";
    }
    void Shot(const std::string& name)
    {
        const std::string path = shots + "/person-" + std::to_string(++shotCount) + "-" + name + ".png";
        // The window with some of the screen around it (a dialog or menu
        // opens there), never more than the screen.
        const QRect area = frameRect.adjusted(-40, -120, 40, 40) & QRect(0, 0, 1280, 1024);
        const std::string crop = "crop=" + std::to_string(area.width()) + ":" + std::to_string(area.height()) + ":"
            + std::to_string(area.x()) + ":" + std::to_string(area.y());
        RunProgram({ "ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1280x1024", "-i", display,
                       "-frames:v", "1", "-vf", crop, path },
            environment);
    }
    std::string Card(const std::vector<std::string>& arguments)
    {
        std::string out;
        card->Run(arguments, &out);
        return out;
    }
    // Starts the program and waits for its main window (the one at least
    // atLeast large: the splash picture comes first), the splash gone and
    // the form following the card; *frame is the window's id.
    void StartTheProgram(QSize atLeast, std::string* frame)
    {
        program = std::make_unique<zevatest::AProgram>();
        zevatest::ARunOptions connectOptions;
        connectOptions.environment = environment;
        connectOptions.mergeOutput = true;
        ASSERT_TRUE(program->Start({ ZEVA_CONNECT_PATH }, connectOptions)) << program->Wait().error;
        *frame = FindWindow("^Zeva Connect$", 60, &frameRect, atLeast);
        if (frame->empty()) {
            frameRect = QRect(40, 120, 1200, 864);  // the whole screen
            Shot("no-main-window");
        }
        ASSERT_FALSE(frame->empty()) << "the main window did not appear; on the screen:\n"
                                     << ScreenWindows() << "the program " << (program->Running() ? "runs" : "ended")
                                     << " and wrote:\n"
                                     << program->OutputSoFar();
        ASSERT_TRUE(WaitSeconds(30, [&] {
            return Windows("^Zeva Connect$").size() >= 1 && Card({ "messages" }).find("F0") != std::string::npos;
        })) << "the program sent nothing to the machines";
    }
    // The same at scale 1, where the window is laid out as this process lays
    // out the form (the splash picture is 320 x 240).
    void StartTheProgram(const APlaces& places)
    {
        std::string frame;
        StartTheProgram(places.frame - QSize(40, 40), &frame);
        if (HasFatalFailure()) return;
        EXPECT_EQ(frameRect.size(), places.frame) << "the program's window is not laid out as here";
    }
    // The second of tape at 00:00:10.00 on machine 1's track 1 holds these
    // samples.
    void ExpectTheTapeHolds(const std::vector<int16_t>& played, int32_t rate)
    {
        const std::string dumped = session + "/tape.wav";
        std::string out;
        ASSERT_EQ(card->Run({ "dump", dumped, "--machine", "1", "--tracks", "1", "--from", "00:00:10.00", "--frames",
                                std::to_string(rate), "--bits", "16", "--force" },
                      &out),
            0)
            << out;
        EXPECT_EQ(ReadMono16Samples(dumped), played) << "the tape does not hold the file at its place";
    }
    // The program ends after what a person did (how) and exits normally.
    // The half minute is a limit for a hang only: it ends within a second or
    // two.
    void ExpectTheProgramEnds(const std::string& how)
    {
        ASSERT_TRUE(zevatest::WaitUntil([&] { return !program->Running(); }, std::chrono::seconds(30)))
            << how << " did not end the program";
        const zevatest::ARunResult ended = program->Wait();
        EXPECT_EQ(ended.exitCode, 0) << "the program ended with signal " << ended.signal << ": " << ended.out;
    }
    // The card's transport as its status names it ("play", "stop", ...).
    bool CardTransportIs(const std::string& mode)
    {
        return Card({ "status" }).find("Transport:   " + mode) != std::string::npos;
    }
    // Clicks a transport button of the stopped machines. A click that
    // reaches the window while it is still busy (a slow machine) may do
    // nothing, as it may for a person, who clicks again when the machines
    // have not moved after a few seconds: so does this, twice at most.
    void ClickToMoveTheMachines(const QPoint& button)
    {
        for (int click = 0; click < 3; ++click) {
            Click(button);
            if (WaitSeconds(10, [&] { return !CardTransportIs("stop"); })) return;
        }
    }
    // The card ran a transfer and came back to Stop. The transfer itself is
    // over in a quarter of a second on the fast card, which a look at its
    // status can miss on a busy machine; the pre-roll before it lasts
    // seconds. So a tape seen before the transfer out point the program set
    // and then at Stop past it has rolled through the transfer too (what
    // reached the tape or the file is checked after this).
    void WaitForTheTransfer(const char* what)
    {
        bool transferred = false, beforeTheOutPoint = false;
        ASSERT_TRUE(WaitSeconds(120,
            [&] {
                const nlohmann::json status = nlohmann::json::parse(Card({ "status", "--json" }), nullptr, false);
                if (!status.is_object()) return false;
                const std::string transport = status.value("transportName", "");
                const int64_t position = status.value("position", int64_t(-1));
                const int64_t out = status.value("transferOut", int64_t(0));
                if (transport == "transfer") transferred = true;
                if (out > 0 && position >= 0 && position < out) beforeTheOutPoint = true;
                const bool rolledThrough = beforeTheOutPoint && out > 0 && position >= out;
                return transport == "stop" && (transferred || rolledThrough);
            }))
            << what << ": the machines did not transfer and stop\n"
            << Card({ "status" }) << Card({ "messages" });
    }

    // Keys as a person types them, into the window that has the keyboard,
    // a little apart so the program's idle passes run between them.
    void Keys(const std::vector<std::string>& keys)
    {
        std::vector<std::string> arguments { "key", "--delay", "120" };
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        ASSERT_EQ(Xdotool(arguments), 0);
    }
    void Repeat(const std::string& key, int times) { Keys(std::vector<std::string>(size_t(times), key)); }
    void Focus(const std::string& window) { Xdotool({ "windowfocus", "--sync", window }); }
    std::string Preferences() const
    {
        std::ifstream in(session + "/home/.config/zeva/registry/user.reg");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QTemporaryDir home { QDir::tempPath() + QStringLiteral("/zeva-person-XXXXXX") };
    std::string folder, session, shots, display;
    std::unique_ptr<zevatest::ATestCard> card;
    std::vector<std::string> environment;
    zevatest::AProgram xvfb;
    std::unique_ptr<zevatest::AProgram> program;
    QRect frameRect;
    int shotCount = 0;
};

TEST_F(Person, ChoosesAFileTransfersItRecordsItBackAndQuits)
{
    // The tape and the recording are compared sample by sample: a run in
    // which the card lost frames (the program then says so in a message
    // box) runs again (tests/support/RealTimeCase.h).
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) { OneRun(run); });
}

void Person::OneRun(zevatest::ARealTimeRun& run)
{
    StartRun(run.Number());
    if (run.FatalFailure()) return;
    const APlaces places = PlacesOfTheProgramsControls();

    // One second of a ramp that belongs at 00:00:10.00 on the tape.
    const int32_t rate = 48000;
    const std::string source = session + "/take.wav";
    MakeRamp(source, 10, 97, rate);
    if (HasFatalFailure()) return;
    const std::vector<int16_t> played = ReadMono16Samples(source);

    StartTheProgram(places);
    if (HasFatalFailure()) return;
    Shot("started");

    // To ZEVA on track 1: the open dialog, the file typed in.
    ChooseInDialog(places.toTrack1, "Open", source);
    Shot("file-chosen");
    // Auto Transfer on, then Transfer: the program locates 8 s early,
    // transfers the file's range and stops 8 s after it.
    Click(places.autoTransfer);
    ClickToMoveTheMachines(places.transfer);
    WaitForTheTransfer("To ZEVA");
    run.CountCardLost(*card);
    if (!run.Clean()) return;  // the program's message about it stands in the way
    Shot("played");

    ExpectTheTapeHolds(played, rate);
    if (HasFatalFailure()) return;

    // From ZEVA on track 1 into a new file through the save dialog, then
    // Transfer over the same range.
    Click(places.offTrack1);
    const std::string recorded = session + "/back.wav";
    ChooseInDialog(places.fromTrack1, "Save As", recorded);
    ClickToMoveTheMachines(places.transfer);
    WaitForTheTransfer("From ZEVA");
    run.CountCardLost(*card);
    if (!run.Clean()) return;
    Shot("recorded");

    // File > Exit.
    Click(places.fileMenu);
    // A person looks at the open menu before choosing Exit (the menu is
    // not an X window of its own name that could be waited for).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot("file-menu");
    Click(places.exitItem);
    ExpectTheProgramEnds("File > Exit");
    if (HasFatalFailure()) return;

    int32_t recordedStart = 0;
    const std::vector<int16_t> back = ReadMono16Samples(recorded, &recordedStart);
    EXPECT_EQ(recordedStart, int32_t(ATapeTime(0, 0, 10, 0).ToSamplePosition(rate)));
    EXPECT_EQ(back, played) << "the recording is not the file that was played";

    const std::string text = Preferences();
    ASSERT_FALSE(text.empty()) << "no preferences file";
    for (const std::string& line : { std::string("\"Auto Transfer\"=dword:00000001"),
             std::string("\"Start Time\"=sz:\"00:00:10.00\""), std::string("\"End Time\"=sz:\"00:00:11.00\""),
             "\"Track Filename0\"=sz:\"" + recorded + "\"", std::string("\"Track Status0\"=dword:00000001") }) {
        EXPECT_NE(text.find(line), std::string::npos) << "the preferences lack " << line << "\n" << text;
    }
}

// The crash a person met: Auto Transfer on, a 30 s file To ZEVA on track 1,
// the tape at 00:00:05.00, Play, Stop, then track 1 Off. The program goes on
// (and ends normally through File > Exit).
TEST_F(Person, SetsAToZevaTrackOffAfterPlayAndTheProgramGoesOn)
{
    const APlaces places = PlacesOfTheProgramsControls();
    StartRun(1);
    if (HasFatalFailure()) return;
    const int32_t rate = 48000;
    const std::string source = folder + "/thirty.wav";
    MakeRamp(source, 0, 61, rate, 30);
    if (HasFatalFailure()) return;
    StartTheProgram(places);
    if (HasFatalFailure()) return;

    Click(places.autoTransfer);
    ChooseInDialog(places.toTrack1, "Open", source);
    std::string out;
    ASSERT_EQ(card->Run({ "locate", "00:00:05.00" }, &out), 0) << out;
    ASSERT_TRUE(WaitSeconds(30, [&] { return CardTransportIs("stop"); })) << Card({ "status" });
    // The program follows the locate's end before the next click.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    ClickToMoveTheMachines(places.play);
    ASSERT_TRUE(WaitSeconds(30, [&] { return CardTransportIs("play"); })) << "Play did not reach the machines";
    // Two seconds of tape at the card's speed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot("off-after-play-playing");
    Click(places.stop);
    ASSERT_TRUE(WaitSeconds(30, [&] { return CardTransportIs("stop"); })) << "Stop did not reach the machines";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Click(places.offTrack1);
    // The program has had many idle passes over the track's change.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!program->Running()) {
        const zevatest::ARunResult ended = program->Wait();
        FAIL() << "the program ended with signal " << ended.signal << " when track 1 was set Off: " << ended.out;
    }
    Shot("off-after-play-track-off");

    Click(places.fileMenu);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Click(places.exitItem);
    ExpectTheProgramEnds("File > Exit");
}

// Closed while an Auto Transfer records, by File > Exit or by a signal in
// the terminal: the program stops the machines, finishes the recording with
// what it holds, writes the report and the sidecar, saying that it was
// closed, and ends with 0.
TEST_F(Person, ClosedDuringATransferItStopsTheTapeFinishesTheFilesAndWritesTheReport)
{
    const APlaces places = PlacesOfTheProgramsControls();
    const int32_t rate = 48000;
    const int32_t at = int32_t(ATapeTime(0, 0, 10, 0).ToSamplePosition(rate));
    // 12 s of a ramp at 00:00:10.00: played onto track 1, and on tape track
    // 3 to be recorded from.
    const std::string source = folder + "/take.wav";
    std::vector<int16_t> samples(static_cast<size_t>(12 * rate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 97) % 30000 - 15000);
    {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(source);
        file->SetBits(16);
        file->SetChannels(1);
        file->SetSampleRate(rate);
        ASSERT_EQ(file->Open(kOpenForWriting), 0);
        file->SetStartSample(at);
        file->Write(samples.data(), int32_t(samples.size() * sizeof(int16_t)));
        file->AddFrames(int32_t(samples.size()));
        ASSERT_EQ(file->Close(), 0);
    }

    int number = 0;
    for (const std::string way : { "exit", "SIGINT", "SIGTERM" }) {
        SCOPED_TRACE(way);
        // The recording is compared with the tape: a run in which the card
        // told a loss runs again, on a card and in a session of its own.
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
            [&] {
                StartRun(++number);
                if (run.FatalFailure()) return;
                ASSERT_EQ(
                    card->Run({ "load", source, "--machine", "1", "--track", "3", "--sample", std::to_string(at) }), 0);
                StartTheProgram(places);
                if (run.FatalFailure()) return;
                const std::string takes = session + "/takes";
                QDir().mkpath(QString::fromStdString(takes));

                ChooseInDialog(places.toTrack1, "Open", source);
                if (run.FatalFailure()) return;
                // A person looks at the row before the next click.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const std::string recorded = takes + "/back.wav";
                ChooseInDialog(places.fromTrack3, "Save As", recorded);
                if (run.FatalFailure()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                Click(places.autoTransfer);
                ClickToMoveTheMachines(places.transfer);
                ASSERT_TRUE(WaitSeconds(120,
                    [&] {
                        const std::string status = Card({ "status", "--json" });
                        const auto p = status.find("\"position\": ");
                        return status.find("\"transportName\": \"transfer\"") != std::string::npos
                            && p != std::string::npos && std::stoll(status.substr(p + 12)) > at + 3 * rate;
                    }))
                    << "the transfer did not get under way\n"
                    << Card({ "status" });
                Shot("closing-" + way);
                if (way == "exit") {
                    Click(places.fileMenu);
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    Click(places.exitItem);
                } else {
                    program->Signal(way == "SIGINT" ? SIGINT : SIGTERM);
                }
                ExpectTheProgramEnds(way == "exit" ? "File > Exit" : way);
                if (HasFatalFailure()) return;

                // The machines stopped.
                const std::string status = Card({ "status", "--json" });
                EXPECT_NE(status.find("\"transportName\": \"stop\""), std::string::npos) << status;
                EXPECT_NE(status.find("\"recording\": false"), std::string::npos) << status;

                // The recording is whole and holds the tape from the start of the range.
                std::string info;
                RunProgram({ ZEVA_FILEINFO_PATH, "--repair", recorded }, environment, &info);
                EXPECT_NE(info.find("nothing to repair: the file is complete"), std::string::npos) << info;
                int32_t recordedStart = 0;
                const std::vector<int16_t> back = ReadMono16Samples(recorded, &recordedStart);
                EXPECT_EQ(recordedStart, at);
                ASSERT_GT(back.size(), size_t(2 * rate));
                ASSERT_LT(back.size(), samples.size());
                EXPECT_TRUE(std::equal(back.begin(), back.end(), samples.begin())) << "the recording is not the tape's";

                // The report beside it says the program was closed; the sidecar
                // checks.
                std::string report;
                for (const QString& name : QDir(QString::fromStdString(takes))
                                               .entryList({ QStringLiteral("Zeva Transfer *.txt") }, QDir::Files)) {
                    std::ifstream in(takes + "/" + name.toStdString());
                    std::stringstream text;
                    text << in.rdbuf();
                    report = text.str();
                }
                EXPECT_EQ(
                    report.rfind("TRANSFER FAILED\n  * Zeva Connect was closed during the transfer, at 00:00:", 0), 0u)
                    << report;
                zevatest::ARunOptions check;
                check.workingDir = takes;
                const zevatest::ARunResult sum = zevatest::RunProgram({ "sha256sum", "-c", "back.wav.sha256" }, check);
                EXPECT_EQ(sum.exitCode, 0) << sum.Output();
            }();
            if (card) run.CountCardLost(*card);
        });
    }
}

// The same person on a screen of 1280 x 1024 at scale factor 2, with no
// mouse for the window: the guide with F1, the option that lets Tab out of
// the time fields from the Edit menu, a file played To ZEVA and an Auto
// Transfer with Tab and Enter, then a file dropped onto a row from another
// program's drag (as from a file manager), and Ctrl+Q.
// "Verify after Transfer" with the file deleted while it played: the
// verify cannot read it back and says so in a message box. The machines stop
// at the end of the post-roll all the same, with the box still up (the
// program's idle passes wait for the box; the Stop does not), and the program
// goes on once the box is closed.
TEST_F(Person, AVerifyThatCannotCompleteStopsTheMachinesWhileItsMessageIsUp)
{
    StartRun(1);
    if (HasFatalFailure()) return;
    const APlaces places = PlacesOfTheProgramsControls();
    const int32_t rate = 48000;
    // Three seconds of a ramp at 00:00:10.00: the post-roll ends after
    // 00:00:21.00.
    const std::string source = session + "/take.wav";
    MakeRamp(source, 10, 97, rate, 3);
    if (HasFatalFailure()) return;
    const int64_t postRollEnd = int64_t(ATapeTime(0, 0, 21, 0).ToSamplePosition(rate));

    StartTheProgram(places);
    if (HasFatalFailure()) return;
    Click(places.transportMenu);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot("transport-menu");
    Click(places.verifyItem);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Click(places.toTrack1);
    TypeIntoDialog("Open", source);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Click(places.autoTransfer);
    ClickToMoveTheMachines(places.transfer);
    ASSERT_TRUE(WaitSeconds(60, [&] { return CardTransportIs("transfer"); })) << "the machines did not transfer\n"
                                                                              << Card({ "status" });
    ASSERT_EQ(::unlink(source.c_str()), 0);

    // The box comes up while the machines roll on past the end.
    const auto boxUp = [&] { return Windows("^Zeva Connect$").size() >= 2; };
    ASSERT_TRUE(WaitSeconds(60, boxUp)) << "no message about the verify\n" << Card({ "status" });
    Shot("verify-message");
    const auto position = [&] {
        const std::string status = Card({ "status", "--json" });
        const auto p = status.find("\"position\": ");
        return p == std::string::npos ? int64_t(-1) : std::stoll(status.substr(p + 12));
    };
    ASSERT_TRUE(WaitSeconds(60, [&] { return CardTransportIs("stop"); }))
        << "the machines roll on while the message is up\n"
        << Card({ "status" });
    EXPECT_TRUE(boxUp()) << "the machines stopped only once the message was closed";
    EXPECT_GT(position(), postRollEnd) << "stopped before the end of the post-roll";

    // The box closed, the program follows the card again: Play reaches the
    // machines and stays (the transfer's sequence is over).
    Focus(Windows("^Zeva Connect$").back());
    Keys({ "Return" });
    ASSERT_TRUE(WaitSeconds(30, [&] { return !boxUp(); })) << "the message did not close";
    ClickToMoveTheMachines(places.play);
    ASSERT_TRUE(WaitSeconds(30, [&] { return CardTransportIs("play"); })) << "Play did not reach the machines";
    Click(places.stop);
    ASSERT_TRUE(WaitSeconds(30, [&] { return CardTransportIs("stop"); })) << "Stop did not reach the machines";
    ASSERT_TRUE(program->Running()) << program->Wait().Output();
}

TEST_F(Person, AtScaleTwoTheKeyboardDrivesTheWindowAndAFileIsDroppedOntoARow)
{
    // The tape is compared sample by sample: a run in which the card lost
    // frames runs again (tests/support/RealTimeCase.h).
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) { KeyboardRun(run); });
}

void Person::KeyboardRun(zevatest::ARealTimeRun& run)
{
    StartRun(run.Number());
    if (run.FatalFailure()) return;
    const APlaces places = PlacesOfTheProgramsControls();
    constexpr int kScale = 2;
    const int32_t rate = 48000;
    const std::string source = session + "/keys.wav";
    MakeRamp(source, 10, 89, rate);
    const std::string dropped = session + "/dropped.wav";
    MakeRamp(dropped, 10, 61, rate);
    const std::vector<int16_t> played = ReadMono16Samples(source);

    environment.push_back("QT_SCALE_FACTOR=2");
    // Larger than the splash picture (640 x 480 at this scale).
    std::string frame;
    StartTheProgram(QSize(700, 500), &frame);
    if (HasFatalFailure()) return;
    const QRect screen(0, 0, 1280, 1024);
    EXPECT_TRUE(screen.contains(frameRect))
        << "the window (" << frameRect.x() << ", " << frameRect.y() << ", " << frameRect.width() << " x "
        << frameRect.height() << ") does not fit the screen";
    Shot("scale2-started");

    // F1: the guide, beside the window; Escape closes it.
    Focus(frame);
    Keys({ "F1" });
    const std::string guide = FindWindow("^Zeva Connect User Guide$", 30);
    ASSERT_FALSE(guide.empty()) << "F1 did not open the user guide";
    QRect guideRect;
    ASSERT_TRUE(Geometry(guide, &guideRect));
    EXPECT_TRUE(screen.contains(guideRect)) << "the guide does not fit the screen";
    Shot("scale2-guide");
    Focus(guide);
    Keys({ "Escape" });
    ASSERT_TRUE(WaitSeconds(30, [&] { return Windows("^Zeva Connect User Guide$").empty(); }))
        << "Escape did not close the guide";

    // Edit > Tab Leaves Time Fields, by its letters.
    Focus(frame);
    Keys({ "alt+e" });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot("scale2-edit-menu");
    Keys({ "l" });

    // The focus starts on track 1's Off; two Tabs reach its To ZEVA, Enter
    // asks for the file.
    Repeat("Tab", 2);
    Shot("scale2-to-zeva-focused");
    Keys({ "Return" });
    TypeIntoDialog("Open", source);
    Focus(frame);
    // Back from To ZEVA, round the end of the order: Off, then Locate 0,
    // Edit, the locate time's arrow, its four parts, Locate, the list,
    // Rehearse and Auto Transfer.
    Repeat("shift+Tab", 13);
    Shot("scale2-auto-transfer-focused");
    Keys({ "Return" });
    // Further back, through the range (its fields open now): End's arrow,
    // End's four parts, Start's arrow, Start's four parts, Transfer.
    Repeat("shift+Tab", 11);
    Shot("scale2-transfer-focused");
    Keys({ "Return" });
    WaitForTheTransfer("To ZEVA by the keyboard");
    run.CountCardLost(*card);
    if (!run.Clean()) return;  // the program's message about it stands in the way
    Shot("scale2-played");
    ExpectTheTapeHolds(played, rate);
    if (HasFatalFailure()) return;

    // A file dragged from another program onto track 3's row, where the
    // row's middle is on the screen now.
    const int rowMiddle = frameRect.y() + kScale * (places.rowTop[2] + places.rowBottom[2]) / 2;
    const int sourceY = frameRect.top() >= 70 ? 2 : frameRect.bottom() + 6;
    ASSERT_LE(sourceY + 60, 1024) << "no room beside the window for the drag source";
    zevatest::AProgram dragSource;
    zevatest::ARunOptions sourceOptions;
    sourceOptions.environment = { "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR",
        "HOME=" + session + "/home", "XDG_RUNTIME_DIR=" + session + "/run" };
    ASSERT_TRUE(dragSource.Start({ ZEVA_DRAG_SOURCE_PATH, dropped, "40", std::to_string(sourceY) }, sourceOptions))
        << dragSource.Wait().error;
    QRect sourceRect;
    ASSERT_FALSE(FindWindow("^Zeva drag source$", 30, &sourceRect, QSize(100, 20)).empty())
        << "the drag source did not appear";
    const QPoint from = sourceRect.center();
    const QPoint to(frameRect.x() + frameRect.width() / 2, rowMiddle);
    std::vector<std::string> drag { "mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1",
        "sleep", "0.3" };
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = from + (to - from) * step / 10;
        drag.insert(drag.end(), { "mousemove", std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.1" });
    }
    drag.insert(drag.end(), { "sleep", "0.4" });
    ASSERT_EQ(Xdotool(drag), 0);
    Shot("scale2-dragging");
    ASSERT_EQ(Xdotool({ "mouseup", "1" }), 0);
    const zevatest::ARunResult sourceRun = dragSource.Wait(std::chrono::seconds(30));
    EXPECT_EQ(sourceRun.out, "copy\n") << "the drop was not taken as a copy: " << sourceRun.Output();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dropped))) << "the dropped file was taken away";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot("scale2-dropped");

    // Ctrl+Q ends the program; the preferences hold what was done.
    Focus(frame);
    Keys({ "ctrl+q" });
    ExpectTheProgramEnds("Ctrl+Q");
    if (HasFatalFailure()) return;
    const std::string text = Preferences();
    for (const std::string& line :
        { std::string("\"Tab Leaves Time Fields\"=dword:00000001"), std::string("\"Auto Transfer\"=dword:00000001"),
            "\"Track Filename0\"=sz:\"" + source + "\"", std::string("\"Track Status0\"=dword:00000002"),
            "\"Track Filename2\"=sz:\"" + dropped + "\"", std::string("\"Track Status2\"=dword:00000002") }) {
        EXPECT_NE(text.find(line), std::string::npos) << "the preferences lack " << line << "\n" << text;
    }
}

// The tape map as a person meets it: View > Tape Map from the keys opens
// it; a double-click on it locates the machines there (read back from the
// card); Ctrl+Q ends the program, and the next start opens the map again.
TEST_F(Person, OpensTheTapeMapLocatesWithADoubleClickAndFindsItOpenAtTheNextStart)
{
    const APlaces places = PlacesOfTheProgramsControls();
    StartRun(1);
    if (HasFatalFailure()) return;
    StartTheProgram(places);
    if (HasFatalFailure()) return;
    const std::string frame = FindWindow("^Zeva Connect$", 10, nullptr, places.frame - QSize(40, 40));
    ASSERT_FALSE(frame.empty());
    Focus(frame);
    Keys({ "alt+v", "m" });
    QRect mapRect;
    ASSERT_FALSE(FindWindow("^Tape Map", 30, &mapRect, QSize(300, 150)).empty()) << "View > Tape Map opened nothing";

    // Nothing loaded: the map spans the first minute of tape; its middle is
    // half a minute in.
    auto tapeSample = [&] {
        const std::string status = Card({ "status" });
        const auto at = status.find("(sample ");
        return at == std::string::npos ? int64_t(-1) : std::atoll(status.c_str() + at + 8);
    };
    const int64_t before = tapeSample();
    const QPoint middle = mapRect.center();
    ASSERT_EQ(Xdotool({ "mousemove", std::to_string(middle.x()), std::to_string(middle.y()), "click", "--repeat", "2",
                  "--delay", "80", "1" }),
        0);
    const int64_t zero = 5760000, rate = 48000;
    ASSERT_TRUE(WaitSeconds(60,
        [&] {
            const int64_t now = tapeSample();
            return CardTransportIs("stop") && now > zero + 20 * rate && now < zero + 40 * rate;
        }))
        << "the double-click did not locate the machines half a minute in; from sample " << before << "\n"
        << Card({ "status" });

    Focus(frame);
    Keys({ "ctrl+q" });
    ASSERT_TRUE(zevatest::WaitUntil([&] { return !program->Running(); }, std::chrono::seconds(30)))
        << "Ctrl+Q did not end the program";
    EXPECT_NE(Preferences().find("\"Tape Map\"=dword:00000001"), std::string::npos) << Preferences();

    StartTheProgram(places);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(FindWindow("^Tape Map", 30, nullptr, QSize(300, 150)).empty())
        << "the tape map was not open again at the next start";
    Focus(FindWindow("^Zeva Connect$", 10, nullptr, places.frame - QSize(40, 40)));
    Keys({ "ctrl+q" });
    ASSERT_TRUE(zevatest::WaitUntil([&] { return !program->Running(); }, std::chrono::seconds(30)))
        << "Ctrl+Q did not end the program the second time";
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // This process only lays the form out; the program runs on Xvfb.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    SetProgramStyle();
    return RUN_ALL_TESTS();
}
