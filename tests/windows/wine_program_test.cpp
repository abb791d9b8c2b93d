// The Windows program itself, run under wine on real databases: its window and boxes as the
// user meets them, the whole pass and its failures against the real Firebird engine (through
// a gds32.dll that hands each client call to this machine's client library), and the start
// without a client library. The Windows side is driven by win_driver.exe; this side makes the
// databases and checks what the program left in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/platform.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

namespace fs = std::filesystem;
using fbtools::SqlSession;

const fs::path kBuild = ATUALIZA_WINDOWS_BUILD_DIR;
constexpr const char* kDefaultTitle = "atualiza-produto";
const char* const kLibraryMissing =
    "InterBase library gds32.dll not found in the path. Please install InterBase to use this "
    "functionality";

struct Box {
    std::string title, text;
    std::map<std::string, std::string> info;  // from the driver's BOXINFO line
};

// What the driver saw of one start of the program.
struct ProgramRun {
    std::string window;  // the WINDOW line without its tag, empty when none was shown
    std::vector<Box> boxes;
    int exitCode = -1;
    std::string output;
};

std::string windowsName(const fs::path& path) {
    std::string name = "Z:" + path.string();
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

std::pair<int, int> numbers(const std::string& text, std::size_t first) {
    std::vector<int> values;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) values.push_back(std::stoi(part));
    return {values.at(first), values.at(first + 1)};
}

// How the driver starts the program and answers it.
struct RunOptions {
    int presses = 0;               // presses of "Ok", each answered
    std::string answer = "click";  // how each box is answered: click, enter or escape
    std::string client = "gds32";  // the client library wine offers: gds32, fbclient or none
    fs::path program = kBuild / "atualiza-produto.exe";
    fs::path clientLog;  // when given, the client calls are listed in this file
};

// Starts the program in `folder` under wine through the driver.
ProgramRun runProgram(const fs::path& folder, const RunOptions& options) {
    const fs::path output = folder.parent_path() / (folder.filename().string() + ".driver");
    std::string command =
        "cd '" + folder.string() + "' && ATUALIZA_WINE_CLIENT=" + options.client + " ";
    if (!options.clientLog.empty())
        command += "ATUALIZA_CLIENT_LOG='" + options.clientLog.string() + "' ";
    command += "'" ATUALIZA_WINE_RUN "' '" + kBuild.string() + "' '" +
               (kBuild / "win_driver.exe").string() + "' '" + windowsName(options.program) +
               "' --press " + std::to_string(options.presses) + " --answer " + options.answer +
               " > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ProgramRun run;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // console text under wine
        run.output += line + "\n";
        if (line.rfind("WINDOW ", 0) == 0) {
            run.window = line.substr(7);
        } else if (line.rfind("BOX ", 0) == 0) {
            const auto bar = line.find('|');
            run.boxes.push_back({line.substr(4, bar - 4), line.substr(bar + 1), {}});
        } else if (line.rfind("BOXINFO ", 0) == 0 && !run.boxes.empty()) {
            std::stringstream fields(line.substr(8));
            for (std::string field; std::getline(fields, field, ';');) {
                const auto equals = field.find('=');
                run.boxes.back().info[field.substr(0, equals)] = field.substr(equals + 1);
            }
        } else if (line.rfind("EXIT ", 0) == 0) {
            run.exitCode = std::stoi(line.substr(5));
        }
    }
    fs::remove(output);
    EXPECT_EQ(status, 0) << run.output;
    return run;
}

// The box is the closing message box: "&Ok" only, default, no icon, the main window disabled
// under it, centred on the screen, its text no wider than half the screen, its title whole.
void expectClosingBox(const Box& box, const std::string& title, const std::string& text,
                      bool overMainWindow = true) {
    EXPECT_EQ(box.title, title);
    EXPECT_EQ(box.text, text);
    auto info = box.info;
    EXPECT_EQ(info["buttons"], "&Ok");
    EXPECT_EQ(info["default"], "&Ok");
    EXPECT_EQ(info["icon"], "0");
    EXPECT_EQ(info["owner-disabled"], overMainWindow ? "1" : "0");
    const auto [screenWidth, screenHeight] = numbers(info["screen"], 0);
    const auto [left, top] = numbers(info["frame"], 0);
    const auto [width, height] = numbers(info["frame"], 2);
    EXPECT_EQ(left, std::max(0, (screenWidth - width) / 2)) << info["frame"];
    EXPECT_EQ(top, std::max(0, (screenHeight - height) / 2)) << info["frame"];
    EXPECT_LE(std::stoi(info["text-width"]), screenWidth / 2);
    EXPECT_EQ(info["caption-fits"], "1") << "the title shown whole";
}

// The box is the error box: the system's message box with the stop icon and one OK button.
void expectErrorBox(const Box& box, const std::string& title) {
    EXPECT_EQ(box.title, title);
    auto info = box.info;
    EXPECT_EQ(info["buttons"], "OK");
    EXPECT_EQ(info["icon"], "1");
    EXPECT_EQ(info["owner-disabled"], "1");
}

