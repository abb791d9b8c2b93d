// A shop at work: the program presses "Ok" again and again on a database of some thousands
// of products, through the shop's server, while other connections act as the shop's
// terminals, selling and receiving goods in short transactions of their own. Every run ends
// with "Acabou" or with a clear error (an update conflict with a terminal that changed a
// product row the run had yet to write), no terminal is left stuck, the file validates clean,
// and once the terminals stop one more press leaves every product equal to its current totals
// with only its summary movements. Terminals that leave PRODUTO alone never stop a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using fbtools::SqlSession;
using support::Program;

constexpr int kProducts = 2000;
constexpr int kPressesWithTerminals = 4;
// During the first presses every terminal works; during the others the one that keeps
// PRODUTO.SALDO up to date is paused.
constexpr int kPressesWithProductTerminal = 2;
constexpr int kTerminals = 4;  // the last one also keeps PRODUTO.SALDO up to date
constexpr int kMaxSalesPerTerminal = 5000;
constexpr unsigned kSeed = 20261212;
// Only keeps a stuck terminal from hanging the test run.
constexpr std::chrono::seconds kGuard{300};

// The texts with which a run or a terminal meets another connection's work.
bool isConflict(const std::string& text) {
    for (const char* known : {"update conflicts with concurrent update", "deadlock",
                              "lock conflict on no wait transaction"})
        if (text.find(known) != std::string::npos) return true;
    return false;
}

struct ColourRow {
    std::int64_t product, branch, size, colour;
};

struct TerminalTally {
    long sales = 0;            // committed
    long salesDuringRuns = 0;  // committed while a press was under way
    long conflicts = 0;
    std::string unexpected;  // the first error that is no conflict
};

// One terminal: sells (70%) or receives (30%) one piece of a random colour row, writes the
// movement and, when `keepsProductTotal`, moves PRODUTO.SALDO along, all in one transaction.
struct Shop {
    std::atomic<bool> stop{false};
    std::atomic<bool> pressing{false};
    // The terminal that writes PRODUTO works only while told to, and says when it is idle.
    std::atomic<bool> productTerminalWorks{true};
    std::atomic<bool> productTerminalIdle{false};
};

