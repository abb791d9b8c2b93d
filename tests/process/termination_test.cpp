// The program told to end from outside its window (SIGTERM from a logout or a task manager,
// SIGINT from Ctrl-C, SIGHUP from a closed terminal) ends as when its window is closed: exit
// code 0 and its connection detached, whether it is waiting for a press or in the middle of
// a run. In a run, it stops after the product under way, so every product is rebuilt
// completely or exactly as it was, and the next run finishes the work. With a server that no
// longer answers, it ends all the same within the grace, saying so, with a code of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "program_process.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

#ifndef PRESS_DRIVER
#define PRESS_DRIVER ""
#define NO_PRESS_DRIVER
#endif

namespace {

using fbtools::SqlSession;
using std::chrono::seconds;
using support::ProductKey;
using support::ProductState;

constexpr int kProducts = 300;
// The product another terminal holds while the signal comes, in the middle of the key order.
constexpr ProductKey kHeld{75, 2};
// Bounds that only keep a broken program from hanging the test run.
constexpr seconds kGuard{120};

struct Signal {
    int number;  // 0: the window is closed
    const char* name;
    bool inARun = false;  // for a hung server: told to end while the run waits, or at rest
};
void PrintTo(const Signal& signal, std::ostream* out) { *out << signal.name; }
const Signal kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

class TerminationTest : public ::testing::TestWithParam<Signal> {
  protected:
    static void SetUpTestSuite() {
        pristine_ = new support::ScratchFolder();
        fbtools::SampleOptions options;
        options.products = kProducts;
        options.forcedWrites = false;
        fbtools::createSampleDatabase(pristine_->database(), options);
    }
    static void TearDownTestSuite() {
        delete pristine_;
        pristine_ = nullptr;
    }

    void SetUp() override {
#ifdef NO_PRESS_DRIVER
        GTEST_SKIP() << "the window driver gui_driver is not part of this build";
#endif
        if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
        std::filesystem::copy_file(pristine_->database(), folder_.database());
        support::shareWithServer(folder_.database());
        // The shop's other terminal: holding the file in the server, it makes the program's
        // plain file name reach the file through the server too, so both work at once.
        terminal_.emplace(SqlSession::attach(support::serverDatabase(folder_.database())));
        before_ = support::productStates(*terminal_, true);
    }

