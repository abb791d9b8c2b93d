#include "platform/termination.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace platform {
namespace {

// How long work under way may take to end after a request.
constexpr auto kGrace = std::chrono::seconds(10);
// How often work still under way is interrupted again meanwhile.
constexpr auto kReinterruptAfter = std::chrono::seconds(1);

std::atomic<bool> requested{false};
std::mutex interruptGuard;
std::function<void()> interruptWork;  // guarded by interruptGuard

bool workUnderWay() {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    return static_cast<bool>(interruptWork);
}

// Starts the interruption of the work set by setTerminationInterrupt, if any, on a thread of
// its own that nobody waits for: an interruption that blocks (a cancel sent to a stalled
// server or network) holds up neither the work's end nor the count towards the forced end.
// Whatever the interruption leaves in the thread that runs it (a client library's per-thread
// state) goes with that thread.
void interruptInBackground() {
    std::function<void()> work;
    {
        const std::lock_guard<std::mutex> lock(interruptGuard);
        work = interruptWork;
    }
    if (work) std::thread(std::move(work)).detach();
}

}  // namespace

// The work did not end in time: the process ends on the spot, saying so. Whatever the work
// had not committed is undone by the database, as after a power cut.
void endOnTheSpot() {
    static constexpr char kLine[] =
        "atualiza-produto: the work under way did not end in time after the request to end; "
        "ending now\n";
    std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
    std::fflush(stderr);
    endProcessAtOnce(kForcedEndExitCode);
}

void endWithinGrace() {
    // The first request sets the bound; the watch is one thread, started once, that nobody
    // waits for: the program's normal end takes it with the process.
    static std::once_flag armed;
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    std::call_once(armed, [deadline] {
        try {
            std::thread([deadline] {
                std::this_thread::sleep_until(deadline);
                endOnTheSpot();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the end goes on unbounded, as it would without the watch.
        }
    });
}

void handleTerminationRequest(const std::function<void()>& onRequest) {
    // The grace period counts from the request, whatever the interruption does, and bounds
    // the whole end: after the work, the last commit and the detach may hang as well.
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    endWithinGrace();
    requestTermination();
    interruptInBackground();
    if (onRequest) onRequest();
    // The work normally ends at once: interrupted, or at its next check of the flag. An
    // interruption can miss, though (it came between two database calls, or the client
    // library lost the answer to the call it interrupted, or the cancel itself hangs on a
    // stalled server), and a program told to end must not hang: after the grace period it
    // ends on the spot.
    // Meanwhile the work is interrupted again once a second: a call that began after the
    // last interruption, or whose interruption the client library lost, is ended too.
    auto nextInterruption = std::chrono::steady_clock::now() + kReinterruptAfter;
    while (workUnderWay() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::chrono::steady_clock::now() < nextInterruption) continue;
        interruptInBackground();
        nextInterruption += kReinterruptAfter;
    }
    if (workUnderWay()) endOnTheSpot();
}

bool terminationRequested() { return requested.load(); }

void requestTermination() { requested.store(true); }

void setTerminationInterrupt(std::function<void()> interrupt) {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    interruptWork = std::move(interrupt);
}

}  // namespace platform
