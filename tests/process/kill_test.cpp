// The program killed in the middle of a run, as a power cut or a user's task manager would:
// the whole program is started as its own process on a database of some thousands of
// products that the tests' own server holds, as a shop's server does, "Ok" is pressed, and
// the process gets SIGKILL once the products committed, watched through the server, reach a
// number drawn from a seed. So every kill falls in the middle of the work, on a fast machine
// or a busy one, and a failing draw can be repeated. Each product must then be either
// rebuilt completely or exactly as it was, the rebuilt ones a prefix of the key order, the
// file must pass a full validation, and a following run must put every product right.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "program_process.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

#ifndef PRESS_DRIVER
#define PRESS_DRIVER ""
#define NO_PRESS_DRIVER
#endif

namespace {

using Clock = std::chrono::steady_clock;
using fbtools::SqlSession;
using support::ProductKey;
using support::ProductState;

constexpr int kProducts = 2000;
constexpr int kKills = 10;
constexpr unsigned kSeed = 20251209;

// The program started in `folder` through the driver, pressing "Ok" once and then waiting
// with its window open.
class RunningProgram {
  public:
    explicit RunningProgram(const std::filesystem::path& folder)
        : process_(PRESS_DRIVER, folder, "--press-and-wait") {}

    // Waits until the driver reports a box (a whole line), or the time is up; returns what it
    // printed.
    std::string waitForBox(std::chrono::seconds limit) { return process_.waitForText("\n", limit); }

    // Freezes the process where it is, so that what it committed can be read at leisure.
    void stop() { process_.signal(SIGSTOP); }

    // SIGKILL, and true when that is what ended the process (it had not died before).
    bool kill() {
        process_.signal(SIGKILL);
        const std::optional<int> status = process_.waitForExit(std::chrono::seconds(600));
        return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
    }

  private:
    support::ProgramProcess process_;
};

// gfix's full validation. A kill can leave the engine's page-fullness hints behind the
// pages they describe; validation counts those as warnings and the engine puts them right on
// its own, so they are reported but tolerated. Any count of errors, or a gfix that fails, is
// returned as the problem; empty when all is well.
struct Validation {
    std::string problems;
    std::string warnings;
};

Validation validate(const std::string& file) {
    const std::string command =
        "gfix -v -full -user SYSDBA -password pinecrest '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"gfix could not be started", ""};
    Validation result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        const std::string line = buffer;
        if (line.find("Summary of validation errors") != std::string::npos) continue;
        if (line.find("warnings") != std::string::npos)
            result.warnings += line;
        else
            result.problems += line;
    }
    const int status = pclose(pipe);
    if (status != 0) result.problems += "(gfix exit status " + std::to_string(status) + ")";
    return result;
}

std::string name(const ProductKey& key) {
    return std::to_string(key.first) + "/" + std::to_string(key.second);
}

// The record of the run in `folder`: its product lines, each without its name, by product,
// and its last line ("" for a run that never wrote one). Empty when there is no record.
struct Record {
    std::map<ProductKey, std::string> lines;
    std::string last;
};

Record readRecord(const std::filesystem::path& folder) {
    Record record;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("atualiza-produto-", 0) == 0)
            files.push_back(entry.path());
    EXPECT_LE(files.size(), 1u);
    if (files.empty()) return record;
    std::ifstream file(files[0], std::ios::binary);
    std::string line;
    EXPECT_TRUE(std::getline(file, line));
    EXPECT_EQ(line.rfind("\xEF\xBB\xBF"
                         "CODIGO;FILIAL;NOME;",
                         0),
              0u)
        << line;
    while (std::getline(file, line)) {
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "a line cut short: " << line;
        if (!line.empty()) line.pop_back();
        if (line.rfind("Início;", 0) == 0) {
            record.last = line;
            continue;
        }
        EXPECT_EQ(record.last, "") << "a line after the last one";
        // CODIGO;FILIAL;NOME;four totals;movements: the name between the first two fields and
        // the last five.
        const auto first = line.find(';');
        const auto second = line.find(';', first + 1);
        std::size_t fifthLast = line.size();
        for (int i = 0; i < 5 && fifthLast != std::string::npos; ++i)
            fifthLast = line.rfind(';', fifthLast - 1);
        if (first == std::string::npos || second == std::string::npos ||
            fifthLast == std::string::npos || fifthLast <= second) {
            ADD_FAILURE() << "not a product line: " << line;
            continue;
        }
        const ProductKey key{std::stoi(line.substr(0, first)),
                             std::stoi(line.substr(first + 1, second - first - 1))};
        EXPECT_TRUE(record.lines.emplace(key, line.substr(fifthLast + 1)).second)
            << name(key) << " twice";
    }
    return record;
}

