// The Windows program's window during a long run, under wine, driven step by step from this
// side: while the run works (and while it waits for products the test's own terminals hold)
// the window draws itself again and shows how far the run is and what it waits for, "Ok"
// starts nothing more, and closing the window or the session's end stops the run after the
// product under way, with every product whole and the connection detached. The window laid
// out for 100 %, 150 % and 200 %, with its pictures for the read-me.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "screenshot.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

namespace fs = std::filesystem;
using fbtools::SqlSession;
using support::ProductKey;

const fs::path kBuild = ATUALIZA_WINDOWS_BUILD_DIR;

std::string windowsName(const fs::path& path) {
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// win_driver.exe --interactive under wine, started in a folder, its commands written to its
// standard input and its answers read, a line each, from its standard output.
class Driver {
  public:
    Driver(const fs::path& folder, const fs::path& clientLog) {
        int toDriver[2], fromDriver[2];
        if (pipe(toDriver) != 0 || pipe(fromDriver) != 0) throw std::runtime_error("pipe");
        const std::string command =
            "cd '" + folder.string() + "' && ATUALIZA_WINE_CLIENT=gds32 ATUALIZA_CLIENT_LOG='" +
            clientLog.string() + "' exec '" ATUALIZA_WINE_RUN "' '" + kBuild.string() + "' '" +
            (kBuild / "win_driver.exe").string() + "' '" +
            windowsName(kBuild / "atualiza-produto.exe") + "' --interactive 2>/dev/null";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toDriver[0], STDIN_FILENO);
            dup2(fromDriver[1], STDOUT_FILENO);
            for (int end : {toDriver[0], toDriver[1], fromDriver[0], fromDriver[1]}) close(end);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toDriver[0]);
        close(fromDriver[1]);
        input_ = toDriver[1];
        output_ = fromDriver[0];
    }
    ~Driver() {
        close(input_);  // the driver then waits for the program's end
        close(output_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The next line the driver prints, without its line end; empty once it has ended.
    std::string line() {
        std::string text;
        char c;
        while (read(output_, &c, 1) == 1 && c != '\n') text += c;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        transcript_ += text + "\n";
        return text;
    }
    // One command and its answer (a line; after "exit", the BOX lines before EXIT too).
    std::string ask(const std::string& command) {
        const std::string text = command + "\n";
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        std::string answer = line();
        while (answer.rfind("BOX", 0) == 0) answer = line();
        return answer;
    }
    const std::string& transcript() const { return transcript_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string transcript_;
};

std::vector<std::string> clientCalls(const fs::path& log) {
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

// How the run is ended: the window closed; the session's end (asked, then confirmed); the
// session's end asked and then called off (another program refused it), the window closed
// afterwards.
enum class Ending { Close, SessionEnd, SessionEndCalledOff };
void PrintTo(Ending ending, std::ostream* out) {
    *out << (ending == Ending::Close        ? "the window closed"
             : ending == Ending::SessionEnd ? "the session's end"
                                            : "the session's end called off");
}

class LiveWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
        fbtools::SampleOptions options;
        options.products = 120;
        options.sizes = 2;
        options.colours = 3;
        options.movements = 3;
        options.forcedWrites = false;
        fbtools::createSampleDatabase(folder_.database(), options);
        support::shareWithServer(folder_.database());
    }
    SqlSession terminal() {
        return SqlSession::attach(support::serverDatabase(folder_.database()));
    }
    static void hold(SqlSession& terminal, ProductKey product) {
        terminal.execute(
            "UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = " + std::to_string(product.first) +
            " AND FILIAL = " + std::to_string(product.second));
    }
    static std::string named(ProductKey product) {
        return "produto " + std::to_string(product.first) + " da filial " +
               std::to_string(product.second);
    }

    support::ScratchFolder folder_;
};

class LiveWindowEnding : public LiveWindow, public ::testing::WithParamInterface<Ending> {};

// Two terminals hold a product each: the run waits for the first, goes on once it is let go,
// and waits for the second when the window is closed (or the session ends).
TEST_P(LiveWindowEnding, LongRunShowsItsProgressAndStopsWithEveryProductWhole) {
    constexpr ProductKey kFirst{10, 1}, kSecond{40, 2};
    SqlSession first = terminal();
    SqlSession second = terminal();
    const auto before = support::productStates(first);
    hold(first, kFirst);
    hold(second, kSecond);
    const fs::path log =
        folder_.path().parent_path() / (folder_.path().filename().string() + ".calls");

    {
        Driver driver(folder_.path(), log);
        ASSERT_EQ(driver.line().rfind("WINDOW ", 0), 0u) << driver.transcript();
        EXPECT_EQ(driver.ask("rest"), "REST button=1;status=0;progress=0") << "the window at rest";
        EXPECT_EQ(driver.ask("press"), "PRESSED");

        const std::string waitingFirst = driver.ask("status " + named(kFirst));
        ASSERT_EQ(waitingFirst.rfind("STATUS ", 0), 0u) << driver.transcript();
        EXPECT_EQ(driver.ask("rest"), "REST button=0;status=1;progress=1")
            << "no second run meanwhile";
        EXPECT_EQ(driver.ask("repaint"), "REPAINTED");
        EXPECT_EQ(driver.ask("press"), "PRESSED");  // a press during the run starts nothing

        first.rollback();  // the run goes on, and waits for the second product
        const std::string waitingSecond = driver.ask("status " + named(kSecond));
        ASSERT_EQ(waitingSecond.rfind("STATUS ", 0), 0u) << driver.transcript();
        EXPECT_NE(waitingSecond.substr(0, waitingSecond.find("Aguardando")),
                  waitingFirst.substr(0, waitingFirst.find("Aguardando")))
            << "how far the run is, told before each wait";
        EXPECT_EQ(driver.ask("repaint"), "REPAINTED");

        if (GetParam() == Ending::Close) {
            EXPECT_EQ(driver.ask("close"), "CLOSING");
            EXPECT_EQ(driver.ask("exit"), "EXIT 0") << driver.transcript();
        } else if (GetParam() == Ending::SessionEnd) {
            // The process is ended as soon as the window has answered WM_ENDSESSION.
            EXPECT_EQ(driver.ask("end-session"), "ENDSESSION query=1") << driver.transcript();
            driver.ask("exit");
        } else {
            // The question alone stops the run (its wait ends), so that by the time the end
            // is confirmed there is nothing left to finish; called off, the window is at rest.
            EXPECT_EQ(driver.ask("query-end-session"), "QUERYENDSESSION answer=1");
            EXPECT_EQ(driver.ask("wait-rest"), "REST button=1;status=1;progress=0")
                << driver.transcript();
            EXPECT_EQ(driver.ask("close"), "CLOSING");
            EXPECT_EQ(driver.ask("exit"), "EXIT 0") << driver.transcript();
        }
        EXPECT_EQ(driver.transcript().find("BOX "), std::string::npos) << driver.transcript();
    }
    second.rollback();

    // One run, which committed each product and detached before the program went.
    const auto calls = clientCalls(log);
    fs::remove(log);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "isc_attach_database"), 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "isc_detach_database");
    // The products before the second held one are rebuilt; it and those after are as they
    // were.
    EXPECT_GT(support::expectStoppedAt(first, before, kSecond, 0), 20);
}

