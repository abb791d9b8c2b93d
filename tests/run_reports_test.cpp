// What a run tells the window while it works: how many products are done of the total, and
// which product waits for a row another terminal holds; and how a wait ends: the holder
// rolling back lets the run through, the holder committing is an update conflict, a request
// to stop ends the run quietly with every product whole. Through the embedded engine and the
// tests' server.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <iterator>
#include <thread>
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

// While the run waits for a product another terminal holds, a third terminal works on that
// product's movements: the run has taken nothing of the product yet, so the terminal is
// never held up by it. Once the holder drops its change the run finishes, the terminal's
// work replaced by the summaries as for any movement, with no product undone.
TEST_P(RunReportsTest, TerminalOnTheMovementsOfTheHeldProductIsNotHeldUp) {
    other().execute("UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 20 AND FILIAL = 1");
    auto third = SqlSession::attach(database());
    bool worked = false;
    program().surroundings().waiting = [&](std::int32_t, std::int32_t) {
        if (worked) return;
        worked = true;
        // On the run's own thread: were the run holding these rows, this would never end.
        third.execute(
            "UPDATE MOV_PROD SET OBSERVACAO = 'CONFERIDO' WHERE PRODUTO = 20 AND "
            "FILIAL = 1");
        third.execute(
            "DELETE FROM MOV_PROD WHERE PRODUTO = 20 AND FILIAL = 1 AND CODIGO = "
            "(SELECT MAX(CODIGO) FROM MOV_PROD WHERE PRODUTO = 20 AND FILIAL = 1)");
        third.commit();
        other().rollback();
    };
    EXPECT_EQ(program().pressExpectingError(), "(no error)");
    EXPECT_TRUE(worked) << "the run never waited";
    EXPECT_EQ(program().finishedMessages(), 1);
    EXPECT_EQ(program().retries(), 1);  // the terminal's movements came after the snapshot
    EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
}

// A terminal that holds a product row while it runs a long statement (here: a statement
// that waits in turn for a row a third terminal holds) is waited for like one between
// statements: the run gives no way and uses up no retry, and finishes once it ends.
TEST_P(RunReportsTest, HolderBusyWithAStatementIsWaitedFor) {
    const auto size =
        other().query("SELECT FIRST 1 PRODUTO, FILIAL, CODIGO FROM TAM_PROD WHERE PRODUTO <> 20");
    other().commit();
    ASSERT_FALSE(size.empty());
    const std::string sizeRow = "UPDATE TAM_PROD SET PRECO = PRECO WHERE PRODUTO = " + *size[0][0] +
                                " AND FILIAL = " + *size[0][1] + " AND CODIGO = " + *size[0][2];
    auto third = SqlSession::attach(database());
    third.execute(sizeRow);
    other().execute("UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 20 AND FILIAL = 1");
    auto busy = std::async(std::launch::async, [this, sizeRow] { other().execute(sizeRow); });
    int waits = 0;
    program().surroundings().waiting = [&](std::int32_t, std::int32_t) {
        // Long enough for the monitoring tables to have been asked a few times.
        if (++waits == 8) third.rollback();
    };
    std::thread ending([&] {
        busy.wait();
        other().rollback();
    });
    EXPECT_EQ(program().pressExpectingError(), "(no error)");
    ending.join();
    EXPECT_GE(waits, 8);
    EXPECT_EQ(program().finishedMessages(), 1);
    EXPECT_EQ(program().retries(), 0);
    EXPECT_EQ(program().givenWay(), 0);
    EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
}

