// The whole program as a process of its own, started through the window driver in a folder
// holding Quorvale.GDB, its standard output (the driver's "BOX <title>|<text>" lines) read
// through a pipe. For tests that signal, kill or watch the program from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace support {

class ProgramProcess {
  public:
    // Starts `driver` with `argument` (such as "--press-and-wait") in `folder`.
    ProgramProcess(const std::string& driver, const std::filesystem::path& folder,
                   const std::string& argument);
    // A process still running is killed.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Reads what the program prints until `text` has appeared or `limit` has passed (a hang
    // guard, never a measure); returns everything read so far.
    std::string waitForText(const std::string& text, std::chrono::seconds limit);
    void signal(int number);
    // The wait status once the process has ended (kept, so asking again gives it again), or
    // nothing when it is still running after `limit`.
    std::optional<int> waitForExit(std::chrono::seconds limit);
    const std::string& output() const { return text_; }
    // What the program wrote to standard error so far (read along with its output).
    const std::string& errors() const { return errors_; }

  private:
    bool readSome(int milliseconds);
    bool hasEnded();

    pid_t pid_ = -1;
    int output_ = -1;
    int errorOutput_ = -1;
    std::string text_;
    std::string errors_;
    std::optional<int> status_;
};

}  // namespace support