// At rest after a run, the session's end commits and detaches before the window answers, as
// the system may end the process at once.
TEST_F(LiveWindow, SessionEndAtRestLetsTheConnectionGoBeforeTheWindowAnswers) {
    const fs::path log =
        folder_.path().parent_path() / (folder_.path().filename().string() + ".calls");
    {
        Driver driver(folder_.path(), log);
        ASSERT_EQ(driver.line().rfind("WINDOW ", 0), 0u) << driver.transcript();
        EXPECT_EQ(driver.ask("press"), "PRESSED");
        EXPECT_EQ(driver.ask("box"), "ANSWERED");
        EXPECT_NE(driver.transcript().find("BOX atualiza-produto|Acabou\n"), std::string::npos)
            << driver.transcript();
        // At rest again, the line telling what the run did.
        EXPECT_EQ(driver.ask("rest"), "REST button=1;status=1;progress=0")
            << "the window at rest again";
        EXPECT_EQ(driver.ask("status com saldo corrigido").rfind("STATUS ", 0), 0u)
            << driver.transcript();
        EXPECT_EQ(driver.ask("end-session"), "ENDSESSION query=1");
        driver.ask("exit");
    }
    const auto calls = clientCalls(log);
    fs::remove(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "isc_detach_database");
    SqlSession session = terminal();
    EXPECT_EQ(support::disagreementsWithTotals(session, 0), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Endings, LiveWindowEnding,
                         ::testing::Values(Ending::Close, Ending::SessionEnd,
                                           Ending::SessionEndCalledOff),
                         [](const auto& param) {
                             return param.param == Ending::Close        ? "WindowClosed"
                                    : param.param == Ending::SessionEnd ? "SessionEnds"
                                                                        : "SessionEndCalledOff";
                         });

// Fields "name=a,b,..." of a LAYOUT line, each as its numbers.
std::map<std::string, std::vector<int>> layoutFields(const std::string& line) {
    std::map<std::string, std::vector<int>> fields;
    std::stringstream in(line.substr(line.find(' ') + 1));
    for (std::string field; std::getline(in, field, ';');) {
        const auto equals = field.find('=');
        std::stringstream numbers(field.substr(equals + 1));
        for (std::string number; std::getline(numbers, number, ',');)
            fields[field.substr(0, equals)].push_back(std::stoi(number));
    }
    return fields;
}

int scaled(int value, int dpi) { return (value * dpi + 48) / 96; }

// The window laid out for `dpi`: the button and the line where they were designed at 96
// pixels per inch, scaled, inside the client area, each holding its text in the window's
// font at that resolution with room to spare (the button's text and its frame).
void expectLaidOutFor(const std::string& line, int dpi, bool statusShown) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("LAYOUT ", 0), 0u);
    auto f = layoutFields(line);
    const auto place = [dpi](int left, int top, int width, int height) {
        return std::vector<int>{scaled(left, dpi), scaled(top, dpi),
                                scaled(left + width, dpi) - scaled(left, dpi),
                                scaled(top + height, dpi) - scaled(top, dpi)};
    };
    EXPECT_EQ(f["button"], place(232, 160, 75, 25));
    EXPECT_EQ(f["status"], place(16, 200, 496, 48));
    ASSERT_EQ(f["client"].size(), 2u);
    for (const char* control : {"button", "status"}) {
        const auto& r = f[control];
        EXPECT_LE(r[0] + r[2], f["client"][0]) << control << " inside the window";
        EXPECT_LE(r[1] + r[3], f["client"][1]) << control << " inside the window";
    }
    const auto& buttonText = f["button-text"];
    EXPECT_GT(buttonText[1], scaled(8, dpi)) << "the font grows with the resolution";
    EXPECT_LE(buttonText[0] + scaled(12, dpi), f["button"][2]);
    EXPECT_LE(buttonText[1] + scaled(6, dpi), f["button"][3]);
    const auto& statusText = f["status-text"];
    if (statusShown) {
        EXPECT_GE(statusText[1], 2 * buttonText[1]) << "two lines: progress and wait";
        EXPECT_LE(statusText[0], f["status"][2]);
        EXPECT_LE(statusText[1], f["status"][3]);
    }
}

