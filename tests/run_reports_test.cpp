// What a run tells the window while it works: how many products are done of the total, and
// which product waits for a row another terminal holds; and how a wait ends: the holder
// rolling back lets the run through, the holder committing is an update conflict, a request
// to stop ends the run quietly with every product whole. Through the embedded engine and the
// tests' server.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <vector>

#include "binding/database.h"
#include "binding/error.h"
#include "binding/statement.h"
#include "binding/transaction.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using fbtools::SqlSession;
using support::ProductKey;
using support::Program;

enum class Route { Embedded, Server };

constexpr int kProducts = 40;
constexpr ProductKey kHeld{20, 1};

class RunReportsTest : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        if (GetParam() == Route::Server && !support::serverAvailable())
            GTEST_SKIP() << "no Firebird server is set up for the tests";
        fbtools::SampleOptions options;
        options.products = kProducts;
        options.forcedWrites = false;
        fbtools::createSampleDatabase(folder_.database(), options);
        support::shareWithServer(folder_.database());
        other_.emplace(SqlSession::attach(database()));
        before_ = support::productStates(*other_);
        program_.emplace(folder_.path().string());
        if (GetParam() == Route::Server) {
            const std::string throughServer = support::serverDatabase(folder_.path().string());
            program_->surroundings().currentDirectory = [throughServer] { return throughServer; };
        }
    }

    std::string database() const {
        return GetParam() == Route::Server ? support::serverDatabase(folder_.database())
                                           : folder_.database();
    }
    SqlSession& other() { return *other_; }
    Program& program() { return *program_; }

    support::ScratchFolder folder_;
    std::optional<SqlSession> other_;
    std::map<ProductKey, support::ProductState> before_;
    std::optional<Program> program_;
};

TEST_P(RunReportsTest, ProgressCountsEveryCommittedProductOfTheSnapshotsTotal) {
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    program().surroundings().progress = [&](std::int64_t done, std::int64_t total) {
        reports.emplace_back(done, total);
    };
    program().press();
    ASSERT_EQ(program().finishedMessages(), 1);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kProducts + 1));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, static_cast<std::int64_t>(i));
        EXPECT_EQ(reports[i].second, kProducts);
    }
}

// The statement that meets a held row gives up after the lock timeout, is undone alone and
// is executed again: the binding tells the wait handler each time, until the holder ends.
// A lock timeout is never taken for the update conflict that follows the holder's commit.
TEST_P(RunReportsTest, StatementWaitsAgainUntilTheHolderEnds) {
    struct Case {
        const char* name;
        bool holderCommits;
    };
    for (const Case& c : {Case{"holder rolls back", false}, Case{"holder commits", true}}) {
        SCOPED_TRACE(c.name);
        other().execute("UPDATE PRODUTO SET NOME = 'NO CAIXA' WHERE CODIGO = 20 AND FILIAL = 1");
        auto& components = program().components();
        binding::Database& connection = components.database("IBDatabase1");
        auto& transaction = components.transaction("IBTransaction1");
        connection.setDatabaseName(database());
        int waits = 0;
        connection.setLockWaitHandler([&] {
            // The handler is told again only if the statement ran again after the timeout.
            if (++waits == 2) {
                if (c.holderCommits)
                    other().commit();
                else
                    other().rollback();
            }
        });
        transaction.start();
        // Work done before the wait stays in the transaction.
        binding::Statement before(connection);
        before.prepare(transaction.handle(),
                       "UPDATE PRODUTO SET NOME = 'ANTES' WHERE CODIGO = 19 AND FILIAL = 1");
        before.execute(transaction.handle());
        binding::Statement update(connection);
        update.prepare(transaction.handle(),
                       "UPDATE PRODUTO SET NOME = 'RODADA' WHERE CODIGO = 20 AND FILIAL = 1");
        if (c.holderCommits) {
            try {
                update.execute(transaction.handle());
                ADD_FAILURE() << "the statement went through a row changed after the snapshot";
            } catch (const binding::Error& error) {
                EXPECT_NE(std::string(error.what()).find("update conflicts with concurrent update"),
                          std::string::npos)
                    << error.what();
            }
        } else {
            update.execute(transaction.handle());
        }
        EXPECT_EQ(waits, 2);
        transaction.commit();
        connection.setLockWaitHandler(nullptr);
        EXPECT_EQ(support::value(other(), "SELECT NOME FROM PRODUTO WHERE CODIGO = 19"), "ANTES");
        EXPECT_EQ(support::value(other(), "SELECT NOME FROM PRODUTO WHERE CODIGO = 20"),
                  c.holderCommits ? "NO CAIXA" : "RODADA");
        other().execute("UPDATE PRODUTO SET NOME = 'X' WHERE CODIGO IN (19, 20)");
        other().commit();
    }
}