// A till holds a colour row of the product, the run takes the product's row and waits for
// that colour row, and the till goes on to update the product's row: it waits for the run,
// a deadlock the engine cannot find while the run gives up each wait after a second. The
// monitoring tables say the till is busy while the run holds a row: the run gives way (its
// product undone, no retry used up), the till's sale goes through, and the run does the
// product again with the sale in it.
TEST_P(RunReportsTest, TillWaitingForTheRunsProductRowIsLetThrough) {
    const auto colour = other().query(
        "SELECT FIRST 1 C.TAMANHO, C.COR FROM COR_PROD C JOIN TAM_PROD T ON T.PRODUTO = "
        "C.PRODUTO AND T.FILIAL = C.FILIAL AND T.TAMANHO = C.TAMANHO "
        "WHERE C.PRODUTO = 20 AND C.FILIAL = 1");
    other().commit();
    ASSERT_FALSE(colour.empty());
    other().execute(
        "UPDATE COR_PROD SET SALDO = SALDO - 1 WHERE PRODUTO = 20 AND FILIAL = 1 "
        "AND TAMANHO = " +
        *colour[0][0] + " AND COR = " + *colour[0][1]);
    std::future<void> till;
    bool committed = false;
    program().surroundings().waiting = [&](std::int32_t, std::int32_t) {
        if (!till.valid()) {
            till = std::async(std::launch::async, [this] {
                other().execute(
                    "UPDATE PRODUTO SET SALDO = SALDO - 1 WHERE CODIGO = 20 AND FILIAL = 1");
            });
        } else if (!committed &&
                   till.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            committed = true;
            till.get();
            other().commit();
        }
    };
    EXPECT_EQ(program().pressExpectingError(), "(no error)");
    EXPECT_TRUE(committed) << "the till's sale never went through";
    EXPECT_EQ(program().finishedMessages(), 1);
    EXPECT_GE(program().givenWay(), 1);
    EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
}

// A stop asked for after a product met a change another terminal committed is honoured
// before the product is tried again: the run ends quietly, the product as it was.
TEST_P(RunReportsTest, StopBetweenTwoAttemptsIsHonouredBeforeTheNext) {
    binding::Field& code = program().components().field("ProdutoCODIGO");
    bool changed = false;
    program().surroundings().stopRequested = [&] {
        if (!changed && code.asInteger() == kHeld.first) {
            changed = true;  // before the run takes the product: it meets the change
            other().execute(
                "UPDATE PRODUTO SET ULTIMAVENDA = '2026-12-12' WHERE CODIGO = 20 "
                "AND FILIAL = 1");
            other().commit();
        }
        return program().retries() > 0;
    };
    EXPECT_EQ(program().pressExpectingError(), "(no error)");
    EXPECT_TRUE(changed);
    EXPECT_EQ(program().retries(), 1);
    EXPECT_EQ(program().finishedMessages(), 0);
    EXPECT_GT(support::expectStoppedAt(other(), before_, kHeld), 10);
}

// A client library whose connection drops just as the monitoring tables are asked.
struct MonitoringDrops {
    static inline const binding::ClientApi* real = nullptr;
    static inline bool dropped = false;
    static ISC_STATUS prepare(ISC_STATUS* status, isc_tr_handle* transaction,
                              isc_stmt_handle* statement, unsigned short length, const char* sql,
                              unsigned short dialect, XSQLDA* out) {
        if (std::string(sql).find("MON$TRANSACTIONS") == std::string::npos)
            return real->dsql_prepare(status, transaction, statement, length, sql, dialect, out);
        dropped = true;
        const ISC_STATUS lost[] = {isc_arg_gds,    isc_network_error,
                                   isc_arg_string, reinterpret_cast<ISC_STATUS>("127.0.0.1"),
                                   isc_arg_gds,    isc_net_read_err,
                                   isc_arg_end};
        std::copy(std::begin(lost), std::end(lost), status);
        return status[1];
    }
};

// The connection lost while the run asks the monitoring tables about the terminal it waits
// for is what the run reports, not the update conflict it was deciding about.
TEST_P(RunReportsTest, ConnectionLostWhileAskingAboutTheHolderIsReportedAsSuch) {
    static auto real = binding::loadClientLibrary(binding::defaultClientLibraryName());
    MonitoringDrops::real = real.get();
    MonitoringDrops::dropped = false;
    auto api = std::make_shared<binding::ClientApi>(*real);
    api->dsql_prepare = &MonitoringDrops::prepare;
    program_.emplace(folder_.path().string(), api);
    if (GetParam() == Route::Server) {
        const std::string throughServer = support::serverDatabase(folder_.path().string());
        program().surroundings().currentDirectory = [throughServer] { return throughServer; };
    }
    other().execute("UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 20 AND FILIAL = 1");
    const std::string error = program().pressExpectingError();
    other().rollback();
    EXPECT_TRUE(MonitoringDrops::dropped);
    EXPECT_NE(error.find("Error reading data from the connection"), std::string::npos) << error;
    EXPECT_EQ(error.find("update conflicts"), std::string::npos) << error;
    EXPECT_FALSE(program().components().database("IBDatabase1").connected());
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
