#include "platform/termination.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace platform {
namespace {

// How long work under way may take to end after a request, in tenths of a second.
constexpr int kGraceTicks = 100;

std::atomic<bool> requested{false};
std::mutex interruptGuard;
std::function<void()> interruptWork;  // guarded by interruptGuard

bool workUnderWay() {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    return static_cast<bool>(interruptWork);
}

// Interrupts the work set by setTerminationInterrupt, if any.
void interruptOnce() {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    if (!interruptWork) return;
    // On a thread of its own, which ends with it: whatever the work leaves in the thread that
    // runs it (a client library's per-thread state) goes with that thread, not with the one
    // that took the request, which may live as long as the process.
    std::thread(interruptWork).join();
}

}  // namespace

void handleTerminationRequest(const std::function<void()>& onRequest) {
    requestTermination();
    interruptOnce();
    if (onRequest) onRequest();
    // The work normally ends at once: interrupted, or at its next check of the flag. An
    // interruption can miss, though (it came between two database calls, and the next one
    // waits for a row another user holds for as long as that user pleases, or the client
    // library lost the answer to the call it interrupted), and a program told to end must not
    // hang: after a grace period it ends on the spot. Whatever the work had not committed is
    // undone by the database, as after a power cut.
    for (int tick = 0; tick < kGraceTicks && workUnderWay(); ++tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (workUnderWay()) std::_Exit(0);
}

bool terminationRequested() { return requested.load(); }

void requestTermination() { requested.store(true); }

void setTerminationInterrupt(std::function<void()> interrupt) {
    const std::lock_guard<std::mutex> lock(interruptGuard);
    interruptWork = std::move(interrupt);
}

}  // namespace platform