// A run that meets a row another terminal holds names the product it waits for, whichever of
// the product's rows is held; the holder rolling back lets it finish, and a stop request ends
// the wait and the run quietly with every product whole.
TEST_P(RunReportsTest, WaitNamesTheHeldProductAndEndsByTheHolderOrByAStop) {
    struct Case {
        const char* name;
        const char* hold;
        bool stop;
    };
    const Case cases[] = {
        {"product row, stopped", "UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 20 AND FILIAL = 1",
         true},
        {"movement row, stopped",
         "UPDATE MOV_PROD SET MARCA = MARCA WHERE PRODUTO = 20 AND FILIAL = 1", true},
        {"product row, holder rolls back",
         "UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 20 AND FILIAL = 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        other().execute(c.hold);
        std::vector<ProductKey> waited;
        bool stop = false;
        program().surroundings().stopRequested = [&stop] { return stop; };
        program().surroundings().waiting = [&](std::int32_t codigo, std::int32_t filial) {
            waited.emplace_back(codigo, filial);
            if (waited.size() < 2) return;
            if (c.stop)
                stop = true;
            else
                other().rollback();
        };
        EXPECT_EQ(program().pressExpectingError(), "(no error)");
        EXPECT_GE(waited.size(), 2u);
        for (const ProductKey& key : waited) EXPECT_EQ(key, kHeld);
        other().rollback();
        if (c.stop) {
            EXPECT_EQ(program().finishedMessages(), 0);
            EXPECT_GT(support::expectStoppedAt(other(), before_, kHeld), 10);
        } else {
            EXPECT_EQ(program().finishedMessages(), 1);
            EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
        }
        program_.reset();
        other_.reset();
        std::filesystem::remove(folder_.database());
        SetUp();
    }
}

// The terminal that holds the product the run waits for goes on to change one of the rows
// the run has already changed for that product, and waits for the run in turn: a deadlock,
// which the engine may not find while the run gives up each wait after a second. The run
// gives way (its product undone, the error shown), so neither waits for ever; the terminal's
// change goes through, and the product is whole.
TEST_P(RunReportsTest, TerminalWaitingForTheWaitingRunIsLetThrough) {
    other().execute("UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 20 AND FILIAL = 1");
    std::future<void> terminal;
    bool released = false;
    program().surroundings().waiting = [&](std::int32_t, std::int32_t) {
        if (!terminal.valid()) {
            // Waits for the movements the run has deleted and not yet committed.
            terminal = std::async(std::launch::async, [this] {
                other().execute(
                    "UPDATE MOV_PROD SET MARCA = MARCA WHERE PRODUTO = 20 AND FILIAL = 1");
            });
        } else if (!released &&
                   terminal.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            released = true;  // a run that tries the product again now waits for the commit
            other().rollback();
        }
    };
    const std::string error = program().pressExpectingError();
    ASSERT_TRUE(terminal.valid()) << "the run never waited";
    terminal.get();  // the terminal's change went through
    other().rollback();
    EXPECT_TRUE(error == "(no error)" || error.rfind("deadlock", 0) == 0) << error;
    std::cout << "a terminal waiting for the waiting run: " << error << "\n";
    if (error == "(no error)")
        EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
    else
        EXPECT_GT(support::expectStoppedAt(other(), before_, kHeld), 10);
}

// Only the call a request to end interrupted ends a run quietly: a refusal that comes while
// the program is being told to end is the user's to know, the product undone.
TEST_P(RunReportsTest, RefusalDuringARequestToEndIsStillReported) {
    other().execute("CREATE EXCEPTION REFUSED 'refused by the shop''s rules'");
    other().commit();
    other().execute(
        "CREATE TRIGGER REFUSE FOR PRODUTO BEFORE UPDATE AS BEGIN EXCEPTION REFUSED; END");
    other().commit();
    program().surroundings().stopRequested = [] { return true; };
    const std::string error = program().pressExpectingError();
    EXPECT_NE(error.find("refused by the shop's rules"), std::string::npos) << error;
    EXPECT_EQ(support::expectStoppedAt(other(), before_, before_.begin()->first), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, RunReportsTest, ::testing::Values(Route::Embedded, Route::Server),
                         [](const auto& route) {
                             return route.param == Route::Embedded ? "Embedded" : "Server";
                         });

}  // namespace