    // Attachments to the file other than the terminal's own.
    std::string otherAttachments() {
        return support::value(*terminal_,
                              "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                              "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    }

    // Ended as closing the window ends it, with its connection gone.
    void expectEndedCleanly(support::ProgramProcess& program) {
        const std::optional<int> status = program.waitForExit(kGuard);
        ASSERT_TRUE(status) << "the program did not end; it printed:\n" << program.output();
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        // The server lets go of the program's attachment once the program is gone; a program
        // that had to end on the spot leaves that to the server, which may take a moment.
        const auto end = std::chrono::steady_clock::now() + kGuard;
        while (otherAttachments() != "0" && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(otherAttachments(), "0");
    }

    // Waits, watching through the server, until `query` counts a row: the run is then where
    // the test needs it when the signal comes. Fails if the program ends first.
    void waitUntilCounted(support::ProgramProcess& program, const std::string& query,
                          const char* never) {
        auto watcher = SqlSession::attach(support::serverDatabase(folder_.database()));
        const auto end = std::chrono::steady_clock::now() + kGuard;
        while (support::value(watcher, query) == "0") {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << never;
            ASSERT_FALSE(program.waitForExit(seconds(0))) << program.output();
        }
    }

    // Sends the test's signal while the terminal goes on holding a product, lets the product
    // go once the program is gone (or the guard has passed), and checks that the program
    // ended as closing its window ends it, with no box shown.
    void signalWhileHolding(support::ProgramProcess& program) {
        program.signal(GetParam().number);
        const bool ended = static_cast<bool>(program.waitForExit(kGuard));
        terminal_->rollback();
        ASSERT_TRUE(ended) << "the program did not end; it printed:\n" << program.output();
        expectEndedCleanly(program);
        EXPECT_EQ(program.output().find("BOX "), std::string::npos) << program.output();
    }

    static inline support::ScratchFolder* pristine_ = nullptr;
    support::ScratchFolder folder_;
    std::optional<SqlSession> terminal_;
    std::map<ProductKey, ProductState> before_;
};

TEST_P(TerminationTest, WaitingForAPressEndsAsClosingTheWindow) {
    support::ProgramProcess program(PRESS_DRIVER, folder_.path(), "--press-and-wait");
    ASSERT_NE(program.waitForText("|Acabou\n", kGuard).find("|Acabou\n"), std::string::npos)
        << program.output();
    EXPECT_EQ(otherAttachments(), "1");  // the program, idle with its connection open
    program.signal(GetParam().number);
    expectEndedCleanly(program);
    EXPECT_EQ(support::disagreementsWithTotals(*terminal_, 0), std::vector<std::string>{});
}

TEST_P(TerminationTest, InTheMiddleOfARunStopsWithEveryProductWhole) {
    // The terminal holds one product's row, so the run is certainly under way, before that
    // product or waiting for it, when the signal comes; the terminal goes on holding it.
    terminal_->execute(
        "UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = " + std::to_string(kHeld.first) +
        " AND FILIAL = " + std::to_string(kHeld.second));
    support::ProgramProcess program(PRESS_DRIVER, folder_.path(), "--press-and-wait");
    // Under way once a product's summary movements (MARCA 0) are committed.
    ASSERT_NO_FATAL_FAILURE(waitUntilCounted(
        program, "SELECT COUNT(*) FROM MOV_PROD WHERE MARCA = 0", "no product was ever committed"));
    // The terminal still holds its product: the program ends all the same, whether it was
    // working on an earlier product or waiting for that one.
    ASSERT_NO_FATAL_FAILURE(signalWhileHolding(program));

    // Rebuilt products are a prefix of the key order ending at the held one at the latest;
    // every other product is exactly as it was.
    const auto now = support::productStates(*terminal_, true);
    std::set<std::string> wrong;
    for (const std::string& problem : support::disagreementsWithTotals(*terminal_, 0))
        wrong.insert(problem.substr(0, problem.find(':')));
    int rebuilt = 0, old = 0;
    for (const auto& [key, state] : now) {
        const std::string name = std::to_string(key.first) + "/" + std::to_string(key.second);
        const bool isOld = state == before_.at(key);
        const bool isRebuilt = wrong.count(name) == 0;
        EXPECT_TRUE(isOld || isRebuilt) << name << " is half-done";
        if (isRebuilt && !isOld) {
            ++rebuilt;
            EXPECT_EQ(old, 0) << name << " rebuilt after a product that was not";
            EXPECT_LE(key, kHeld) << name << " rebuilt after the stop";
        } else if (isOld && !isRebuilt) {
            ++old;
        }
    }
    EXPECT_GT(rebuilt, 0);
    EXPECT_GT(old, 0);
    std::cout << GetParam().name << " in a run: " << rebuilt << " products rebuilt, " << old
              << " as they were\n";

    // The next run finishes the work.
    support::ProgramProcess next(PRESS_DRIVER, folder_.path(), "--press");
    EXPECT_NE(next.waitForText("|Acabou\n", kGuard).find("|Acabou\n"), std::string::npos);
    ASSERT_TRUE(next.waitForExit(kGuard));
    EXPECT_EQ(support::disagreementsWithTotals(*terminal_, 0), std::vector<std::string>{});
}

// A run waiting for the first product, which another terminal holds and goes on holding:
// the request cancels the wait, and the program ends with nothing of that product written.
TEST_P(TerminationTest, WaitingForAProductAnotherTerminalHoldsEndsAllTheSame) {
    terminal_->execute("UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 1 AND FILIAL = 1");
    support::ProgramProcess program(PRESS_DRIVER, folder_.path(), "--press-and-wait");
    // Waiting once the program's taking of that product's row is under way in the server.
    ASSERT_NO_FATAL_FAILURE(waitUntilCounted(program,
                                             "SELECT COUNT(*) FROM MON$STATEMENTS WHERE "
                                             "MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                                             "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING "
                                             "'FROM \"PRODUTO\" WHERE CODIGO'",
                                             "the run never waited"));
    ASSERT_NO_FATAL_FAILURE(signalWhileHolding(program));
    EXPECT_EQ(support::productStates(*terminal_, true), before_);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationTest, ::testing::ValuesIn(kSignals),
                         [](const auto& signal) { return std::string(signal.param.name); });

// The user closes the window while the run waits for a product another terminal holds and
// goes on holding: the run stops, and the program ends as a request to end ends it, with
// every product whole.
using WindowClosingTest = TerminationTest;

TEST_P(WindowClosingTest, ClosedWhileTheRunWaitsEndsWithEveryProductWhole) {
    std::map<ProductKey, ProductState> before = support::productStates(*terminal_);
    terminal_->execute(
        "UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = " + std::to_string(kHeld.first) +
        " AND FILIAL = " + std::to_string(kHeld.second));
    support::ProgramProcess program(PRESS_DRIVER, folder_.path(), "--press-and-close-when-waiting");
    const bool ended = static_cast<bool>(program.waitForExit(kGuard));
    terminal_->rollback();
    ASSERT_TRUE(ended) << "the program did not end; it printed:\n" << program.output();
    expectEndedCleanly(program);
    EXPECT_EQ(program.output().find("BOX "), std::string::npos) << program.output();
    EXPECT_GT(support::expectStoppedAt(*terminal_, before, kHeld, 0), 100);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowClosingTest, ::testing::Values(Signal{0, "close"}),
                         [](const auto&) { return std::string("close"); });

// A network path between the program and the tests' server, of this test's own, that can
// start swallowing everything, as a stalled server or a dead network link does: whatever the
// program sends is taken and never answered, and nothing tells it so.
class SwallowingPath {
  public:
    explicit SwallowingPath(int serverPort) : serverPort_(serverPort) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        if (listener_ < 0 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0)
            throw std::runtime_error("the test's network path cannot listen");
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        forwarder_ = std::thread([this] { forward(); });
    }
    ~SwallowingPath() {
        over_ = true;
        forwarder_.join();
        for (const auto& [a, b] : pairs_) {
            close(a);
            close(b);
        }
        close(listener_);
    }
    SwallowingPath(const SwallowingPath&) = delete;
    SwallowingPath& operator=(const SwallowingPath&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }
    // From now on nothing is passed on, either way, and the connections stay open.
    void swallow() { swallowing_ = true; }

  private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void forward() {
        while (!over_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            if (!swallowing_)
                for (const auto& [a, b] : pairs_) {
                    fds.push_back({a, POLLIN, 0});
                    fds.push_back({b, POLLIN, 0});
                }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents != 0 && !swallowing_) accept();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const auto& pair = pairs_[(i - 1) / 2];
                const int to = fds[i].fd == pair.first ? pair.second : pair.first;
                char buffer[16384];
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
                if (got == 0) shutdown(to, SHUT_WR);
            }
        }
    }

