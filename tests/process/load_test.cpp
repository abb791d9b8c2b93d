// A shop at work: the program presses "Ok" again and again on a database of some thousands
// of products, through the shop's server, while other connections act as the shop's tills,
// each selling a few pieces a second as a till does: the colour row's SALDO and the product's
// SALDO down by the same amount and a sale movement, in one short transaction. Every press
// ends with "Acabou": a product a till changed after the run's snapshot was taken is done
// again in a fresh one. In every press one more sale of the last product is made once the run
// is under way, so every press meets at least one such product. No till is left stuck, the
// file validates clean, and once the tills stop every product's totals equal its colour
// rows' totals and no movement from before the runs is left.
#include <gtest/gtest.h>

#include <algorithm>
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
constexpr int kPresses = 4;
constexpr int kTills = 4;
// A till's pace: a few sales a second. Not a measure, and nothing waits on it.
constexpr std::chrono::milliseconds kBetweenSales{300};
constexpr unsigned kSeed = 20261212;
// Only keeps a stuck till from hanging the test run.
constexpr std::chrono::seconds kGuard{300};

// The texts with which a till meets another connection's work.
bool isConflict(const std::string& text) {
    for (const char* known : {"update conflicts with concurrent update", "deadlock",
                              "lock conflict on no wait transaction"})
        if (text.find(known) != std::string::npos) return true;
    return false;
}

struct ColourRow {
    std::string product, branch, size, colour;
};

struct TillTally {
    long sales = 0;            // committed
    long salesDuringRuns = 0;  // committed while a press was under way
    long conflicts = 0;        // sales the till had to drop
    std::string unexpected;    // the first error that is no conflict
};

struct Shop {
    std::atomic<bool> stop{false};
    std::atomic<bool> pressing{false};
};

// One sale of one piece of `row`, as a till makes it; `code` numbers its movement.
void sell(SqlSession& session, const ColourRow& row, long code) {
    const std::string product = " WHERE PRODUTO = " + row.product + " AND FILIAL = " + row.branch;
    session.execute("UPDATE COR_PROD SET SALDO = SALDO - 1" + product +
                    " AND TAMANHO = " + row.size + " AND COR = " + row.colour);
    session.execute(
        "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, DATA, HORA, "
        "ENTRADASAIDA, QUANTIDADE, SITUACAO) VALUES (" +
        std::to_string(code) + ", " + row.branch + ", " + row.product + ", 1, " + row.size + ", " +
        row.colour + ", CURRENT_DATE, CURRENT_TIME, '0', 1, '1')");
    session.execute("UPDATE PRODUTO SET SALDO = SALDO - 1 WHERE CODIGO = " + row.product +
                    " AND FILIAL = " + row.branch);
}

