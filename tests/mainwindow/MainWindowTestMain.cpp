#include "tests/mainwindow/MainWindowTest.h"

#include "connect/shell/ErrorMessages.h"
#include "connect/ui/SoundFileDialog.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ZevaTestCard.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mwtest {
namespace {
std::string gTemp;
unsigned gFileCounter = 0;

void RecordMessage(const char*, const char* message)
{
    Messages().push_back(message ? message : "");
}
}  // namespace

std::vector<std::string>& Messages()
{
    static std::vector<std::string> messages;
    return messages;
}

void ClearMessages()
{
    Messages().clear();
}

std::string Hex(const AMachineMessage& message)
{
    std::string text;
    char byte[4];
    for (int i = 0; i < message.Length(); ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", message.Bytes()[i]);
        text += byte;
    }
    return text;
}

std::vector<int> MessageCodes()
{
    std::vector<int> codes;
    for (const std::string& m : Messages()) {
        int code = -1;
        for (int c = 1; c < 64; ++c) {
            const char* text = FindErrorMessage(uint16_t(c));
            // A message about a file names it after a blank line.
            if (text && m.substr(0, m.find("\n\n")) == text) {
                code = c;
                break;
            }
        }
        codes.push_back(code);
    }
    return codes;
}

std::string TempFolder()
{
    return gTemp;
}

std::string MakeWav(const std::string& name, int channels, int32_t frames, const ATapeTime& start, int32_t rate)
{
    const std::string path = gTemp + "/" + std::to_string(++gFileCounter) + "-" + name;
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(path);
    file->SetBits(16);
    file->SetChannels(int16_t(channels));
    file->SetSampleRate(rate);
    if (file->Open(kOpenForWriting) != 0) {
        ADD_FAILURE() << "could not create " << path;
        return path;
    }
    file->SetStartSample(int32_t(start.ToSamplePosition(rate)));
    std::vector<int16_t> samples(size_t(frames) * size_t(channels));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 37) % 20000 - 10000);
    if (!samples.empty()) file->Write(samples.data(), int32_t(samples.size() * sizeof(int16_t)));
    file->AddFrames(frames);
    EXPECT_EQ(file->Close(), 0) << path;
    return path;
}

int TitlePercent(const QString& title)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+)% \u2013 Zeva Connect$"));
    const QRegularExpressionMatch m = form.match(title);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

void CountToldLosses(zevatest::ARealTimeRun& run, const zevatest::ATestCard& card)
{
    for (const std::string& message : Messages())
        if (message.rfind("The card lost audio", 0) == 0) run.Told(message);
    run.CountCardLost(card);
}

bool UpdateUntil(AMainWindow& form, const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        form.PeriodicUpdate();
        if (condition()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    form.PeriodicUpdate();
    return condition();
}

bool AScriptedForm::AskForFile(int16_t d, const QString& proposed, std::string& path, int16_t& type, int16_t& bits)
{
    asked.emplace_back(d, proposed);
    if (choices.empty()) return false;
    const AChoice choice = choices.front();
    choices.pop_front();
    path = choice.path;
    if (d == kTrackToTape) {
        if (!SoundFileTypeOfPath(path, type)) type = -1;
        return true;
    }
    type = choice.type;
    bits = choice.bits;
    return true;
}

AClickClassScope::AClickClassScope()
{
    RegisterClickClass();
}
AClickClassScope::~AClickClassScope()
{
    UnregisterClickClass();
}

}  // namespace mwtest

// Under ThreadSanitizer: Qt (not built with it) paints and converts large
// images on threads of its own pool, whose hand-over ThreadSanitizer cannot
// see. Set aside: what Qt's own libraries do through the run-time library
// (allocation, copies); the program's code is instrumented, and its own
// threads (file thread, audio callbacks) share no Qt data, so their races
// are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Core.so.6\n";
}

int main(int argc, char** argv)
{
    // Home, registry, sound folder and the card's runtime folder of this run
    // are the test program's own (tests/support/TestEnvironment.h): no test
    // touches the user's settings, and without a test card started no card
    // is found.
    mwtest::gTemp = zevatest::TestRoot() + "/files";
    QDir().mkpath(QString::fromStdString(mwtest::gTemp));
    // Qt's own event dispatcher instead of GLib's: one uninstrumented
    // library fewer under ThreadSanitizer, the same behaviour otherwise.
    setenv("QT_NO_GLIB", "1", 1);

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    SetProgramStyle();
    SetErrorPresenter(mwtest::RecordMessage);
    return RUN_ALL_TESTS();
}
