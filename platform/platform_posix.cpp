#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

// 1 January 1970 counted from 30 December 1899.
constexpr std::int64_t kUnixEpochDay = 25569;

struct LocalClock {
    std::tm fields{};
    long milliseconds = 0;
};

LocalClock readLocalClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    LocalClock clock;
    localtime_r(&now.tv_sec, &clock.fields);
    clock.milliseconds = now.tv_nsec / 1000000;
    return clock;
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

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
    return static_cast<std::int32_t>(days + kUnixEpochDay);
}

std::int32_t localTimeOfDay() {
    const LocalClock clock = readLocalClock();
    return static_cast<std::int32_t>(
        ((clock.fields.tm_hour * 60 + clock.fields.tm_min) * 60 + clock.fields.tm_sec) * 1000 +
        clock.milliseconds);
}

std::string executablePath() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace platform

// ---- Requests to end the program ---------------------------------------------------------

namespace platform {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> requested{false};
std::mutex interruptGuard;
std::function<void()> interruptWork;  // guarded by interruptGuard
std::atomic<bool> watching{false};
pthread_t watcher{};
std::atomic<bool> watcherKnown{false};  // set once `watcher` holds the thread

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminationSignals) sigaddset(&set, signal);
    return set;
}

// How long work under way may take to end after a request, in tenths of a second.
constexpr int kGraceTicks = 100;

bool workUnderWay() {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    return static_cast<bool>(interruptWork);
}

// Interrupts the work set by setTerminationInterrupt, if any; true when there was some.
bool interruptOnce() {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    if (!interruptWork) return false;
    // On a thread of its own, which ends with it: whatever the work leaves in the thread that
    // runs it (a client library's per-thread state) goes with that thread, not with this one
    // that lives as long as the process.
    std::thread(interruptWork).join();
    return true;
}

// Runs in whichever thread did not hold the signal: hands it to the watcher, which holds
// it and takes it with sigwait. pthread_kill is safe in a signal handler.
void forwardToWatcher(int signal) {
    if (watcherKnown.load()) pthread_kill(watcher, signal);
}

}  // namespace

void watchTerminationRequests(std::function<void()> onRequest) {
    if (watching.exchange(true)) return;
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread thread([set, onRequest = std::move(onRequest)] {
        while (true) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            requestTermination();
            interruptOnce();
            if (onRequest) onRequest();
            // The work normally ends at once: interrupted, or at its next check of the flag.
            // An interruption can miss, though (it came between two database calls, and the
            // next one waits for a row another user holds for as long as that user pleases,
            // or the client library lost the answer to the call it interrupted), and a
            // program told to end must not hang: after a grace period it ends on the spot.
            // Whatever the work had not committed is undone by the database, as after a
            // power cut.
            for (int tick = 0; tick < kGraceTicks && workUnderWay(); ++tick)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (workUnderWay()) std::_Exit(0);
        }
    });
    watcher = thread.native_handle();
    watcherKnown.store(true);
    thread.detach();
    struct sigaction action {};
    action.sa_handler = forwardToWatcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
}

bool terminationRequested() { return requested.load(); }

void requestTermination() { requested.store(true); }

void setTerminationInterrupt(std::function<void()> interrupt) {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    interruptWork = std::move(interrupt);
}

}  // namespace platform