// The record's line (without key and name) of a product rebuilt from `before` to `after`, or
// "" when its totals did not change (a null counts as the 0 it reads as).
std::string expectedLine(const ProductState& before, const ProductState& after) {
    const auto comma = [](std::string value) {
        std::replace(value.begin(), value.end(), '.', ',');
        return value;
    };
    const auto asRead = [](const std::string& value) {
        return value == "<null>" ? std::string("0.000") : value;
    };
    if (asRead(before.saldo) == after.saldo && asRead(before.estoqueFisico) == after.estoqueFisico)
        return "";
    const auto shown = [&](const std::string& value) {
        return value == "<null>" ? std::string() : comma(value);
    };
    return shown(before.saldo) + ";" + comma(after.saldo) + ";" + shown(before.estoqueFisico) +
           ";" + comma(after.estoqueFisico) + ";" + std::to_string(before.movements.size());
}

// The products a set-based check finds wrong, by name.
std::set<std::string> wrongProducts(SqlSession& session) {
    std::set<std::string> wrong;
    for (const std::string& problem : support::disagreementsWithTotals(session, 0))
        wrong.insert(problem.substr(0, problem.find(':')));
    return wrong;
}

// The products the run has committed so far, as another connection sees them. The pass
// writes SALDO of every product it finishes, and the trial copies start with none set.
int committedProducts(SqlSession& watcher) {
    return std::stoi(
        support::value(watcher, "SELECT COUNT(*) FROM PRODUTO WHERE SALDO IS NOT NULL"));
}

