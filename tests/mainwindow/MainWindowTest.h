#pragma once
// Helpers of the main window tests: messages shown through ReportError are
// recorded instead of opening a box; a form whose file dialogs are replaced
// by a list of prepared files; small sound files made on disk.

#include "connect/engine/MachineMessages.h"
#include "connect/engine/TransferEngine.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/MainWindow.h"
#include "tests/support/QtTestSupport.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace zevatest {
class ARealTimeRun;
class ATestCard;
}  // namespace zevatest

namespace mwtest {

// Messages shown since the last Clear, in order.
std::vector<std::string>& Messages();
void ClearMessages();
// Codes of the error table whose messages were shown, in order.
std::vector<int> MessageCodes();

// A message to the machines as its bytes in hex ("F0 7F 7F 06 01 F7").
std::string Hex(const AMachineMessage& message);

// A temporary folder of this run.
std::string TempFolder();

// Writes a WAV file of frames sample frames (16-bit, a ramp) starting at
// start on the tape; returns its path.
std::string MakeWav(
    const std::string& name, int channels, int32_t frames, const ATapeTime& start, int32_t rate = 48000);

using zevatest::SaveScreenshot;
using zevatest::WaitFor;

// What the program told of lost frames in one run of a test of exactness
// (tests/support/RealTimeCase.h): the message after a transfer in which the
// card lost audio, and the frames the card counted as lost.
void CountToldLosses(zevatest::ARealTimeRun& run, const zevatest::ATestCard& card);

// The percentage a window title of a transfer carries ("37% – Zeva
// Connect" gives 37), -1 for a title of another form.
int TitlePercent(const QString& title);

// Runs the form's periodic update (and events) until condition holds.
bool UpdateUntil(AMainWindow& form, const std::function<bool()>& condition, int timeoutMs = 10000);

// A form whose file dialogs answer from a list: each ChooseTrackFile takes
// the next prepared answer (a path to play, or a path to record into with
// its type and sample size), or a cancel when the list is empty.
class AScriptedForm : public AMainWindow {
public:
    struct AChoice {
        std::string path;
        int16_t type = kSoundFileWav;
        int16_t bits = 16;
    };
    using AMainWindow::AMainWindow;
    bool AskForFile(
        int16_t direction, const QString& proposed, std::string& path, int16_t& type, int16_t& bits) override;

    std::deque<AChoice> choices;
    // What each call asked for: direction and proposed name.
    std::vector<std::pair<int, QString>> asked;
};

// The Click class is registered for the form tests (the application
// registers it itself in its own tests).
class AClickClassScope {
public:
    AClickClassScope();
    ~AClickClassScope();
};

}  // namespace mwtest
