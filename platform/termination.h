// What both sides of platform/ share for requests to end the program: the flag, the work a
// request interrupts, and what one request does. Each side only decides where requests come
// from (signals on POSIX, console events on Windows). Internal to platform/.
#pragma once

#include <functional>

namespace platform {

// One request to end the program, on the thread that took it: sets the flag, starts the
// interruption of the work set by setTerminationInterrupt (without waiting for it), calls
// `onRequest`, and ends the process on the spot (kForcedEndExitCode, with a line on standard
// error) if that work is still under way 10 s after the request.
void handleTerminationRequest(const std::function<void()>& onRequest);

}  // namespace platform