// Waits until the server holds no attachment to the file but the watcher's own: the killed
// program's is gone and its transaction undone.
bool onlyWatcherLeft(SqlSession& watcher) {
    for (int i = 0; i < 6000; ++i) {
        if (support::value(watcher,
                           "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                           "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION") == "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class KillTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef NO_PRESS_DRIVER
        GTEST_SKIP() << "the window driver gui_driver is not part of this build";
#endif
        if (!support::serverAvailable())
            GTEST_SKIP() << "no Firebird server is set up for the tests";
        fbtools::SampleOptions options;
        options.products = kProducts;
        options.forcedWrites = true;  // every commit on disk, as on the shop's machine
        fbtools::createSampleDatabase(pristine_.database(), options);
        auto session = SqlSession::attach(pristine_.database());
        // No product starts with a balance, so the watcher can count the finished ones.
        session.execute("UPDATE PRODUTO SET SALDO = NULL");
        session.commit();
        before_ = support::productStates(session, true);
        ASSERT_EQ(before_.size(), static_cast<std::size_t>(kProducts));
        // The generator's sums are stale, so a rebuilt product is told from an old one.
        ASSERT_GT(wrongProducts(session).size(), static_cast<std::size_t>(kProducts * 9 / 10));
    }

    // A fresh copy of the untouched database in the trial folder, with no record of a run.
    void freshCopy() {
        for (const auto& entry : std::filesystem::directory_iterator(trial_.path()))
            if (entry.path().extension() == ".csv") std::filesystem::remove(entry.path());
        std::filesystem::copy_file(pristine_.database(), trial_.database(),
                                   std::filesystem::copy_options::overwrite_existing);
        support::shareWithServer(trial_.database());
    }

    support::ScratchFolder pristine_;
    support::ScratchFolder trial_;
    std::map<ProductKey, ProductState> before_;
};

TEST_F(KillTest, EveryProductIsWholeOrUntouchedAfterAKillAndTheNextRunFinishesTheWork) {
    // One whole run first: the program started whole must do the same work as the pass run
    // in-process.
    freshCopy();
    const auto start = Clock::now();
    {
        RunningProgram program(trial_.path());
        const std::string output = program.waitForBox(std::chrono::seconds(600));
        ASSERT_NE(output.find("|Acabou\n"), std::string::npos) << output;
    }
    const double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
        auto session = SqlSession::attach(trial_.database());
        ASSERT_EQ(support::disagreementsWithTotals(session, 0), std::vector<std::string>{});
        // Its record: every product whose totals changed, as committed, and the run's end.
        const Record record = readRecord(trial_.path());
        std::map<ProductKey, std::string> expected;
        for (const auto& [key, state] : support::productStates(session, true))
            if (auto line = expectedLine(before_.at(key), state); !line.empty())
                expected.emplace(key, line);
        EXPECT_GT(expected.size(), static_cast<std::size_t>(kProducts * 9 / 10));
        EXPECT_EQ(record.lines, expected);
        EXPECT_TRUE(record.last.size() > 11 &&
                    record.last.compare(record.last.size() - 11, 11, ";Concluída") == 0)
            << record.last;
    }
    std::cout << "whole run of " << kProducts << " products: " << runSeconds << " s\n";

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> target(kProducts / 20, kProducts / 2);
    int killed = 0, midRun = 0, withWarnings = 0;
    long long checked = 0;
    for (int trial = 0; trial < kKills; ++trial) {
        const int killAfter = target(random);
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ", kill " + std::to_string(trial) +
                     " once " + std::to_string(killAfter) + " products are committed");
        freshCopy();
        int seen = 0;
        {
            // The watcher holds the file in the server first, so the program's plain file
            // name reaches it through the server too.
            auto watcher = SqlSession::attach(support::serverDatabase(trial_.database()));
            RunningProgram program(trial_.path());
            const auto giveUp = Clock::now() + std::chrono::seconds(600);
            while ((seen = committedProducts(watcher)) < killAfter && Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_GE(seen, killAfter) << "the run made no progress for 10 minutes";
            program.stop();
            seen = committedProducts(watcher);
            ASSERT_TRUE(program.kill()) << "the program ended before it was killed";
            ASSERT_TRUE(onlyWatcherLeft(watcher)) << "the killed program's attachment stays";
        }
        ++killed;

        const Validation validation = validate(trial_.database());
        EXPECT_EQ(validation.problems, "");
        if (!validation.warnings.empty()) {
            ++withWarnings;
            std::cout << "validation warnings after kill " << trial << ":\n" << validation.warnings;
        }

        std::map<ProductKey, ProductState> now;
        std::set<std::string> wrong;
        {
            auto session = SqlSession::attach(trial_.database());
            now = support::productStates(session, true);
            wrong = wrongProducts(session);
        }  // let go of the file before the next run opens it
        ASSERT_EQ(now.size(), before_.size());
        int rebuilt = 0, old = 0;
        std::optional<ProductKey> firstOld;  // the first product the run did not finish
        for (const auto& [key, state] : now) {
            const bool isOld = state == before_.at(key);
            const bool isRebuilt = wrong.count(name(key)) == 0;
            EXPECT_TRUE(isOld || isRebuilt) << name(key) << " is half-done";
            if (isOld && !isRebuilt) {
                ++old;
                if (!firstOld) firstOld = key;
            }
            if (isRebuilt && !isOld) {
                ++rebuilt;
                // Products are committed one by one in key order.
                EXPECT_FALSE(firstOld)
                    << name(key) << " rebuilt after " << name(*firstOld) << ", which was not";
            }
            ++checked;
        }
        // What the watcher saw committed once the program stood still is what the kill left,
        // but for a commit the program had sent just before it was stopped.
        EXPECT_GE(rebuilt, seen);
        EXPECT_LE(rebuilt, seen + 1);
        // The record holds the committed products whose totals changed, as committed, but for
        // the last one when the kill came between its commit and its line; no last line.
        const Record record = readRecord(trial_.path());
        EXPECT_EQ(record.last, "");
        std::size_t changed = 0;
        for (const auto& [key, state] : now) {
            if (state == before_.at(key)) continue;
            const std::string line = expectedLine(before_.at(key), state);
            if (line.empty()) continue;
            ++changed;
            const auto recorded = record.lines.find(key);
            if (recorded != record.lines.end())
                EXPECT_EQ(recorded->second, line) << name(key);
            else
                EXPECT_EQ(std::next(now.find(key)), firstOld ? now.find(*firstOld) : now.end())
                    << name(key) << " missing";
        }
        EXPECT_LE(record.lines.size(), changed);
        EXPECT_GE(record.lines.size() + 1, changed);
        for (const auto& [key, line] : record.lines)
            EXPECT_TRUE(now.at(key) != before_.at(key)) << name(key) << " recorded, not committed";
        if (rebuilt > 0 && old > 0) ++midRun;
        std::cout << "kill " << trial << " once " << killAfter
                  << " products were committed: " << rebuilt << " products rebuilt, " << old
                  << " as they were\n";

        // The next run, as the user's next press after restarting, finishes the work.
        support::Program next(trial_.path().string());
        next.press();
        next.close();
        auto session = SqlSession::attach(trial_.database());
        EXPECT_EQ(support::disagreementsWithTotals(session), std::vector<std::string>{});
    }
    std::cout << killed << " kills, " << midRun << " in the middle of the work, " << checked
              << " product states checked, " << withWarnings << " validations with only warnings\n";
    RecordProperty("kills", killed);
    RecordProperty("kills_mid_run", midRun);
    RecordProperty("products_checked", static_cast<int>(checked));
    // Each kill waited for its share of the work and came before the end of it.
    EXPECT_EQ(midRun, kKills);
}

}  // namespace
