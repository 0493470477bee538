#include "platform/DebugOutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex& OutputLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const char*)>& Sink()
{
    static std::function<void(const char*)> sink;
    return sink;
}

// One write() per line, so lines from several threads or processes appending
// to the same file do not interleave.
void WriteAll(int fd, const std::string& line)
{
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void OutputDebugStringA(const char* text)
{
    if (text == nullptr) text = "";
    std::lock_guard<std::mutex> guard(OutputLock());
    if (Sink()) {
        Sink()(text);
        return;
    }
    const char* target = std::getenv("ZEVA_DEBUG_OUTPUT");
    if (target == nullptr || *target == '\0') return;
    std::string line(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    if (std::strcmp(target, "1") == 0 || std::strcmp(target, "stderr") == 0) {
        WriteAll(STDERR_FILENO, line);
        return;
    }
    int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    WriteAll(fd, line);
    close(fd);
}

void SetDebugOutputSink(std::function<void(const char*)> sink)
{
    std::lock_guard<std::mutex> guard(OutputLock());
    Sink() = std::move(sink);
}
