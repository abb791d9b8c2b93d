// A product the rebuild cannot finish is left exactly as it was: products committed before
// it stay committed, nothing of it is carried into the next run or the shutdown commit, and
// a later press completes once the cause has gone. Run through the embedded engine and,
// when a server answers on loopback, through the server holding the file.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <thread>

#include "support/older_server.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using fbtools::SqlSession;
using support::ProductKey;
using support::Program;

enum class Route { Embedded, Server };

// The product in the middle of the key order that is made to fail.
constexpr ProductKey kFailing{20, 1};

class FailureTest : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        if (GetParam() == Route::Server && !support::serverAvailable())
            GTEST_SKIP() << "no Firebird server is set up for the tests";
        other_.emplace(sampleIn(folder_));
        before_ = support::productStates(*other_);
    }

    // Makes the sample database of 60 products in `folder` and attaches to it by the route
    // under test. Through the server, that connection keeps the file open in the server, so
    // the program's plain file name reaches it on loopback.
    SqlSession sampleIn(const support::ScratchFolder& folder) {
        fbtools::SampleOptions options;
        options.products = 60;
        options.forcedWrites = false;
        fbtools::createSampleDatabase(folder.database(), options);
        support::shareWithServer(folder.database());
        return SqlSession::attach(GetParam() == Route::Server
                                      ? support::serverDatabase(folder.database())
                                      : folder.database());
    }

    SqlSession& other() { return *other_; }

    // Every product before the failing one is rebuilt and committed; the failing one and
    // every product after it are as they were.
    void expectStoppedAtFailingProduct() {
        EXPECT_GT(support::expectStoppedAt(other(), before_, kFailing), 10);
    }

    support::ScratchFolder folder_;
    std::optional<SqlSession> other_;
    std::map<ProductKey, support::ProductState> before_;
};

struct Refusal {
    const char* name;
    const char* trigger;
};

const Refusal kRefusals[] = {
    {"delete of a movement",
     "MOV_PROD BEFORE DELETE AS BEGIN "
     "IF (OLD.PRODUTO = 20 AND OLD.FILIAL = 1) THEN EXCEPTION REFUSED; END"},
    {"insert of a summary",
     "MOV_PROD BEFORE INSERT AS BEGIN "
     "IF (NEW.PRODUTO = 20 AND NEW.FILIAL = 1 AND NEW.CODIGO = 2) "
     "THEN EXCEPTION REFUSED; END"},
    {"update of the product",
     "PRODUTO BEFORE UPDATE AS BEGIN "
     "IF (NEW.CODIGO = 20 AND NEW.FILIAL = 1) THEN EXCEPTION REFUSED; END"},
};

TEST_P(FailureTest, RefusedStatementLeavesTheProductWholeAndALaterPressCompletes) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        other().execute("CREATE EXCEPTION REFUSED 'refused by the shop''s rules'");
        other().commit();
        other().execute(std::string("CREATE TRIGGER REFUSE FOR ") + refusal.trigger);
        other().commit();

        Program program(folder_.path().string());
        const std::string error = program.pressExpectingError();
        EXPECT_NE(error.find("refused by the shop's rules"), std::string::npos) << error;
        EXPECT_NE(error.find("\r\n"), std::string::npos) << error;
        expectStoppedAtFailingProduct();

        // A second press meets the same refusal and still leaves nothing half-done.
        EXPECT_NE(program.pressExpectingError().find("refused"), std::string::npos);
        expectStoppedAtFailingProduct();

        // The cause removed, the same program finishes the work.
        other().execute("DROP TRIGGER REFUSE");
        other().execute("DROP EXCEPTION REFUSED");
        other().commit();
        program.press();
        EXPECT_EQ(program.finishedMessages(), 1);
        EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});

        // Back to the old state for the next kind of refusal.
        program.close();
        other_.reset();
        std::filesystem::remove(folder_.database());
        SetUp();
    }
}

