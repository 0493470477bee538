#include "connect/shell/ErrorMessages.h"

#include <atomic>
#include <cstdio>
#include <string>

const AErrorMessage kErrorMessages[] = {
    { 1, "The program has run out of memory. Please close other applications." },
    { 3, "Couldn't create the main window - exiting." },
    { 4, "Couldn't open the file." },
    { 5, "File has bad format." },
    { 6, "A file used for writing must be opened by only one track." },
    { 7, "File error." },
    { 8, "Couldn't load the user preferences." },
    { 9, "The chosen card could not be opened." },
    { 10, "The drivers could not be opened at the new sample rate." },
    { 11, "Tried to prepare an already prepared file." },
    { 12, "Tried to unprepare a file which was not prepared." },
    { 13, "The system has no Wave devices - exiting." },
    { 14, "Failed to get the Wave device capabilities - exiting." },
    { 15, "Couldn't open the Orvune wave out devices - exiting." },
    { 16, "Couldn't open the Orvune wave in devices - exiting." },
    { 17, "Couldn't lock sufficient audio memory - exiting." },
    { 18, "Couldn't create the file thread - exiting." },
    { 19, "The system has no MIDI devices." },
    { 20, "Failed to get the MIDI device capabilities." },
    { 21, "Couldn't open the Orvune MIDI out device." },
    { 22, "Couldn't open the Orvune MIDI in device." },
    { 23, "Use track 1, 3, 5, or 7 for stereo files." },
    { 24, "File start or end times don't match. Some data may not be transferred to tape completely." },
    { 0, nullptr },
};

namespace {

void PresentOnStandardError(const char* title, const char* message)
{
    std::fprintf(stderr, "%s: %s\n", title, message);
    std::fflush(stderr);
}

// Installed once by the application before anything can fail; atomic only so
// that a test replacing it never races with a report on another thread.
std::atomic<AErrorPresenter> gErrorPresenter { nullptr };

}  // namespace

void SetErrorPresenter(AErrorPresenter presenter)
{
    gErrorPresenter.store(presenter, std::memory_order_release);
}

AErrorPresenter GetErrorPresenter()
{
    return gErrorPresenter.load(std::memory_order_acquire);
}

const char* FindErrorMessage(uint16_t code)
{
    // The end row has code 0, so code 0 never matches a message.
    for (const AErrorMessage* row = kErrorMessages; row->code != 0; ++row) {
        if (row->code == code) {
            return row->message;
        }
    }
    return nullptr;
}

namespace {
void Present(const char* message)
{
    AErrorPresenter presenter = gErrorPresenter.load(std::memory_order_acquire);
    if (presenter == nullptr) {
        presenter = PresentOnStandardError;
    }
    presenter(kErrorTitle, message);
}
}  // namespace

void ReportError(uint16_t code)
{
    if (const char* message = FindErrorMessage(code)) Present(message);
}

void ReportFileError(uint16_t code, const char* path)
{
    ReportFileError(code, path, nullptr);
}

void ReportFileError(uint16_t code, const char* path, const char* hint)
{
    const char* message = FindErrorMessage(code);
    if (message == nullptr) {
        return;
    }
    std::string text = message;
    if (path != nullptr && *path != 0) text += std::string("\n\n") + path;
    if (hint != nullptr && *hint != 0) text += std::string("\n\n") + hint;
    Present(text.c_str());
}

void ReportText(const char* message)
{
    if (message != nullptr && *message != 0) Present(message);
}