class WindowsProgram : public ::testing::Test {
  protected:
    void createSample(int products = 12) {
        fbtools::SampleOptions options;
        options.products = products;
        options.sizes = 2;
        options.colours = 3;
        options.movements = 3;
        options.forcedWrites = false;
        fbtools::createSampleDatabase(folder_.database(), options);
        support::shareWithServer(folder_.database());
    }
    std::vector<std::string> disagreements() {
        auto session = SqlSession::attach(folder_.database());
        return support::disagreementsWithTotals(session, 0);
    }

    support::ScratchFolder folder_;
};

TEST_F(WindowsProgram, PressRebuildsEveryProductAndEachBoxClosesByEnterOrEsc) {
    for (const char* answer : {"enter", "escape"}) {
        SCOPED_TRACE(answer);
        createSample();
        ASSERT_FALSE(disagreements().empty()) << "the sample's sums should be stale";

        const ProgramRun run = runProgram(folder_.path(), {.presses = 2, .answer = answer});
        EXPECT_EQ(run.window,
                  "Atualização da tabela produto de acordo com o cor_prod (Firebird)|"
                  "368,324,544,375|Ok|232,160,75,25")
            << "the window on a 1280x1024 screen\n"
            << run.output;
        ASSERT_EQ(run.boxes.size(), 2u) << run.output;  // a second press is a second run
        for (const Box& box : run.boxes) expectClosingBox(box, kDefaultTitle, "Acabou");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(disagreements(), std::vector<std::string>{});
        fs::remove(folder_.database());
    }
}

TEST_F(WindowsProgram, ClosingBoxWrapsALongTextAtHalfTheScreen) {
    const ProgramRun run =
        runProgram(folder_.path(), {.answer = "enter", .program = kBuild / "closing_box.exe"});
    ASSERT_EQ(run.boxes.size(), 1u) << run.output;
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "Linha de texto numero " + std::to_string(i) + ". ";
    text.pop_back();
    expectClosingBox(run.boxes[0], "closing_box", text, false);  // shown with no window
    const int screenWidth = numbers(run.boxes[0].info.at("screen"), 0).first;
    // Wrapped into several lines of nearly half the screen, not one long line or a column.
    EXPECT_GT(std::stoi(run.boxes[0].info.at("text-width")), screenWidth / 3);
    EXPECT_GT(numbers(run.boxes[0].info.at("frame"), 2).second, 100);
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(WindowsProgram, TitleIsTheExecutablesNameLowerCasedByTheSystem) {
    createSample(2);
    const struct {
        const char* file;
        const char* title;
    } cases[] = {
        {"ATUALIZAÇÃO.EXE", "Atualização"},
        {"Loja.Centro.v2.exe", "Loja"},
    };
    for (const auto& c : cases) {
        const fs::path copy = folder_.path() / c.file;
        fs::copy_file(kBuild / "atualiza-produto.exe", copy);
        const ProgramRun run = runProgram(folder_.path(), {.presses = 1, .program = copy});
        ASSERT_EQ(run.boxes.size(), 1u) << run.output;
        EXPECT_EQ(run.boxes[0].title, c.title) << run.output;
        EXPECT_EQ(run.exitCode, 0);
        fs::remove(copy);
    }
}

TEST_F(WindowsProgram, ClientLibraryIsFoundAsFbclientDllWhenGds32DllIsMissing) {
    createSample(4);
    const ProgramRun run = runProgram(folder_.path(), {.presses = 1, .client = "fbclient"});
    ASSERT_EQ(run.boxes.size(), 1u) << run.output;
    expectClosingBox(run.boxes[0], kDefaultTitle, "Acabou");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(disagreements(), std::vector<std::string>{});
}

TEST_F(WindowsProgram, NoClientLibraryShowsApplicationErrorAndEndsWithCode1) {
    createSample(2);
    const ProgramRun run = runProgram(folder_.path(), {.presses = 1, .client = "none"});
    EXPECT_EQ(run.window, "") << "no window without the client library";
    ASSERT_EQ(run.boxes.size(), 1u) << run.output;
    EXPECT_EQ(run.boxes[0].title, "Application Error");
    EXPECT_EQ(run.boxes[0].text, kLibraryMissing);  // the start-up box adds no "."
    EXPECT_EQ(run.boxes[0].info.at("icon"), "1");
    EXPECT_EQ(run.exitCode, 1);
    // Nothing was touched.
    EXPECT_FALSE(disagreements().empty());
}

// The client calls the program makes, as the forwarding client library lists them.
std::vector<std::string> clientCalls(const fs::path& log) {
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

TEST_F(WindowsProgram, DatabaseIsReachedOnlyByAPressWhichCommitsAndLeftByTheClose) {
    createSample(4);
    const fs::path log =
        folder_.path().parent_path() / (folder_.path().filename().string() + ".calls");
    const ProgramRun closedAtOnce = runProgram(folder_.path(), {.clientLog = log});
    EXPECT_EQ(closedAtOnce.exitCode, 0);
    EXPECT_EQ(clientCalls(log), std::vector<std::string>{}) << "calls without a press";

    const ProgramRun pressed = runProgram(folder_.path(), {.presses = 1, .clientLog = log});
    EXPECT_EQ(pressed.exitCode, 0);
    const auto calls = clientCalls(log);
    fs::remove(log);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "isc_attach_database");
    // The press ends its transaction with a commit; closing the window then only lets the
    // statements go and detaches.
    EXPECT_EQ(calls.back(), "isc_detach_database");
    const auto commit = std::find(calls.rbegin(), calls.rend(), "isc_commit_transaction");
    ASSERT_NE(commit, calls.rend()) << "the press never committed";
    for (auto call = calls.rbegin() + 1; call != commit; ++call)
        EXPECT_EQ(*call, "isc_dsql_free_statement") << "between the run's commit and the close";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "isc_attach_database"), 1);
}