TillTally runTill(const std::string& database, const std::vector<ColourRow>& rows, int index,
                  Shop& shop) {
    TillTally tally;
    auto session = SqlSession::attach(database);
    std::mt19937 random(kSeed + static_cast<unsigned>(index));
    std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
    for (long n = 0; !shop.stop.load(); ++n) {
        try {
            sell(session, rows[pick(random)], (index + 1) * 1000000L + n);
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
        std::this_thread::sleep_for(kBetweenSales);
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

TEST(LoadTest, EveryPressFinishesWhileTillsSell) {
    if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = kProducts;
    options.forcedWrites = false;
    options.seed = kSeed;
    fbtools::createSampleDatabase(folder.database(), options);
    support::shareWithServer(folder.database());
    const std::string database = support::serverDatabase(folder.database());

    // The colour rows a till sells from: those that count once towards their product's totals
    // (a size listed twice counts its colours twice) and hold a balance.
    std::vector<ColourRow> rows;
    {
        auto session = SqlSession::attach(database);
        for (const auto& row : session.query(
                 "SELECT C.PRODUTO, C.FILIAL, C.TAMANHO, C.COR FROM COR_PROD C "
                 "JOIN PRODUTO P ON P.CODIGO = C.PRODUTO AND P.FILIAL = C.FILIAL "
                 "WHERE C.SALDO IS NOT NULL AND (SELECT COUNT(*) FROM TAM_PROD T "
                 "WHERE T.PRODUTO = C.PRODUTO AND T.FILIAL = C.FILIAL "
                 "AND T.TAMANHO = C.TAMANHO) = 1 ORDER BY C.PRODUTO, C.FILIAL, C.TAMANHO, C.COR"))
            rows.push_back({*row[0], *row[1], *row[2], *row[3]});
        session.commit();
    }
    ASSERT_FALSE(rows.empty());
    // The last product in key order: the run reaches it last.
    const ColourRow last = *std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) {
        return std::pair(std::stoi(a.product), std::stoi(a.branch)) <
               std::pair(std::stoi(b.product), std::stoi(b.branch));
    });

    Program program(folder.path().string());
    const std::string throughServer = support::serverDatabase(folder.path().string());
    program.surroundings().currentDirectory = [throughServer] { return throughServer; };
    // Once the run is under way (it takes the clock for a summary movement), one sale of the
    // last product, made by a till of its own and committed before the run goes on.
    std::optional<SqlSession> lastTill(SqlSession::attach(database));
    bool lastSold = false;
    long lastSales = 0;
    program.surroundings().localDate = [&] {
        if (!lastSold) {
            lastSold = true;
            const auto end = std::chrono::steady_clock::now() + kGuard;
            for (;;) {
                try {
                    sell(*lastTill, last, 9000000L + lastSales);
                    lastTill->commit();
                    ++lastSales;
                    break;
                } catch (const std::exception& error) {
                    lastTill->rollback();
                    // Another till sold from the same colour row meanwhile: sell again.
                    if (!isConflict(error.what()) || std::chrono::steady_clock::now() > end) throw;
                }
            }
        }
        return Program::kDay;
    };

    Shop shop;
    std::vector<std::future<TillTally>> tills;
    for (int i = 0; i < kTills; ++i)
        tills.push_back(
            std::async(std::launch::async, runTill, database, std::cref(rows), i, std::ref(shop)));

    std::vector<int> retries;
    for (int press = 0; press < kPresses; ++press) {
        SCOPED_TRACE("press " + std::to_string(press + 1));
        lastSold = false;
        shop.pressing = true;
        EXPECT_EQ(program.pressExpectingError(), "(no error)");
        shop.pressing = false;
        EXPECT_EQ(program.finishedMessages(), press + 1);
        retries.push_back(program.retries());
        // At least the last product, sold after the run's snapshot was taken.
        EXPECT_GE(program.retries(), 1);
    }
    shop.stop = true;
    long sales = lastSales, salesDuringRuns = lastSales, tillConflicts = 0;
    for (auto& till : tills) {
        ASSERT_EQ(till.wait_for(kGuard), std::future_status::ready) << "a till is stuck";
        const TillTally tally = till.get();
        EXPECT_EQ(tally.unexpected, "");
        sales += tally.sales;
        salesDuringRuns += tally.salesDuringRuns;
        tillConflicts += tally.conflicts;
    }

    // The tills gone: every product's sums are its totals, and the only movements are the
    // runs' summaries and the tills' sales made after the run did their product.
    long checked = 0;
    {
        auto session = SqlSession::attach(database);
        std::vector<std::string> wrongSums;
        for (const std::string& problem : support::disagreementsWithTotals(session, 0))
            if (problem.find(": sums ") != std::string::npos) wrongSums.push_back(problem);
        EXPECT_EQ(wrongSums, std::vector<std::string>{});
        // (The sample's movements of a code with no product row are no product's.)
        EXPECT_EQ(support::value(session,
                                 "SELECT COUNT(*) FROM MOV_PROD M WHERE NOT (M.MARCA = 0 AND "
                                 "M.CODIGO IN (1, 2) AND M.OBSERVACAO IS NULL) AND M.CODIGO < "
                                 "1000000 AND EXISTS (SELECT 1 FROM PRODUTO P WHERE P.CODIGO = "
                                 "M.PRODUTO AND P.FILIAL = M.FILIAL)"),
                  "0");
        checked = static_cast<long>(support::productStates(session).size());
    }
    program.close();
    lastTill.reset();
    // A clean file: gfix says nothing and succeeds.
    EXPECT_EQ(validationProblems(database), "");

    std::cout << "presses: " << kPresses << " with " << kTills
              << " tills selling\nretries per run:";
    for (int r : retries) std::cout << " " << r;
    std::cout << "\nsales committed: " << sales << ", during the runs: " << salesDuringRuns
              << ", till sales dropped on a conflict: " << tillConflicts
              << "\nproducts checked: " << checked << "\n";
    int total = 0;
    for (int r : retries) total += r;
    RecordProperty("sales_during_runs", static_cast<int>(salesDuringRuns));
    RecordProperty("retries", total);
    EXPECT_GT(salesDuringRuns, 0);
    EXPECT_EQ(checked, kProducts);
}

}  // namespace