TEST_P(FailureTest, ClosingAfterAnErrorCommitsNothingOfTheFailingProduct) {
    other().execute("CREATE EXCEPTION REFUSED 'refused'");
    other().commit();
    other().execute(
        "CREATE TRIGGER REFUSE FOR MOV_PROD BEFORE INSERT AS BEGIN "
        "IF (NEW.PRODUTO = 20 AND NEW.FILIAL = 1 AND NEW.CODIGO = 2) THEN EXCEPTION REFUSED; END");
    other().commit();
    {
        Program program(folder_.path().string());
        EXPECT_NE(program.pressExpectingError().find("refused"), std::string::npos);
    }  // closing the program: the shutdown commit
    expectStoppedAtFailingProduct();
}

// True once another connection's statement that contains `text` is under way: the
// program's call as the engine itself reports it, each look in a transaction of its own.
bool statementUnderWay(SqlSession& watcher, const std::string& text) {
    return support::value(watcher,
                          "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                          "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                          "AND MON$SQL_TEXT CONTAINING '" +
                              text + "'") != "0";
}

TEST_P(FailureTest, ProductRowLockedByAnotherUser) {
    // Another terminal edits the failing product and keeps its transaction open; the
    // rebuild waits for it as it takes the product's row. Once the rebuild is seen waiting, that
    // user commits: the row has changed under the rebuild's snapshot, and the rebuild does the
    // product again in a fresh one, keeping the other user's change.
    other().execute(
        "UPDATE PRODUTO SET NOME = 'EDITADO NO CAIXA' WHERE CODIGO = 20 AND FILIAL = 1");
    const std::string name = GetParam() == Route::Server
                                 ? support::serverDatabase(folder_.database())
                                 : folder_.database();
    auto otherUser = std::async(std::launch::async, [this, name] {
        auto watcher = SqlSession::attach(name);
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!statementUnderWay(watcher, "FROM \"PRODUTO\" WHERE CODIGO"))
            if (std::chrono::steady_clock::now() > end) return false;
        other().commit();
        return true;
    });
    Program program(folder_.path().string());
    program.press();
    ASSERT_TRUE(otherUser.get()) << "the rebuild was never seen waiting for the row";
    EXPECT_EQ(program.finishedMessages(), 1);
    EXPECT_EQ(program.retries(), 1);
    EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
    EXPECT_EQ(support::value(other(), "SELECT NOME FROM PRODUTO WHERE CODIGO = 20 AND FILIAL = 1"),
              "EDITADO NO CAIXA");
    if (GetParam() == Route::Server) {
        // The program's plain file name did reach the file through the server.
        const auto remote = other().query(
            "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROTOCOL IS NOT NULL "
            "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
        other().commit();
        EXPECT_EQ(remote.at(0).at(0).value_or("0"), "1");
    }
}