    void accept() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(serverPort_);
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(server);
            close(client);
            return;
        }
        pairs_.emplace_back(client, server);
        ++connections_;
    }

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> swallowing_{false};
    std::atomic<bool> over_{false};
    std::atomic<int> connections_{0};
    std::vector<std::pair<int, int>> pairs_;  // the forwarder's only
    std::thread forwarder_;
};

// The program reaches the tests' server through the path (a configuration of its own naming
// the path's port, the same lock folder) and has its connection open when the server stops
// answering: told to end, at rest or waiting in a run, it still ends, within the grace (the
// detach that follows included), with the forced end's code and a line on standard error.
using HungServerTest = TerminationTest;

TEST_P(HungServerTest, ToldToEndTheProgramEndsWithTheForcedEndsCode) {
    const Signal& end = GetParam();
    const std::string server = support::serverDatabase("");  // 127.0.0.1/<port>:
    SwallowingPath path(std::stoi(server.substr(server.find('/') + 1)));
    // The client's configuration as the tests' server's, but for the port.
    const auto root = folder_.path() / "root";
    std::filesystem::copy(std::getenv("FIREBIRD"), root, std::filesystem::copy_options::recursive);
    {
        std::ifstream in(root / "firebird.conf");
        std::string conf, line;
        while (std::getline(in, line))
            if (line.rfind("RemoteServicePort", 0) != 0) conf += line + "\n";
        std::ofstream(root / "firebird.conf")
            << conf << "RemoteServicePort = " << path.port() << "\n";
    }
    if (end.inARun)
        terminal_->execute(
            "UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = " + std::to_string(kHeld.first) +
            " AND FILIAL = " + std::to_string(kHeld.second));
    const std::string before = std::getenv("FIREBIRD");
    setenv("FIREBIRD", root.c_str(), 1);
    support::ProgramProcess program(
        PRESS_DRIVER, folder_.path(),
        end.number == 0 ? "--press-and-close-when-told" : "--press-and-wait");
    setenv("FIREBIRD", before.c_str(), 1);
    if (end.inARun)
        ASSERT_NO_FATAL_FAILURE(waitUntilCounted(
            program,
            "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
            "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'FROM \"PRODUTO\" WHERE CODIGO'",
            "the run never waited"));
    else
        ASSERT_NE(program.waitForText("|Acabou\n", kGuard).find("|Acabou\n"), std::string::npos)
            << program.output() << program.errors();
    ASSERT_GT(path.connections(), 0) << "the program did not go through the test's path";
    path.swallow();
    if (end.number != 0)
        program.signal(end.number);
    else
        std::ofstream(folder_.path() / "close-now").put('\n');
    const std::optional<int> status = program.waitForExit(kGuard);
    terminal_->rollback();
    ASSERT_TRUE(status) << "the program did not end; it wrote:\n" << program.errors();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), platform::kForcedEndExitCode) << program.errors();
    EXPECT_NE(program.errors().find("did not end in time"), std::string::npos) << program.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Hung, HungServerTest,
    ::testing::Values(Signal{SIGTERM, "SIGTERM_at_rest"}, Signal{SIGINT, "SIGINT_at_rest"},
                      Signal{SIGHUP, "SIGHUP_at_rest"}, Signal{0, "close_at_rest"},
                      Signal{SIGTERM, "SIGTERM_in_a_run", true}, Signal{0, "close_in_a_run", true}),
    [](const auto& end) { return std::string(end.param.name); });

}  // namespace
