// What both sides of platform/ share for requests to end the program: the flag, the work a
// request interrupts, and what one request does. Each side only decides where requests come
// from (signals on POSIX, console events on Windows). Internal to platform/.
#pragma once

#include <functional>

namespace platform {

// One request to end the program, on the thread that took it: sets the flag, starts the
// interruption of the work set by setTerminationInterrupt (without waiting for it), calls
// `onRequest`, and ends the process on the spot (kForcedEndExitCode, with a line on standard
// error) if that work is still under way 10 s after the request. Whatever comes after the
// work (the last commit, the detach) is bounded by the same 10 s (endWithinGrace).
void handleTerminationRequest(const std::function<void()>& onRequest);

// Ends the process at once with `exitCode`, running no exit code of the program's or of any
// library's (POSIX: _Exit; Windows: TerminateProcess, so that no DLL's detach code runs).
[[noreturn]] void endProcessAtOnce(int exitCode);

}  // namespace platform
