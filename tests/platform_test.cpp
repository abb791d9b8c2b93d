// The operating-system services the rebuild relies on: the current folder read whole or
// refused clearly, the local clock in the program's day and millisecond counts, and a new
// file for a run's record.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/new_file.h"
#include "platform/termination.h"
#include "support/scratch.h"

namespace {

class CurrentFolder : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(saved_); }
    std::filesystem::path saved_;
};

TEST_F(CurrentFolder, LongFolderIsReadWhole) {
    support::ScratchFolder scratch;
    std::filesystem::path deep = scratch.path();
    while (deep.string().size() < 600) deep /= std::string(60, 'p');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    EXPECT_EQ(platform::currentDirectory(), deep.string());
    EXPECT_EQ(platform::fileInDirectory(deep.string(), "Quorvale.GDB"),
              deep.string() + "/Quorvale.GDB");
}

TEST_F(CurrentFolder, DeletedFolderIsAClearError) {
    support::ScratchFolder scratch;
    const auto gone = scratch.path() / "gone";
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    try {
        platform::currentDirectory();
        FAIL() << "a deleted folder was read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The current folder cannot be read: No such file or directory");
    }
}

// A run's record is a new file: every byte written, and a file of that name already there
// refused and left as it was.
TEST(NewFile, IsWrittenWholeAndNeverReplacesAnother) {
    support::ScratchFolder scratch;
    const std::string file = platform::fileInDirectory(scratch.path().string(), "r.csv");
    const std::string text =
        "\xEF\xBB\xBF"
        "CODIGO;NOME\r\n1;CAL\xC3\x87"
        "A\r\n";
    { platform::NewFile(file).write(text); }
    try {
        platform::NewFile again(file);
        ADD_FAILURE() << "a file of that name was opened again";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.problem(), platform::FileProblem::NameTaken) << error.what();
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), text);
}

TEST(LocalClock, DateAndTimeCountFromTheProgramsDayZero) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // 30 December 1899 is day 0; 1 January 1970 is day 25569.
    const int expectedDay = static_cast<int>(25569 + (now + local.tm_gmtoff) / 86400);
    const std::int32_t day = platform::localDate();
    const std::int32_t time = platform::localTimeOfDay();
    EXPECT_NEAR(day, expectedDay, 1);  // a midnight may pass between the readings
    EXPECT_GE(time, 0);
    EXPECT_LT(time, 86400000);
    const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    EXPECT_NEAR(time / 1000, seconds, 2);
}

// Requests to end the program change the process for good (signal dispositions, the flag,
// a forced end), so each case runs in a child process of its own: `body` returns the child's
// exit code. Its standard error goes to `errors`. Returns the child's wait status, or nothing
// when it was still running after a bound that only keeps a broken program from hanging the
// test run (the child is then killed).
std::optional<int> inChild(const std::function<int()>& body, const std::filesystem::path& errors) {
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen(errors.c_str(), "w", stderr)) _exit(100);
        const int code = body();
        std::fflush(stderr);
        _exit(code);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An interruption that never returns, as a cancel sent to a stalled server.
void blockForever() { std::promise<void>().get_future().wait(); }

TEST(TerminationRequests, SignalIgnoredAtStartStaysIgnoredTheOthersAreTaken) {
    support::ScratchFolder scratch;
    const auto status = inChild(
        [] {
            signal(SIGHUP, SIG_IGN);  // as nohup starts a program
            platform::watchTerminationRequests(nullptr);
            struct sigaction hangUp {};
            sigaction(SIGHUP, nullptr, &hangUp);
            if (hangUp.sa_handler != SIG_IGN) return 10;
            kill(getpid(), SIGHUP);
            if (platform::terminationRequested()) return 11;
            kill(getpid(), SIGTERM);
            while (!platform::terminationRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        },
        scratch.path() / "errors");
    ASSERT_TRUE(status) << "the child hung";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "10: SIGHUP taken over; 11: SIGHUP taken as a request";
}

// The interruption runs where it cannot hold up the end: work that ends while its
// interruption still hangs lets the request finish, and the program ends as usual.
TEST(TerminationRequests, HangingInterruptionHoldsUpNeitherTheWorksEndNorTheRequest) {
    support::ScratchFolder scratch;
    const auto status = inChild(
        [] {
            std::promise<void> interrupting;
            platform::setTerminationInterrupt([&interrupting] {
                interrupting.set_value();
                blockForever();
            });
            std::thread work([&interrupting] {
                interrupting.get_future().wait();
                platform::setTerminationInterrupt(nullptr);  // the work ends
            });
            platform::handleTerminationRequest(nullptr);
            work.join();
            return 0;
        },
        scratch.path() / "errors");
    ASSERT_TRUE(status) << "the request never finished";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Work that never ends, interrupted by a call that never returns either: the program still
// ends, the grace period counted from the request, with an exit code and a line of its own.
TEST(TerminationRequests, WorkThatNeverEndsIsEndedWithACodeAndALineOfItsOwn) {
    support::ScratchFolder scratch;
    const auto errors = scratch.path() / "errors";
    const auto status = inChild(
        [] {
            platform::setTerminationInterrupt(blockForever);
            platform::handleTerminationRequest(nullptr);
            return 0;  // the request returned with the work still under way
        },
        errors);
    ASSERT_TRUE(status) << "the program told to end never ended";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), platform::kForcedEndExitCode);
    EXPECT_NE(contents(errors).find("did not end in time"), std::string::npos) << contents(errors);
}

}  // namespace