class LiveWindowScale : public LiveWindow, public ::testing::WithParamInterface<int> {};

// At 100 %, 150 % and 200 % the window, its button and the line under it are laid out for the
// screen, and their texts fit: at rest, during a run that waits for a held product, and under
// "Acabou"; pictures of each go to the build's windows-screenshots folder. At 100 % the window
// is laid out again when Windows moves it to a monitor at 200 %.
TEST_P(LiveWindowScale, WindowAndItsTextsFitTheScreensResolution) {
    const int dpi = GetParam();
    const screenshot::WineScreen screen(kBuild, dpi);
    constexpr ProductKey kHeld{10, 1};
    SqlSession holder = terminal();
    hold(holder, kHeld);
    const fs::path log =
        folder_.path().parent_path() / (folder_.path().filename().string() + ".calls");
    const std::string name = kBuild.filename().string() + "-" + std::to_string(dpi) + "dpi-";
    const fs::path pictures = screenshot::folder();
    const auto shot = [&](Driver& driver, const char* command, const std::string& what) {
        const fs::path bmp = pictures / (name + what + ".bmp");
        const std::string answer = driver.ask(std::string(command) + " " + windowsName(bmp));
        EXPECT_TRUE(screenshot::toPng(bmp, pictures / (name + what + ".png"))) << answer;
    };
    {
        Driver driver(folder_.path(), log);
        ASSERT_EQ(driver.line().rfind("WINDOW ", 0), 0u) << driver.transcript();
        expectLaidOutFor(driver.ask("layout"), dpi, false);
        shot(driver, "shot", "rest");
        EXPECT_EQ(driver.ask("press"), "PRESSED");
        ASSERT_EQ(driver.ask("status " + named(kHeld)).rfind("STATUS ", 0), 0u)
            << driver.transcript();
        expectLaidOutFor(driver.ask("layout"), dpi, true);
        shot(driver, "shot", "run");
        holder.rollback();
        shot(driver, "box-shot", "acabou");
        EXPECT_NE(driver.transcript().find("BOX atualiza-produto|Acabou\n"), std::string::npos)
            << driver.transcript();
        if (dpi == 96) {
            EXPECT_EQ(driver.ask("dpi-changed 192"), "DPICHANGED");
            expectLaidOutFor(driver.ask("layout 192"), 192, false);
        }
        EXPECT_EQ(driver.ask("close"), "CLOSING");
        EXPECT_EQ(driver.ask("exit"), "EXIT 0") << driver.transcript();
    }
    fs::remove(log);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, LiveWindowScale, ::testing::Values(96, 144, 192),
                         [](const auto& param) { return std::to_string(param.param) + "dpi"; });

}  // namespace