TerminalTally runTerminal(const std::string& database, const std::vector<ColourRow>& rows,
                          int index, bool keepsProductTotal, Shop& shop) {
    TerminalTally tally;
    auto session = SqlSession::attach(database);
    std::mt19937 random(kSeed + static_cast<unsigned>(index));
    std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
    for (int n = 0; n < kMaxSalesPerTerminal && !shop.stop.load(); ++n) {
        if (keepsProductTotal) {
            const bool idle = !shop.productTerminalWorks.load();
            shop.productTerminalIdle = idle;
            if (idle) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
        }
        const ColourRow& row = rows[pick(random)];
        const bool sale = random() % 10 < 7;
        const std::string delta = sale ? "- 1" : "+ 1";
        const std::string product = std::to_string(row.product);
        const std::string branch = std::to_string(row.branch);
        try {
            session.execute("UPDATE COR_PROD SET SALDO = SALDO " + delta +
                            " WHERE PRODUTO = " + product + " AND FILIAL = " + branch +
                            " AND TAMANHO = " + std::to_string(row.size) +
                            " AND COR = " + std::to_string(row.colour));
            session.execute(
                "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, DATA, "
                "HORA, ENTRADASAIDA, QUANTIDADE, SITUACAO) VALUES (" +
                std::to_string((index + 1) * 100000 + n) + ", " + branch + ", " + product +
                ", 1, " + std::to_string(row.size) + ", " + std::to_string(row.colour) +
                ", CURRENT_DATE, CURRENT_TIME, '" + (sale ? "0" : "1") + "', 1, '1')");
            if (keepsProductTotal)
                session.execute("UPDATE PRODUTO SET SALDO = SALDO " + delta +
                                " WHERE CODIGO = " + product + " AND FILIAL = " + branch);
            const bool during = shop.pressing.load();
            session.commit();
            ++tally.sales;
            if (during) ++tally.salesDuringRuns;
        } catch (const std::exception& error) {
            session.rollback();
            if (isConflict(error.what())) {
                ++tally.conflicts;
            } else if (tally.unexpected.empty()) {
                tally.unexpected = error.what();
            }
        }
        // A shop's pace, not a measure: leaves the program its share of the two cores.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return tally;
}

// What gfix's full validation reports, with its exit status when it fails; empty when clean.
std::string validationProblems(const std::string& database) {
    const std::string command =
        "gfix -v -full -user SYSDBA -password pinecrest '" + database + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "gfix could not be started";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    if (status != 0) output += "(gfix exit status " + std::to_string(status) + ")";
    return output;
}

TEST(LoadTest, PressesWhileTerminalsSellAndReceive) {
    if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = kProducts;
    options.forcedWrites = false;
    options.seed = kSeed;
    fbtools::createSampleDatabase(folder.database(), options);
    support::shareWithServer(folder.database());
    const std::string database = support::serverDatabase(folder.database());

    std::vector<ColourRow> rows;
    {
        auto session = SqlSession::attach(database);
        for (const auto& row :
             session.query("SELECT C.PRODUTO, C.FILIAL, C.TAMANHO, C.COR FROM COR_PROD C "
                           "JOIN TAM_PROD T ON T.PRODUTO = C.PRODUTO AND T.FILIAL = C.FILIAL "
                           "AND T.TAMANHO = C.TAMANHO JOIN PRODUTO P ON P.CODIGO = C.PRODUTO "
                           "AND P.FILIAL = C.FILIAL"))
            rows.push_back({std::stoll(*row[0]), std::stoll(*row[1]), std::stoll(*row[2]),
                            std::stoll(*row[3])});
        session.commit();
    }
    ASSERT_FALSE(rows.empty());

    Program program(folder.path().string());
    const std::string throughServer = support::serverDatabase(folder.path().string());
    program.surroundings().currentDirectory = [throughServer] { return throughServer; };

    Shop shop;
    std::vector<std::future<TerminalTally>> terminals;
    for (int i = 0; i < kTerminals; ++i)
        terminals.push_back(std::async(std::launch::async, runTerminal, database, std::cref(rows),
                                       i, i == kTerminals - 1, std::ref(shop)));

    int completed = 0, conflicts = 0;
    for (int press = 0; press < kPressesWithTerminals; ++press) {
        SCOPED_TRACE("press " + std::to_string(press + 1));
        const bool productTerminal = press < kPressesWithProductTerminal;
        if (!productTerminal) {
            // Its last transaction ended before the run begins.
            shop.productTerminalWorks = false;
            const auto end = std::chrono::steady_clock::now() + kGuard;
            while (!shop.productTerminalIdle.load()) {
                ASSERT_LT(std::chrono::steady_clock::now(), end) << "a terminal is stuck";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        const int before = program.finishedMessages();
        shop.pressing = true;
        const std::string error = program.pressExpectingError();
        shop.pressing = false;
        if (error == "(no error)") {
            EXPECT_EQ(program.finishedMessages(), before + 1);
            ++completed;
        } else {
            // Only a terminal that writes product rows can stop a run.
            EXPECT_TRUE(productTerminal) << error;
            EXPECT_TRUE(isConflict(error)) << error;
            ++conflicts;
        }
    }
    shop.stop = true;
    long sales = 0, salesDuringRuns = 0, terminalConflicts = 0;
    for (auto& terminal : terminals) {
        ASSERT_EQ(terminal.wait_for(kGuard), std::future_status::ready) << "a terminal is stuck";
        const TerminalTally tally = terminal.get();
        EXPECT_EQ(tally.unexpected, "");
        sales += tally.sales;
        salesDuringRuns += tally.salesDuringRuns;
        terminalConflicts += tally.conflicts;
    }

    // With the terminals gone, one more press puts every product right.
    program.press();
    EXPECT_EQ(program.finishedMessages(), completed + 1);
    long checked = 0;
    {
        auto session = SqlSession::attach(database);
        EXPECT_EQ(support::disagreementsWithTotals(session, 0), std::vector<std::string>{});
        checked = static_cast<long>(support::productStates(session).size());
    }
    program.close();
    // A clean file: gfix says nothing and succeeds.
    EXPECT_EQ(validationProblems(database), "");

    std::cout << "presses: " << kPressesWithTerminals + 1 << " (" << kPressesWithProductTerminal
              << " with " << kTerminals << " terminals at work, "
              << kPressesWithTerminals - kPressesWithProductTerminal << " with " << kTerminals - 1
              << " that leave PRODUTO alone, 1 after)\n"
              << "runs completed: " << completed << ", stopped by a conflict: " << conflicts
              << "\nsales committed: " << sales << ", during the runs: " << salesDuringRuns
              << ", terminal transactions that met a conflict: " << terminalConflicts
              << "\nproducts checked: " << checked << "\n";
    RecordProperty("sales_during_runs", static_cast<int>(salesDuringRuns));
    RecordProperty("runs_completed", completed);
    RecordProperty("runs_stopped_by_conflict", conflicts);
    EXPECT_GT(salesDuringRuns, 0);
    EXPECT_EQ(checked, kProducts);
}

}  // namespace
