// A shop at work: the program presses "Ok" again and again on a database of some thousands
// of products, through the shop's server, while other connections act as the shop's tills,
// each selling a few pieces a second as a till does: the colour row's SALDO and the product's
// SALDO down by the same amount and a sale movement, in one short transaction. Every press
// ends with "Acabou": a product a till changed after the run's snapshot was taken is done
// again in a fresh one. In every press one more sale of the last product is made once the run
// is under way, so every press meets at least one such product. No till is left stuck, the
// file validates clean, and once the tills stop every product's totals equal its colour
// rows' totals and no movement from before the runs is left.
//
// Beside the tills work the shop's other terminals: a stock terminal that changes only
// COR_PROD (an entry: SALDO and ESTOQUEFISICO up) and writes a movement, leaving PRODUTO to
// this program; in each press, a terminal that holds a product row while it runs a long
// statement (one that waits in turn for a row a further terminal holds); and a terminal
// that works on the movements of that product while the run waits for it, which the run
// must never hold up. Every colour-row change is recorded with moments of the test's own
// clock before and after its commit, and so is each product's commit by the run: every
// product a press committed carries the totals of its colour rows as they were at that
// commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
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

using Key = std::pair<int, int>;  // CODIGO, FILIAL

// A committed change of a product's colour totals, in thousandths, and when: a moment of
// the test's clock taken before the commit was asked for and one taken after it returned.
struct ColourChange {
    Key key;
    long saldo = 0, fisico = 0;
    long before = 0, after = 0;
};

// Every colour-row change the terminals committed, and the clock they read.
struct Ledger {
    std::atomic<long> clock{0};
    std::mutex mutex;
    std::vector<ColourChange> changes;

    // Commits `session`'s transaction, recording its change of `key`'s totals.
    void commit(SqlSession& session, const Key& key, long saldo, long fisico) {
        const long before = clock++;
        session.commit();
        const long after = clock++;
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back({key, saldo, fisico, before, after});
    }
};

Key keyOf(const std::string& product, const std::string& branch) {
    return {std::stoi(product), std::stoi(branch)};
}

