// tools/run-sample.sh with no display, the way the README has a user start it from a
// terminal: Ctrl-C (SIGINT to the whole foreground process group, as a terminal sends it), a
// closed terminal (SIGHUP to that group) and a kill of the command (SIGTERM to it alone) each
// end the program, its virtual screen and the command, with exit code 0 and nothing left
// running. The program started in the background by the script has SIGINT ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Bounds that only keep a broken command from hanging the test run; the first start makes
// the sample database.
constexpr seconds kGuard{300};

// Every process given this environment entry, the command's whole tree: the script, the
// program, the virtual screen.
const std::string kMarkName = "ATUALIZA_RUN_SAMPLE_TEST";

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose environment holds `mark`, with their program's path.
std::vector<std::pair<pid_t, std::string>> processesMarked(const std::string& mark) {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = readFile(entry.path() / "environ");
        if (environment.find(kMarkName + "=" + mark + '\0') == std::string::npos) continue;
        std::error_code ignored;
        found.emplace_back(std::stoi(name),
                           std::filesystem::read_symlink(entry.path() / "exe", ignored).string());
    }
    return found;
}

// True once the process takes SIGTERM with a handler of its own: the program listens for
// requests to end from then on.
bool listensForRequests(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    return false;
}

struct Ending {
    const char* name;
    int signal;
    bool toTheGroup;  // as a terminal sends it; otherwise to the command alone, as kill does
};
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class RunSampleTest : public ::testing::TestWithParam<Ending> {
  protected:
    static void SetUpTestSuite() { cache_ = new support::ScratchFolder(); }
    static void TearDownTestSuite() {
        delete cache_;
        cache_ = nullptr;
    }
    static inline support::ScratchFolder* cache_ = nullptr;
    support::ScratchFolder folder_;
};

TEST_P(RunSampleTest, EndsWithNothingLeftRunning) {
    if (geteuid() != 0) GTEST_SKIP() << "tools/run-sample.sh runs as root";
    const std::string mark = folder_.path().string();
    const auto log = folder_.path() / "output";
    const pid_t command = fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
        setpgid(0, 0);  // a foreground job of its own, as a terminal's shell starts it
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
        setenv("XDG_CACHE_HOME", cache_->path().c_str(), 1);
        setenv("ATUALIZA_BUILD_DIR", ATUALIZA_BUILD_DIR, 1);
        setenv(kMarkName.c_str(), mark.c_str(), 1);
        // Built with the sanitizers, the program here runs on a real X screen, whose client
        // libraries keep memory to the end; the program's own leaks are checked elsewhere,
        // and a leak report would change its exit code.
        if (const char* options = std::getenv("ASAN_OPTIONS"))
            setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
        signal(SIGINT, SIG_DFL);
        execl("/bin/bash", "bash", ATUALIZA_SOURCE_DIR "/tools/run-sample.sh",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(command, command);
    const auto waitForCommand = [command](seconds limit) -> std::optional<int> {
        const auto end = Clock::now() + limit;
        do {
            int status = 0;
            if (waitpid(command, &status, WNOHANG) == command) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < end);
        return std::nullopt;
    };

    // Up once the program listens for requests to end.
    bool up = false;
    std::optional<int> early;
    for (const auto end = Clock::now() + kGuard; !up && Clock::now() < end;) {
        for (const auto& [pid, program] : processesMarked(mark))
            if (program.ends_with("/atualiza-produto") && listensForRequests(pid)) up = true;
        if (!up && (early = waitForCommand(seconds(0)))) break;
    }
    if (!up) {
        if (!early) kill(-command, SIGKILL);
        for (const auto& [pid, program] : processesMarked(mark)) kill(pid, SIGKILL);
        if (!early) waitForCommand(seconds(10));
        FAIL() << "the program never came up; the command wrote:\n" << readFile(log);
    }

    kill(GetParam().toTheGroup ? -command : command, GetParam().signal);
    const std::optional<int> status = waitForCommand(kGuard);
    const auto left = processesMarked(mark);
    for (const auto& [pid, program] : left) kill(pid, SIGKILL);
    if (!status) {
        kill(-command, SIGKILL);
        waitForCommand(seconds(10));
    }
    ASSERT_TRUE(status) << "the command did not end; it wrote:\n" << readFile(log);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n"
                                    << readFile(log);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << readFile(log);
    std::string names;
    for (const auto& [pid, program] : left) names += " " + program;
    EXPECT_TRUE(left.empty()) << "left running:" << names;
}

INSTANTIATE_TEST_SUITE_P(Endings, RunSampleTest,
                         ::testing::Values(Ending{"CtrlC", SIGINT, true},
                                           Ending{"ClosedTerminal", SIGHUP, true},
                                           Ending{"Kill", SIGTERM, false}),
                         [](const auto& ending) { return std::string(ending.param.name); });

}  // namespace
