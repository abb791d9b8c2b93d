/*
 * Runs the program as a child process whose standard output and standard error go to two
 * non-blocking pipes that tests read while they wait. readSome moves whatever is ready into text_
 * or errors_, and waitForText and waitForExit call it in short polls until their condition holds
 * or the limit passes. hasEnded only looks at the child, so waitForExit alone collects its status,
 * then sets pid_ to -1 and drains what is left.
 */
#include "program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <utility>

namespace support {

using Clock = std::chrono::steady_clock;

ProgramProcess::ProgramProcess(const std::string& driver, const std::filesystem::path& folder,
                               const std::string& argument) {
    int fds[2], errorFds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    if (pipe(errorFds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(errorFds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        close(errorFds[0]);
        close(errorFds[1]);
        // Exit code 126 marks a folder that could not be entered and 127 a driver that could not
        // be started, so the wait status tells them apart.
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(driver.c_str(), driver.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the write ends closed here, a read gets end-of-file once the child and anything holding
    // its pipes have ended.
    close(fds[1]);
    close(errorFds[1]);
    output_ = fds[0];
    errorOutput_ = errorFds[0];
    // Non-blocking, so readSome's read never blocks on the pipe that poll did not report ready.
    fcntl(output_, F_SETFL, O_NONBLOCK);
    fcntl(errorOutput_, F_SETFL, O_NONBLOCK);
}

ProgramProcess::~ProgramProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(output_);
    close(errorOutput_);
}

bool ProgramProcess::readSome(int milliseconds) {
    pollfd fds[] = {{output_, POLLIN, 0}, {errorOutput_, POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) return false;
    bool read = false;
    for (auto [fd, into] : {std::pair{output_, &text_}, std::pair{errorOutput_, &errors_}}) {
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An empty pipe or one at end-of-file gives nothing and is skipped.
        if (got <= 0) continue;
        into->append(buffer, static_cast<std::size_t>(got));
        read = true;
    }
    return read;
}

bool ProgramProcess::hasEnded() {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    // Looks without reaping, so waitForExit still gets the status.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

std::string ProgramProcess::waitForText(const std::string& text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (text_.find(text) == std::string::npos && Clock::now() < end) {
        // Ends early only when 100 ms passed with nothing read and the child has already ended.
        if (!readSome(100) && hasEnded()) break;
    }
    return text_;
}

void ProgramProcess::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

std::optional<int> ProgramProcess::waitForExit(std::chrono::seconds limit) {
    if (status_) return status_;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            status_ = status;
            // Reads the pipes until nothing is ready, so output written just before the exit is
            // kept.
            while (readSome(0)) {
            }
            return status_;
        }
        if (!readSome(50)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace support