enum class Route { Embedded, Server };

// The program reaches the file through the embedded engine, or through the tests' own server
// when that server holds the file open (the client's loopback, as at a shop whose server
// opened the database first).
class WindowsProgramRoute : public WindowsProgram, public ::testing::WithParamInterface<Route> {
  protected:
    void SetUp() override {
        if (GetParam() == Route::Server && !support::serverAvailable())
            GTEST_SKIP() << "no Firebird server is set up for the tests";
    }
    // A session of the test's own; through the server it keeps the file open there while
    // the program runs. The embedded engine lets one process hold the file, so there the
    // session must be closed before the program starts.
    SqlSession attach() {
        return SqlSession::attach(GetParam() == Route::Server
                                      ? support::serverDatabase(folder_.database())
                                      : folder_.database());
    }
    ProgramRun runHolding(std::optional<SqlSession>& session, int presses) {
        if (GetParam() == Route::Embedded) session.reset();
        ProgramRun run = runProgram(folder_.path(), {.presses = presses});
        if (!session) session.emplace(attach());
        return run;
    }
};

TEST_P(WindowsProgramRoute, PressRebuildsEveryProduct) {
    createSample(30);
    std::optional<SqlSession> session(attach());
    const std::int32_t dayBefore = platform::localDate();
    const ProgramRun run = runHolding(session, 1);
    const std::int32_t dayAfter = platform::localDate();
    ASSERT_EQ(run.boxes.size(), 1u) << run.output;
    expectClosingBox(run.boxes[0], kDefaultTitle, "Acabou");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(support::disagreementsWithTotals(*session, 0), std::vector<std::string>{});
    // The summary movements carry the local date the Windows side read (a midnight may pass
    // during the run).
    EXPECT_EQ(support::value(*session,
                             "SELECT COUNT(*) FROM MOV_PROD WHERE DATA NOT BETWEEN "
                             "DATE '1899-12-30' + " +
                                 std::to_string(dayBefore) + " AND DATE '1899-12-30' + " +
                                 std::to_string(dayAfter)),
              "0");
}

// A product the database refuses stops the run in the error box; products before it are
// committed, it and those after it are as they were, also after a second press and the
// program's close.
TEST_P(WindowsProgramRoute, RefusedProductShowsTheErrorBoxAndIsLeftWhole) {
    createSample(60);
    constexpr support::ProductKey kFailing{20, 1};
    std::optional<SqlSession> session(attach());
    session->execute("CREATE EXCEPTION REFUSED 'refused by the shop''s rules'");
    session->commit();
    session->execute(
        "CREATE TRIGGER REFUSE FOR PRODUTO BEFORE UPDATE AS BEGIN "
        "IF (NEW.CODIGO = 20 AND NEW.FILIAL = 1) THEN EXCEPTION REFUSED; END");
    session->commit();
    const auto before = support::productStates(*session);

    const ProgramRun run = runHolding(session, 2);
    ASSERT_EQ(run.boxes.size(), 2u) << run.output;
    for (const Box& box : run.boxes) {
        expectErrorBox(box, kDefaultTitle);
        EXPECT_NE(box.text.find("refused by the shop's rules"), std::string::npos) << box.text;
        // The engine's text ends with the trigger's line and column: after the digit, a ".".
        ASSERT_GE(box.text.size(), 2u);
        EXPECT_TRUE(box.text.back() == '.' && std::isdigit(box.text[box.text.size() - 2]))
            << box.text;
    }
    EXPECT_EQ(run.exitCode, 0);

    EXPECT_GT(support::expectStoppedAt(*session, before, kFailing, 0), 10);
}

INSTANTIATE_TEST_SUITE_P(Routes, WindowsProgramRoute,
                         ::testing::Values(Route::Embedded, Route::Server), [](const auto& param) {
                             return param.param == Route::Server ? "Server" : "Embedded";
                         });

}  // namespace
