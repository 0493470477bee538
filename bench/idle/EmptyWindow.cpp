// The yardstick of bench/idle/idle-cost.sh: an empty Qt window that wakes at
// the pace Zeva Connect's idle passes run at and does nothing else. It uses
// the same pace maker as the program (a timerfd watched by the event loop,
// read once a tick), so what Zeva Connect costs beyond it is the price of
// its passes, not of being a Qt program that wakes up.
//
//   bench-idle-empty-window MICROSECONDS [WIDTH HEIGHT]
//
// ZEVA_IDLE_COUNTER=file keeps the tick count in that file, mapped into
// memory, as Zeva Connect keeps its pass count, so the script reads both
// the same way. Runs until it is ended by a signal.

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QStatusBar>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

uint64_t* MapCounter()
{
    const char* path = std::getenv("ZEVA_IDLE_COUNTER");
    if (!path || !*path) return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    void* shared = MAP_FAILED;
    if (ftruncate(fd, sizeof(uint64_t)) == 0)
        shared = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return shared == MAP_FAILED ? nullptr : static_cast<uint64_t*>(shared);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const long micros = argc > 1 ? std::atol(argv[1]) : 1600;
    if (micros <= 0 || micros >= 1'000'000) {
        std::fprintf(stderr, "bench-idle-empty-window: a period of 1 to 999999 microseconds\n");
        return 2;
    }
    const int width = argc > 3 ? std::atoi(argv[2]) : 640;
    const int height = argc > 3 ? std::atoi(argv[3]) : 480;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Empty window"));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(width, height);
    window.show();

    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0) {
        std::perror("bench-idle-empty-window: timerfd_create");
        return 1;
    }
    itimerspec pace {};
    pace.it_interval.tv_nsec = pace.it_value.tv_nsec = micros * 1000;
    timerfd_settime(timer, 0, &pace, nullptr);
    uint64_t* counter = MapCounter();
    uint64_t ticks = 0;
    QSocketNotifier notifier(timer, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        uint64_t expirations = 0;
        [[maybe_unused]] ssize_t n = read(timer, &expirations, sizeof expirations);
        ++ticks;
        if (counter) __atomic_store_n(counter, ticks, __ATOMIC_RELAXED);
    });
    return QApplication::exec();
}