// A fixed-point text of 3 decimals ("-12.500") in thousandths.
long thousandths(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::string digits;
    for (char c : *text)
        if (c != '.') digits += c;
    return std::stol(digits);
}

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
                  Shop& shop, Ledger& ledger) {
    TillTally tally;
    auto session = SqlSession::attach(database);
    std::mt19937 random(kSeed + static_cast<unsigned>(index));
    std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
    for (long n = 0; !shop.stop.load(); ++n) {
        try {
            const ColourRow& row = rows[pick(random)];
            sell(session, row, (index + 1) * 1000000L + n);
            const bool during = shop.pressing.load();
            ledger.commit(session, keyOf(row.product, row.branch), -1000, 0);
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

// The stock terminal: an entry of two pieces counted as one on the shelf, in one colour row,
// and its movement, in one short transaction; PRODUTO is left to this program.
TillTally runStockTerminal(const std::string& database, const std::vector<ColourRow>& rows,
                           Shop& shop, Ledger& ledger) {
    TillTally tally;
    auto session = SqlSession::attach(database);
    std::mt19937 random(kSeed + 99);
    std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
    for (long n = 0; !shop.stop.load(); ++n) {
        const ColourRow& row = rows[pick(random)];
        try {
            session.execute(
                "UPDATE COR_PROD SET SALDO = COALESCE(SALDO, 0) + 2, ESTOQUEFISICO = "
                "COALESCE(ESTOQUEFISICO, 0) + 1 WHERE PRODUTO = " +
                row.product + " AND FILIAL = " + row.branch + " AND TAMANHO = " + row.size +
                " AND COR = " + row.colour);
            session.execute(
                "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, DATA, "
                "ENTRADASAIDA, QUANTIDADE, SITUACAO) VALUES (" +
                std::to_string(5000000L + n) + ", " + row.branch + ", " + row.product + ", 2, " +
                row.size + ", " + row.colour + ", CURRENT_DATE, '1', 2, '1')");
            ledger.commit(session, keyOf(row.product, row.branch), 2000, 1000);
            ++tally.sales;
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
    // Every product in key order, as each press walks them.
    std::vector<Key> keys;
    // A size row the busy terminal waits for while it holds a product (a row the run never
    // takes).
    std::string sizeRow;
    {
        auto session = SqlSession::attach(database);
        for (const auto& row : session.query("SELECT CODIGO, FILIAL FROM PRODUTO ORDER BY 1, 2"))
            keys.push_back(keyOf(*row[0], *row[1]));
        const auto size = session.query("SELECT FIRST 1 PRODUTO, FILIAL, CODIGO FROM TAM_PROD");
        sizeRow = " WHERE PRODUTO = " + *size.at(0)[0] + " AND FILIAL = " + *size.at(0)[1] +
                  " AND CODIGO = " + *size.at(0)[2];
        session.commit();
    }
    const Key held = keys.at(keys.size() / 2);
    Ledger ledger;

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
                    ledger.commit(*lastTill, keyOf(last.product, last.branch), -1000, 0);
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
        tills.push_back(std::async(std::launch::async, runTill, database, std::cref(rows), i,
                                   std::ref(shop), std::ref(ledger)));
    tills.push_back(std::async(std::launch::async, runStockTerminal, database, std::cref(rows),
                               std::ref(shop), std::ref(ledger)));

    // Each press: the clock when its walk began and after each product's commit, and the
    // totals its summary movements carry, by product.
    struct PressRecord {
        std::vector<long> commits;
        std::map<Key, std::pair<long, long>> summaries;
    };
    std::vector<PressRecord> records(kPresses);
    int movementWork = 0, movementWorkBlocked = 0;

    std::vector<int> retries;
    for (int press = 0; press < kPresses; ++press) {
        SCOPED_TRACE("press " + std::to_string(press + 1));
        lastSold = false;
        PressRecord& record = records[static_cast<std::size_t>(press)];
        program.surroundings().progress = [&](std::int64_t, std::int64_t) {
            record.commits.push_back(ledger.clock++);
        };
        // The busy terminal: holds the product in the middle while its statement waits for a
        // size row a further terminal holds.
        auto further = SqlSession::attach(database);
        further.execute("UPDATE TAM_PROD SET PRECO = PRECO" + sizeRow);
        auto busy = SqlSession::attach(database);
        busy.execute("UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = " + std::to_string(held.first) +
                     " AND FILIAL = " + std::to_string(held.second));
        auto statement = std::async(std::launch::async, [&] {
            busy.execute("UPDATE TAM_PROD SET PRECO = PRECO" + sizeRow);
            busy.commit();
        });
        auto worker = SqlSession::attach(database);
        int heldWaits = 0;
        program.surroundings().waiting = [&](std::int32_t codigo, std::int32_t filial) {
            if (Key{codigo, filial} != held) return;
            ++heldWaits;
            if (heldWaits == 1) {
                // The movement terminal, while the run waits for the product: were the run
                // holding any of them, this would wait for the run, which waits here.
                auto work = std::async(std::launch::async, [&] {
                    const std::string product = " WHERE PRODUTO = " + std::to_string(codigo) +
                                                " AND FILIAL = " + std::to_string(filial);
                    worker.execute("UPDATE MOV_PROD SET OBSERVACAO = 'CONFERIDO'" + product);
                    worker.execute("DELETE FROM MOV_PROD" + product + " AND MARCA = 0");
                    worker.commit();
                });
                ++movementWork;
                if (work.wait_for(kGuard) != std::future_status::ready) {
                    ++movementWorkBlocked;
                    further.rollback();  // lets the test end
                }
                work.get();
            } else if (heldWaits == 3) {
                further.rollback();  // the busy terminal's statement ends, and it commits
            }
        };
        shop.pressing = true;
        EXPECT_EQ(program.pressExpectingError(), "(no error)");
        shop.pressing = false;
        EXPECT_GE(heldWaits, 3) << "the run never waited for the busy terminal";
        further.rollback();
        ASSERT_EQ(statement.wait_for(kGuard), std::future_status::ready);
        statement.get();
        {
            auto session = SqlSession::attach(database);
            for (const auto& row :
                 session.query("SELECT PRODUTO, FILIAL, CODIGO, QUANTIDADE FROM MOV_PROD "
                               "WHERE MARCA = 0 AND CODIGO IN (1, 2)")) {
                auto& sums = record.summaries[keyOf(*row[0], *row[1])];
                (*row[2] == "1" ? sums.first : sums.second) = thousandths(row[3]);
            }
            session.commit();
        }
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

    // The terminals gone: every product a press committed carries its colour totals as they
    // were at that commit: the totals now, less every change committed after it. A change
    // whose commit the run's commit of the product overlaps on the clock may fall on either
    // side.
    std::map<Key, std::pair<long, long>> totals;
    {
        auto session = SqlSession::attach(database);
        for (const auto& row : session.query(
                 // Cast: a 4.0 server sums NUMERIC(18,3) into a 128-bit NUMERIC(38,3).
                 "SELECT T.PRODUTO, T.FILIAL, CAST(SUM(COALESCE(C.SALDO, 0)) AS NUMERIC(18,3)), "
                 "CAST(SUM(COALESCE(C.ESTOQUEFISICO, 0)) AS NUMERIC(18,3)) FROM TAM_PROD T "
                 "JOIN COR_PROD C ON "
                 "C.PRODUTO = T.PRODUTO AND C.FILIAL = T.FILIAL AND C.TAMANHO = T.TAMANHO "
                 "GROUP BY T.PRODUTO, T.FILIAL"))
            totals[keyOf(*row[0], *row[1])] = {thousandths(row[2]), thousandths(row[3])};
        session.commit();
    }
    std::map<Key, std::vector<ColourChange>> changesOf;
    for (const ColourChange& change : ledger.changes) changesOf[change.key].push_back(change);
    long productsChecked = 0;
    for (int press = 0; press < kPresses; ++press) {
        const PressRecord& record = records[static_cast<std::size_t>(press)];
        ASSERT_EQ(record.commits.size(), keys.size() + 1) << "press " << press + 1;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const long begun = record.commits[k], committed = record.commits[k + 1];
            const auto total = totals.count(keys[k]) ? totals[keys[k]] : std::pair(0L, 0L);
            std::pair<long, long> asOfCommit = total;
            std::vector<ColourChange> either;
            for (const ColourChange& change : changesOf[keys[k]]) {
                if (change.before > committed) {
                    asOfCommit.first -= change.saldo;
                    asOfCommit.second -= change.fisico;
                } else if (change.after > begun) {
                    either.push_back(change);
                }
            }
            const auto it = record.summaries.find(keys[k]);
            const auto written = it == record.summaries.end() ? std::pair(0L, 0L) : it->second;
            ASSERT_LT(either.size(), 16u);
            bool agrees = false;
            for (unsigned subset = 0; subset < (1u << either.size()) && !agrees; ++subset) {
                std::pair<long, long> candidate = asOfCommit;
                for (std::size_t i = 0; i < either.size(); ++i)
                    if (subset & (1u << i)) {
                        candidate.first -= either[i].saldo;
                        candidate.second -= either[i].fisico;
                    }
                agrees = candidate == written;
            }
            EXPECT_TRUE(agrees) << "press " << press + 1 << ", product " << keys[k].first << "/"
                                << keys[k].second << ": wrote " << written.first << "/"
                                << written.second << ", colour totals at its commit "
                                << asOfCommit.first << "/" << asOfCommit.second << " with "
                                << either.size() << " change(s) overlapping";
            ++productsChecked;
        }
    }
    EXPECT_EQ(movementWorkBlocked, 0) << "the movement terminal waited for the run";
    EXPECT_EQ(movementWork, kPresses);

    // The only movements are the runs' summaries and the terminals' own made after the run
    // did their product.
    long checked = 0;
    {
        auto session = SqlSession::attach(database);
        // (The sample's movements of a code with no product row are no product's.)
        EXPECT_EQ(support::value(session,
                                 "SELECT COUNT(*) FROM MOV_PROD M WHERE NOT (M.MARCA = 0 AND "
                                 "M.CODIGO IN (1, 2) AND M.OBSERVACAO IS NULL) AND M.CODIGO < "
                                 "1000000 AND EXISTS (SELECT 1 FROM PRODUTO P WHERE P.CODIGO = "
                                 "M.PRODUTO AND P.FILIAL = M.FILIAL)"),
                  "0");
        checked = static_cast<long>(support::productStates(session).size());
    }
    // With the shop at rest, one more press leaves every product's row and movements right.
    EXPECT_EQ(program.pressExpectingError(), "(no error)");
    {
        auto session = SqlSession::attach(database);
        EXPECT_EQ(support::disagreementsWithTotals(session, 0), std::vector<std::string>{});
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
              << "\nproducts checked: " << checked
              << ", products checked as of their commit: " << productsChecked << "\n";
    int total = 0;
    for (int r : retries) total += r;
    RecordProperty("sales_during_runs", static_cast<int>(salesDuringRuns));
    RecordProperty("retries", total);
    EXPECT_GT(salesDuringRuns, 0);
    EXPECT_EQ(checked, kProducts);
}

}  // namespace
