// The few operating-system services the program needs, with a POSIX and a Windows side:
// the current folder, the local clock, the program's own file name and the requests to end
// the program that come from outside its window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The process's current working folder, whole. Throws std::runtime_error when it cannot be
// read (for example when the folder was deleted while the program runs).
std::string currentDirectory();

// A file in a folder, joined with this platform's separator. The folder's text is used as
// it stands, so a folder that already ends with a separator gives two in a row.
std::string fileInDirectory(const std::string& directory, const std::string& fileName);

// Today's local date as days since 30 December 1899.
std::int32_t localDate();
// The local time of day in milliseconds since midnight.
std::int32_t localTimeOfDay();

// The full path of the running executable.
std::string executablePath();

// Requests to end the program from outside its window: on POSIX the signals SIGINT, SIGTERM
// and SIGHUP (Ctrl-C, a kill, the terminal or session going away), but not one that was
// ignored when the program started (`nohup` ignores SIGHUP): that stays ignored. From the
// first call on, the others no longer end the process on the spot and no other handler takes
// them: they are held in every thread started afterwards and taken by a watcher thread of
// their own, and one that reaches a thread started earlier is handed to that watcher. Each request
// sets the flag below and calls `onRequest` on the watcher thread, so `onRequest` must only post
// work to the program's own thread. Call once, early, before the database client is used.
void watchTerminationRequests(std::function<void()> onRequest);
// True once a request to end the program has come.
bool terminationRequested();
// Work that a request must interrupt, such as a database call waiting for a row another user
// holds: while set, a request starts it on a thread of its own, after setting the flag and
// before `onRequest`, and again once a second while the work goes on, and never waits for
// it; so it may still run after its work has ended, and must hold what it uses itself. Work still
// set 10 s after the request ends the process on the spot with kForcedEndExitCode and a line on
// standard error: a program told to end never hangs on a wait the interruption missed, nor on an
// interruption that hangs.
void setTerminationInterrupt(std::function<void()> interrupt);
// The exit code of a program that a request to end had to end on the spot.
inline constexpr int kForcedEndExitCode = 3;
// Ends the process on the spot with kForcedEndExitCode and a line on standard error: for work
// that did not end in time after the program was told to end (from outside, as above, or by
// its window being closed). Whatever the work had not committed is undone by the database.
// Standard error is flushed first; then the process goes without running any exit code of its
// own or of a library (on Windows no DLL's detach code runs either): a client library whose
// clean-up waits on a stalled server, or on what a killed thread held, cannot hold it up.
[[noreturn]] void endOnTheSpot();
// Bounds the program's end: to be called as soon as the program is told to end (the window
// closed, the session ending; a request from outside, as above, calls it itself). If the
// process is still there 10 s after the first call, whatever it is doing then (a run that has
// not stopped, the last commit, the detach from a server that no longer answers), it ends on
// the spot as endOnTheSpot() does. Returns at once; later calls change nothing.
void endWithinGrace();
// Records a request as a signal would (for requests that arrive another way).
void requestTermination();

}  // namespace platform