// While the run is under way, after its snapshot was taken and before it takes the failing
// product, another user changes that product and commits. Sold once at a till (the colour
// row and the product's SALDO down together, a sale movement, one transaction), the product
// is done again in a fresh snapshot and the run finishes: the sale is counted once and the
// till's other change to the row is kept. So is a change to the colour row alone, which the
// run meets as it takes the product's colour rows. Changed again before every attempt, the run
// stops after the last retry with the conflict, every product before it done, it and those after it
// as they were.
TEST_P(FailureTest, ProductChangedWhileTheRunIsUnderWay) {
    struct Case {
        const char* name;
        int changes;      // before as many attempts at the product
        bool productRow;  // the product's own row changed too
        bool newColour;   // a colour row added instead of a sale
    };
    const Case cases[] = {
        {"sold once", 1, true, false},
        // A stock entry that leaves PRODUTO to this program: only the colour row changes,
        // or a colour row is added.
        {"colour row alone", 1, false, false},
        {"colour row added", 1, false, true},
        {"changed before every attempt", rebuild::StockRebuild::kConflictRetries + 1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto colour = other().query(
            "SELECT FIRST 1 C.TAMANHO, C.COR FROM COR_PROD C JOIN TAM_PROD T ON T.PRODUTO = "
            "C.PRODUTO AND T.FILIAL = C.FILIAL AND T.TAMANHO = C.TAMANHO "
            "WHERE C.PRODUTO = 20 AND C.FILIAL = 1");
        other().commit();
        ASSERT_FALSE(colour.empty());
        const std::string sale =
            "UPDATE COR_PROD SET SALDO = SALDO - 1 WHERE PRODUTO = 20 AND "
            "FILIAL = 1 AND TAMANHO = " +
            *colour[0][0] + " AND COR = " + *colour[0][1];
        Program program(folder_.path().string());
        binding::Field& code = program.components().field("ProdutoCODIGO");
        binding::Field& branch = program.components().field("ProdutoFILIAL");
        int changed = 0;
        // Asked once the product before it is committed, and after each conflict once the
        // fresh snapshot is taken: the moments before the run takes the product's rows.
        program.surroundings().stopRequested = [&] {
            const ProductKey current{code.asInteger(), branch.asInteger()};
            if (current == kFailing && changed < c.changes && changed == program.retries()) {
                ++changed;
                if (c.newColour) {
                    other().execute(
                        "INSERT INTO COR_PROD (PRODUTO, FILIAL, TAMANHO, COR, SALDO, "
                        "ESTOQUEFISICO) VALUES (20, 1, " +
                        *colour[0][0] + ", 999, 5, 3)");
                } else if (c.changes == 1) {
                    other().execute(sale);
                    if (c.productRow)
                        other().execute(
                            "UPDATE PRODUTO SET SALDO = SALDO - 1 "
                            "WHERE CODIGO = 20 AND FILIAL = 1");
                    other().execute(
                        "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, "
                        "DATA, ENTRADASAIDA, QUANTIDADE, SITUACAO) VALUES (900, 1, 20, 1, " +
                        *colour[0][0] + ", " + *colour[0][1] + ", CURRENT_DATE, '0', 1, '1')");
                }
                if (c.productRow)
                    other().execute(
                        "UPDATE PRODUTO SET ULTIMAVENDA = '2026-12-12' "
                        "WHERE CODIGO = 20 AND FILIAL = 1");
                other().commit();
            }
            return false;
        };
        if (c.changes == 1) {
            program.press();
            EXPECT_EQ(program.finishedMessages(), 1);
            EXPECT_EQ(program.retries(), 1);
            EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
        } else {
            const std::string error = program.pressExpectingError();
            EXPECT_NE(error.find("update conflicts with concurrent update"), std::string::npos)
                << error;
            EXPECT_EQ(program.retries(), rebuild::StockRebuild::kConflictRetries);
            EXPECT_EQ(changed, c.changes);
            expectStoppedAtFailingProduct();
        }
        if (c.productRow) {
            EXPECT_EQ(support::value(other(),
                                     "SELECT ULTIMAVENDA FROM PRODUTO "
                                     "WHERE CODIGO = 20 AND FILIAL = 1"),
                      "2026-12-12");
        }

        program.close();
        other_.reset();
        std::filesystem::remove(folder_.database());
        SetUp();
    }
}

// The program stays open after "Acabou" and another terminal changes a product before the
// next press. That press reads the product as it is then: the change is kept and the press
// completes.
TEST_P(FailureTest, ChangeByAnotherUserBetweenPressesIsKept) {
    Program program(folder_.path().string());
    program.press();
    other().execute("UPDATE PRODUTO SET PRECOVENDA = 123.4567 WHERE CODIGO = 20 AND FILIAL = 1");
    other().execute(
        "UPDATE COR_PROD SET SALDO = SALDO - 1 WHERE PRODUTO = 20 AND FILIAL = 1 "
        "AND TAMANHO = (SELECT MIN(TAMANHO) FROM COR_PROD WHERE PRODUTO = 20 "
        "AND FILIAL = 1)");
    other().commit();

    program.press();
    EXPECT_EQ(program.finishedMessages(), 2);
    EXPECT_EQ(
        support::value(other(), "SELECT PRECOVENDA FROM PRODUTO WHERE CODIGO = 20 AND FILIAL = 1"),
        "123.4567");
    EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
}

// A history longer than one block of deletes: `count` more movements of product 20/1, codes
// from 1001 on.
void addHistory(SqlSession& session, int count) {
    for (int i = 1; i <= count; ++i)
        session.execute(
            "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, DATA, HORA, "
            "ENTRADASAIDA, QUANTIDADE, SITUACAO) VALUES (" +
            std::to_string(1000 + i) + ", 1, 20, 0, 0, 0, '2024-01-02', '10:00:00', '0', " +
            std::to_string(i) + ", '1')");
    session.commit();
}

// A long history for product 20/1, more than two blocks of deletes, and a refusal of one of
// its movements in the middle: the product is undone and the error is the one the delete of
// that movement alone gives, word for word, whichever way the deletes reach the server: in
// one statement that selects and deletes them, in blocks of keys (a server from 2.0 to 2.5),
// one per row (before 2.0), each on an identical database of its own. Once the refusal is
// gone, all three delete the same movements in the same order, each firing the delete
// trigger once.
TEST_P(FailureTest, LongHistoryRefusedInTheMiddleOfABlockAndDeletedInItsOrder) {
    support::ScratchFolder blocksFolder, rowsFolder;
    SqlSession blocksDatabase = sampleIn(blocksFolder);
    SqlSession rowsDatabase = sampleIn(rowsFolder);
    const std::vector<SqlSession*> databases{&other(), &blocksDatabase, &rowsDatabase};
    const int extra = 2 * binding::Table::kDeleteBlock + 6;
    for (SqlSession* session : databases) {
        addHistory(*session, extra);
        session->execute("CREATE SEQUENCE DELETIONS");
        session->execute("CREATE EXCEPTION REFUSED 'refused by the shop''s rules'");
        session->execute(
            "CREATE TABLE DELETED (N INTEGER, CODIGO INTEGER, FILIAL INTEGER, PRODUTO INTEGER, "
            "MARCA INTEGER, TAMANHO INTEGER, COR INTEGER)");
        session->commit();
        session->execute(
            "CREATE TRIGGER LOGGED FOR MOV_PROD AFTER DELETE AS BEGIN "
            "INSERT INTO DELETED VALUES (GEN_ID(DELETIONS, 1), OLD.CODIGO, OLD.FILIAL, "
            "OLD.PRODUTO, OLD.MARCA, OLD.TAMANHO, OLD.COR); END");
        session->execute(
            "CREATE TRIGGER REFUSE FOR MOV_PROD BEFORE DELETE AS BEGIN "
            "IF (OLD.PRODUTO = 20 AND OLD.FILIAL = 1 AND OLD.CODIGO = " +
            std::to_string(1000 + binding::Table::kDeleteBlock + 64) +
            ") THEN EXCEPTION REFUSED; END");
        session->commit();
    }
    before_ = support::productStates(other());
    const auto blocksBefore = support::productStates(blocksDatabase);
    const auto rowsBefore = support::productStates(rowsDatabase);

    Program loop(folder_.path().string());
    Program blocks(blocksFolder.path().string(), support::libraryWithoutCursorLoops());
    Program rows(rowsFolder.path().string(), support::libraryWithoutBlocks());
    const std::string error = loop.pressExpectingError();
    EXPECT_EQ(error, blocks.pressExpectingError());
    EXPECT_EQ(error, rows.pressExpectingError());
    EXPECT_NE(error.find("refused by the shop's rules\r\n"), std::string::npos) << error;
    EXPECT_NE(error.find("At trigger 'REFUSE'"), std::string::npos) << error;
    expectStoppedAtFailingProduct();
    EXPECT_GT(support::expectStoppedAt(blocksDatabase, blocksBefore, kFailing), 10);
    EXPECT_GT(support::expectStoppedAt(rowsDatabase, rowsBefore, kFailing), 10);

    for (SqlSession* session : databases) {
        session->execute("DROP TRIGGER REFUSE");
        session->commit();
    }
    for (Program* program : {&loop, &blocks, &rows}) {
        program->press();
        EXPECT_EQ(program->finishedMessages(), 1);
    }
    const auto log = [](SqlSession& session) {
        std::vector<std::string> deleted;
        for (const auto& row : session.query(
                 "SELECT PRODUTO, FILIAL, CODIGO, MARCA, TAMANHO, COR FROM DELETED ORDER BY N")) {
            std::string text;
            for (const auto& field : row) text += field.value_or("<null>") + "|";
            deleted.push_back(text);
        }
        session.commit();
        return deleted;
    };
    const auto deleted = log(other());
    EXPECT_EQ(deleted, log(blocksDatabase));
    EXPECT_EQ(deleted, log(rowsDatabase));
    const std::set<std::string> once(deleted.begin(), deleted.end());
    EXPECT_EQ(once.size(), deleted.size()) << "a movement's delete fired twice";
    EXPECT_EQ(
        support::value(other(), "SELECT COUNT(*) FROM DELETED WHERE PRODUTO = 20 AND FILIAL = 1"),
        std::to_string(before_.at(kFailing).movements.size()));
    for (SqlSession* session : databases)
        EXPECT_EQ(support::disagreementsWithTotals(*session), std::vector<std::string>{});
}

// A till changes one movement of a product with a long history after the run's snapshot was
// taken, and commits, before the run reaches that product: deleting it is an update
// conflict, and the product is done again in a fresh snapshot, as for any other row.
TEST_P(FailureTest, MovementChangedAfterTheSnapshotInALongHistoryIsDoneAgain) {
    addHistory(other(), 2 * binding::Table::kDeleteBlock + 6);
    Program program(folder_.path().string());
    binding::Field& code = program.components().field("ProdutoCODIGO");
    binding::Field& branch = program.components().field("ProdutoFILIAL");
    bool changed = false;
    program.surroundings().localDate = [&] {
        if (!changed && ProductKey{code.asInteger(), branch.asInteger()} < kFailing) {
            changed = true;
            other().execute(
                "UPDATE MOV_PROD SET QUANTIDADE = -1 WHERE PRODUTO = 20 AND FILIAL = 1 "
                "AND CODIGO = " +
                std::to_string(1000 + binding::Table::kDeleteBlock + 64));
            other().commit();
        }
        return Program::kDay;
    };
    program.press();
    EXPECT_TRUE(changed);
    EXPECT_EQ(program.finishedMessages(), 1);
    EXPECT_EQ(program.retries(), 1);
    EXPECT_EQ(support::disagreementsWithTotals(other()), std::vector<std::string>{});
}

// The shop's server restarts while the program stays open after "Acabou": every handle the
// program holds is dead. The next press finds the connection dead before it has done any
// work, attaches again and does the work, as it would after restarting the program.
TEST(LostConnection, ServerRestartedWhileTheProgramStaysOpen) {
    if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = 30;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(folder.database(), options);
    support::shareWithServer(folder.database());
    Program program(folder.path().string());
    // The program reaches the file through the server by name, as a shop's terminal does.
    const std::string throughServer = support::serverDatabase(folder.path().string());
    program.surroundings().currentDirectory = [throughServer] { return throughServer; };
    program.press();
    ASSERT_EQ(program.finishedMessages(), 1);

    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart + 1));
        support::restartServer();
        {
            // A sale while the program's connection is dead.
            auto terminal = SqlSession::attach(support::serverDatabase(folder.database()));
            terminal.execute("UPDATE COR_PROD SET SALDO = SALDO - 1 WHERE PRODUTO = 7");
            terminal.commit();
        }
        EXPECT_EQ(program.pressExpectingError(), "(no error)");
        EXPECT_EQ(program.finishedMessages(), restart + 2);
        auto check = SqlSession::attach(support::serverDatabase(folder.database()));
        EXPECT_EQ(support::disagreementsWithTotals(check), std::vector<std::string>{});
    }
}

