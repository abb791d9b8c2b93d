/*
 * Gives the program, on POSIX systems, the current folder, the executable's path, and the local
 * date and time as a day count and a millisecond count. It also turns SIGINT, SIGTERM and SIGHUP
 * into calls of handleTerminationRequest on one watcher thread. That thread takes signals with
 * sigwait while they are blocked in it, and a handler installed in every other thread re-sends
 * each signal to it.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/termination.h"

namespace platform {
namespace {

// 1 January 1970 counted from 30 December 1899.
constexpr std::int64_t kUnixEpochDay = 25569;

// One reading of the clock, so that a date and a time of day built from it agree.
struct LocalClock {
    std::tm fields{};
    long milliseconds = 0;
};

LocalClock readLocalClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    LocalClock clock;
    localtime_r(&now.tv_sec, &clock.fields);
    // Nanoseconds are truncated to whole milliseconds, so this stays in 0..999.
    clock.milliseconds = now.tv_nsec / 1000000;
    return clock;
}

// Days from 1 January 1970 to the given civil date in the proleptic Gregorian calendar. Example:
// (1970, 1, 2) counts January as month 13 of 1969, giving era 4, yearOfEra 369, dayOfYear 307,
// dayOfEra 135081 and a result of 1.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

// The buffer starts at 256 bytes and doubles each time getcwd reports ERANGE (512, 1024, …) until
// the name fits. Any other error throws.
std::string currentDirectory() {
    std::vector<char> buffer(256);
    while (true) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE)
            throw std::runtime_error(std::string("The current folder cannot be read: ") +
                                     std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
}

std::string fileInDirectory(const std::string& directory, const std::string& fileName) {
    return directory + "/" + fileName;
}

std::int32_t localDate() {
    const LocalClock clock = readLocalClock();
    const std::int64_t days =
        daysFromCivil(clock.fields.tm_year + 1900, static_cast<unsigned>(clock.fields.tm_mon + 1),
                      static_cast<unsigned>(clock.fields.tm_mday));
    // Example: 2 January 1970 gives 1 + 25569 = 25570.
    return static_cast<std::int32_t>(days + kUnixEpochDay);
}

// Example: 14:15:02.250 gives ((14·60+15)·60+2)·1000+250 = 51302250.
std::int32_t localTimeOfDay() {
    const LocalClock clock = readLocalClock();
    return static_cast<std::int32_t>(
        ((clock.fields.tm_hour * 60 + clock.fields.tm_min) * 60 + clock.fields.tm_sec) * 1000 +
        clock.milliseconds);
}

std::string executablePath() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating zero, so the returned length bounds the string. A failure, or
    // an empty link, gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace platform

// ---- Requests to end the program ---------------------------------------------------------

namespace platform {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Makes watchTerminationRequests act only on its first call.
std::atomic<bool> watching{false};
pthread_t watcher{};
std::atomic<bool> watcherKnown{false};  // set once `watcher` holds the thread

// The requests to watch: every termination signal but those ignored when the program
// started (as `nohup` starts it), which stay ignored.
sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminationSignals) {
        struct sigaction current {};
        // A signal whose state cannot be read is still watched.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    return set;
}

// Runs in whichever thread did not hold the signal: hands it to the watcher, which holds
// it and takes it with sigwait. pthread_kill is safe in a signal handler.
void forwardToWatcher(int signal) {
    // Until the watcher's handle is stored, a forwarded signal is dropped.
    if (watcherKnown.load()) pthread_kill(watcher, signal);
}

}  // namespace

void endProcessAtOnce(int exitCode) { std::_Exit(exitCode); }

void watchTerminationRequests(std::function<void()> onRequest) {
    // Later calls return at once and their onRequest is never used.
    if (watching.exchange(true)) return;
    const sigset_t set = terminationSet();
    // Blocked before the thread starts, so the watcher inherits the mask and receives these
    // signals only through sigwait. Threads created later from this one inherit it too.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread thread([set, onRequest = std::move(onRequest)] {
        while (true) {
            int signal = 0;
            // The loop never ends, so each later signal triggers another handleTerminationRequest
            // on this same thread.
            if (sigwait(&set, &signal) != 0) continue;
            handleTerminationRequest(onRequest);
        }
    });
    // The handle is stored before the handler is installed, so the handler finds watcherKnown
    // already set.
    watcher = thread.native_handle();
    watcherKnown.store(true);
    thread.detach();
    struct sigaction action {};
    action.sa_handler = forwardToWatcher;
    sigemptyset(&action.sa_mask);
    // System calls that other threads had under way when a signal was forwarded resume instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    // Only signals in the set get the handler, so signals ignored at start keep SIG_IGN.
    for (int signal : kTerminationSignals)
        if (sigismember(&set, signal) == 1) sigaction(signal, &action, nullptr);
}

}  // namespace platform