// A row being written when the write finds the connection dead: starting the transaction
// attaches again and closes the table with the old connection, and the write says so
// instead of writing what the closed table no longer holds. The next press works.
TEST(LostConnection, RowWrittenAfterTheConnectionDiedIsRefused) {
    if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = 10;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(folder.database(), options);
    support::shareWithServer(folder.database());
    Program program(folder.path().string());
    const std::string throughServer = support::serverDatabase(folder.path().string());
    program.surroundings().currentDirectory = [throughServer] { return throughServer; };
    program.press();
    binding::Table& movements = program.components().table("Movimento");
    movements.insert();
    for (const char* name : {"MovimentoCODIGO", "MovimentoFILIAL", "MovimentoPRODUTO",
                             "MovimentoMARCA", "MovimentoTAMANHO", "MovimentoCOR"})
        program.components().field(name).setInteger(77);
    support::restartServer();
    try {
        movements.post();
        ADD_FAILURE() << "a row of a closed table was written";
    } catch (const binding::Error& error) {
        EXPECT_STREQ(error.what(), "Movimento: Cannot perform this operation on a closed dataset");
    }
    EXPECT_EQ(program.pressExpectingError(), "(no error)");
    EXPECT_EQ(program.finishedMessages(), 2);
    auto check = SqlSession::attach(support::serverDatabase(folder.database()));
    EXPECT_EQ(support::value(check, "SELECT COUNT(*) FROM MOV_PROD WHERE CODIGO = 77"), "0");
}

// A client library that, once armed, makes the connection look dead to the program while
// the server keeps it: the next statement fails as a dropped network does, and the rollback
// and detach that follow never reach the server. The server is left with the attachment,
// its transaction and its row locks, as when a network path dies under a run.
struct DroppedPath {
    static inline const binding::ClientApi* real = nullptr;
    static inline bool armed = false;      // the next statement fails
    static inline bool orphaning = false;  // rollbacks and detaches go nowhere
    static ISC_STATUS execute(ISC_STATUS* status, isc_tr_handle* transaction,
                              isc_stmt_handle* statement, unsigned short version,
                              const XSQLDA* in) {
        if (!armed) return real->dsql_execute(status, transaction, statement, version, in);
        armed = false;
        orphaning = true;
        const ISC_STATUS lost[] = {isc_arg_gds,    isc_network_error,
                                   isc_arg_string, reinterpret_cast<ISC_STATUS>("127.0.0.1"),
                                   isc_arg_gds,    isc_net_read_err,
                                   isc_arg_end};
        std::copy(std::begin(lost), std::end(lost), status);
        return status[1];
    }
    static ISC_STATUS rollback(ISC_STATUS* status, isc_tr_handle* transaction) {
        if (!orphaning) return real->rollback_transaction(status, transaction);
        *transaction = 0;
        status[0] = isc_arg_gds;
        status[1] = 0;
        status[2] = isc_arg_end;
        return 0;
    }
    static ISC_STATUS detach(ISC_STATUS* status, isc_db_handle* database) {
        if (!orphaning) return real->detach_database(status, database);
        orphaning = false;
        *database = 0;
        status[0] = isc_arg_gds;
        status[1] = 0;
        status[2] = isc_arg_end;
        return 0;
    }
};

// The connection drops in the middle of a product, after the run took the product's rows
// and deleted its movements; the server keeps the old attachment and what it holds. The
// next press attaches again, has the server end the orphaned attachment and finishes
// without waiting for its own old work.
TEST(LostConnection, OrphanedAttachmentOfTheLostConnectionIsEnded) {
    if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = 30;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(folder.database(), options);
    support::shareWithServer(folder.database());
    static auto real = binding::loadClientLibrary(binding::defaultClientLibraryName());
    DroppedPath::real = real.get();
    auto api = std::make_shared<binding::ClientApi>(*real);
    api->dsql_execute = &DroppedPath::execute;
    api->rollback_transaction = &DroppedPath::rollback;
    api->detach_database = &DroppedPath::detach;
    Program program(folder.path().string(), api);
    const std::string throughServer = support::serverDatabase(folder.path().string());
    program.surroundings().currentDirectory = [throughServer] { return throughServer; };
    bool dropped = false;
    int dates = 0;
    // The summary movements take the clock after the product's movements were deleted.
    program.surroundings().localDate = [&] {
        if (!dropped && ++dates == 10) DroppedPath::armed = dropped = true;
        return Program::kDay;
    };
    const std::string error = program.pressExpectingError();
    ASSERT_TRUE(dropped) << error;
    EXPECT_NE(error.find("Error reading data from the connection"), std::string::npos) << error;
    auto check = SqlSession::attach(support::serverDatabase(folder.database()));
    const std::string others =
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
        "AND MON$SYSTEM_FLAG = 0";
    ASSERT_EQ(support::value(check, others), "1") << "the orphaned attachment is not there";

    // Without ending it, the next press would wait for the orphan for ever: a few reports
    // of a wait stop the press.
    int waits = 0;
    program.surroundings().waiting = [&](std::int32_t, std::int32_t) { ++waits; };
    program.surroundings().stopRequested = [&] { return waits >= 5; };
    EXPECT_EQ(program.pressExpectingError(), "(no error)");
    EXPECT_EQ(program.finishedMessages(), 1);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(support::value(check, others), "1");  // the new attachment alone
    EXPECT_EQ(support::disagreementsWithTotals(check), std::vector<std::string>{});
}

// The server restarts in the middle of a run, while the run waits for a product another
// terminal holds: the run ends with the error, every product is whole, and the next press
// attaches again and finishes the work.
TEST(LostConnection, ServerRestartedInTheMiddleOfARun) {
    if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = 60;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(folder.database(), options);
    support::shareWithServer(folder.database());
    const std::string database = support::serverDatabase(folder.database());
    std::map<ProductKey, support::ProductState> before;
    {
        auto session = SqlSession::attach(database);
        before = support::productStates(session);
    }
    auto terminal = SqlSession::attach(database);
    terminal.execute("UPDATE PRODUTO SET NOME = NOME WHERE CODIGO = 20 AND FILIAL = 1");

    Program program(folder.path().string());
    const std::string throughServer = support::serverDatabase(folder.path().string());
    program.surroundings().currentDirectory = [throughServer] { return throughServer; };
    // Restarts the server once the run has committed a product; the held product keeps the
    // run from ending before that.
    auto restart = std::async(std::launch::async, [&database] {
        auto watcher = SqlSession::attach(database);
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (support::value(watcher, "SELECT COUNT(*) FROM MOV_PROD WHERE MARCA = 0") == "0")
            if (std::chrono::steady_clock::now() > end) return false;
        support::restartServer();
        return true;
    });
    const std::string error = program.pressExpectingError();
    ASSERT_TRUE(restart.get()) << "the run never committed a product";
    EXPECT_NE(error, "(no error)");
    std::cout << "restart in a run: " << error << "\n";
    EXPECT_EQ(program.finishedMessages(), 0);

    {
        auto session = SqlSession::attach(database);
        const auto now = support::productStates(session);
        std::set<std::string> wrong;
        for (const std::string& problem : support::disagreementsWithTotals(session))
            wrong.insert(problem.substr(0, problem.find(':')));
        int rebuilt = 0;
        for (const auto& [key, state] : now) {
            const std::string name = std::to_string(key.first) + "/" + std::to_string(key.second);
            const bool isOld = state == before.at(key);
            EXPECT_TRUE(isOld || wrong.count(name) == 0) << name << " is half-done";
            if (!isOld) {
                ++rebuilt;
                EXPECT_LT(key, kFailing) << name << " rebuilt past the held product";
            }
        }
        EXPECT_GT(rebuilt, 0);
    }
    program.press();
    EXPECT_EQ(program.finishedMessages(), 1);
    auto session = SqlSession::attach(database);
    EXPECT_EQ(support::disagreementsWithTotals(session), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Routes, FailureTest, ::testing::Values(Route::Embedded, Route::Server),
                         [](const auto& route) {
                             return route.param == Route::Embedded ? "Embedded" : "Server";
                         });

}  // namespace
