// What the tests' server answers when a row the program wants is held, changed or caught in a
// deadlock: the status vectors from which the program decides to wait, redo the product or
// report. Each server version's answers are recorded here, and a server that answers
// otherwise (a new version, a changed default) fails this test before it misleads the run.
#include <gtest/gtest.h>
#include <ibase.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace {

std::string codeName(ISC_STATUS code) {
    static const std::map<ISC_STATUS, const char*> names = {
        {isc_bad_tpb_content, "isc_bad_tpb_content"},
        {isc_deadlock, "isc_deadlock"},
        {isc_lock_conflict, "isc_lock_conflict"},
        {isc_update_conflict, "isc_update_conflict"},
        {isc_lock_timeout, "isc_lock_timeout"},
        {isc_concurrent_transaction, "isc_concurrent_transaction"},
        {isc_tra_state, "isc_tra_state"},
        {335544890, "isc_tpb_conflicting_options"},
    };
    const auto found = names.find(code);
    return (found != names.end() ? found->second : "code") + std::string(" ") +
           std::to_string(code);
}

// The vector as one line: each code by name and number, each argument after its code, a
// transaction number as "#" since it changes from run to run.
std::string render(const ISC_STATUS* status) {
    std::string text;
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        switch (kind) {
            case isc_arg_gds:
                text += (text.empty() ? "" : "; ") + codeName(*p++);
                break;
            case isc_arg_warning:
                text += "; warning " + codeName(*p++);
                break;
            case isc_arg_number:
                ++p;
                text += " #";
                break;
            case isc_arg_string:
            case isc_arg_interpreted: {
                // Through the network a transaction number comes as text.
                const std::string argument = reinterpret_cast<const char*>(*p++);
                const bool number = !argument.empty() &&
                                    argument.find_first_not_of("0123456789") == std::string::npos;
                text += number ? " #" : " \"" + argument + "\"";
                break;
            }
            case isc_arg_sql_state:
                text += "; sqlstate " + std::string(reinterpret_cast<const char*>(*p++));
                break;
            case isc_arg_cstring:
                text +=
                    " \"" +
                    std::string(reinterpret_cast<const char*>(p[1]), static_cast<size_t>(p[0])) +
                    "\"";
                p += 2;
                break;
            default:
                text += "; argument kind " + std::to_string(kind);
                ++p;
        }
    }
    return text;
}

// The answer of one call: empty when it succeeded.
using Answer = std::string;
Answer answer(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0 ? render(status) : "";
}

class Attachment {
  public:
    explicit Attachment(const std::string& database) {
        std::string dpb{static_cast<char>(isc_dpb_version1)};
        for (auto [item, value] :
             {std::pair{isc_dpb_user_name, "SYSDBA"}, std::pair{isc_dpb_password, "pinecrest"}}) {
            dpb += static_cast<char>(item);
            dpb += static_cast<char>(std::char_traits<char>::length(value));
            dpb += value;
        }
        ISC_STATUS_ARRAY status;
        isc_attach_database(status, 0, database.c_str(), &handle_, static_cast<short>(dpb.size()),
                            dpb.data());
        if (!answer(status).empty()) throw std::runtime_error("attach: " + answer(status));
    }
    ~Attachment() {
        ISC_STATUS_ARRAY status;
        isc_detach_database(status, &handle_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    isc_db_handle* handle() { return &handle_; }

  private:
    isc_db_handle handle_ = 0;
};

// A transaction with the given parameter block; rolled back unless committed.
class Transaction {
  public:
    Transaction(Attachment& attachment, std::string tpb) : attachment_(attachment) {
        ISC_STATUS_ARRAY status;
        isc_start_transaction(status, &handle_, 1, attachment.handle(),
                              static_cast<unsigned short>(tpb.size()), tpb.data());
        started_ = answer(status);
    }
    ~Transaction() {
        ISC_STATUS_ARRAY status;
        if (handle_ != 0) isc_rollback_transaction(status, &handle_);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // What starting it answered: empty when it started.
    const Answer& started() const { return started_; }
    Answer run(const std::string& sql) {
        ISC_STATUS_ARRAY status;
        isc_dsql_execute_immediate(status, attachment_.handle(), &handle_, 0, sql.c_str(), 3,
                                   nullptr);
        return answer(status);
    }
    void rollback() {
        ISC_STATUS_ARRAY status;
        isc_rollback_transaction(status, &handle_);
    }
    void commit() {
        ISC_STATUS_ARRAY status;
        isc_commit_transaction(status, &handle_);
        if (!answer(status).empty()) throw std::runtime_error("commit: " + answer(status));
    }

  private:
    Attachment& attachment_;
    isc_tr_handle handle_ = 0;
    Answer started_;
};

std::string tpb(std::initializer_list<int> items, int lockTimeout = 0) {
    std::string bytes{static_cast<char>(isc_tpb_version3)};
    for (int item : items) bytes += static_cast<char>(item);
    if (lockTimeout > 0) {
        bytes += static_cast<char>(isc_tpb_lock_timeout);
        bytes += static_cast<char>(4);
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((lockTimeout >> shift) & 0xff);
    }
    return bytes;
}

// The program's own transactions: a snapshot that waits, here at most a second.
const std::string kWaitingSnapshot = tpb({isc_tpb_concurrency, isc_tpb_write, isc_tpb_wait}, 1);
// A terminal's: read committed, waiting for as long as it takes.
const std::string kTerminal =
    tpb({isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_write, isc_tpb_wait});

class ServerAnswersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
        support::createStockDatabase(folder_);
        database_ = support::serverDatabase(folder_.database());
        Attachment setup(database_);
        {
            Transaction ddl(setup, kTerminal);
            ASSERT_EQ(ddl.run("CREATE TABLE HELD (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)"),
                      "");
            ddl.commit();
        }
        Transaction rows(setup, kTerminal);
        ASSERT_EQ(rows.run("INSERT INTO HELD VALUES (1, 0)"), "");
        ASSERT_EQ(rows.run("INSERT INTO HELD VALUES (2, 0)"), "");
        rows.commit();
        // The server's major version picks the recorded answers.
        fbtools::SqlSession session = fbtools::SqlSession::attach(database_);
        version_ = support::value(
            session, "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
        major_ = version_.substr(0, version_.find('.'));
    }

    // Waits (a hang guard, never a measure) until a statement of another attachment is
    // running, that is waiting for a row here.
    void awaitWaitingStatement() {
        fbtools::SqlSession session = fbtools::SqlSession::attach(database_);
        for (int i = 0; i < 6000; ++i) {
            if (support::value(session,
                               "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                               "AND MON$SQL_TEXT CONTAINING 'HELD'") != "0")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no statement came to wait";
    }

    // Expects `actual` to be the answer recorded for this server's version.
    void expectAnswer(const std::map<std::string, Answer>& byVersion, const Answer& actual) {
        const auto found = byVersion.find(major_);
        ASSERT_NE(found, byVersion.end())
            << "no answers recorded for Firebird " << version_ << "; this one answered: " << actual;
        EXPECT_EQ(actual, found->second);
    }

    support::ScratchFolder folder_;
    std::string database_;
    std::string version_, major_;
};

// The answers below are the server's as its own version's client passes them on: the
// program under test loads the same client library (libfbclient.so.2) as this test.
TEST_F(ServerAnswersTest, ClientLibraryIsTheServersOwnVersion) {
    char text[256] = {};
    isc_get_client_version(text);
    const std::string client = text;  // such as "LI-V4.0.5.3140 Firebird 4.0"
    const auto at = client.find("Firebird ");
    ASSERT_NE(at, std::string::npos) << client;
    EXPECT_EQ(client.substr(at + 9, client.find('.', at) - at - 9), major_)
        << "client " << client << ", server " << version_;
}

// Through the server 3.0 and 4.0 answer alike: a held row whose wait timed out, a row changed
// after the snapshot and a true deadlock all give the same vector, the transaction number as
// text, no SQLSTATE.
const Answer kConflict =
    "isc_deadlock 335544336; isc_update_conflict 335544451; isc_concurrent_transaction "
    "335544878 #";
const std::map<std::string, Answer> kConflictByVersion = {{"3", kConflict}, {"4", kConflict}};

// A row a terminal holds, its transaction open and idle: the wait ends after the lock
// timeout, for an update and a delete alike.
TEST_F(ServerAnswersTest, RowHeldByAnIdleTerminal) {
    Attachment terminal(database_), program(database_);
    Transaction holder(terminal, kTerminal);
    ASSERT_EQ(holder.run("UPDATE HELD SET V = 1 WHERE ID = 1"), "");
    for (const char* sql :
         {"UPDATE HELD SET V = 2 WHERE ID = 1", "DELETE FROM HELD WHERE ID = 1"}) {
        Transaction snapshot(program, kWaitingSnapshot);
        ASSERT_EQ(snapshot.started(), "");
        expectAnswer(kConflictByVersion, snapshot.run(sql));
    }
}

// The same while the terminal's transaction is running a statement of its own (itself
// waiting for a row a third connection holds).
TEST_F(ServerAnswersTest, RowHeldByATerminalRunningAStatement) {
    Attachment third(database_), terminal(database_), program(database_);
    Transaction other(third, kTerminal);
    ASSERT_EQ(other.run("UPDATE HELD SET V = 1 WHERE ID = 2"), "");
    Transaction holder(terminal, kTerminal);
    ASSERT_EQ(holder.run("UPDATE HELD SET V = 1 WHERE ID = 1"), "");
    Answer holderAnswer = "(not run)";
    std::thread running([&] { holderAnswer = holder.run("UPDATE HELD SET V = 3 WHERE ID = 2"); });
    awaitWaitingStatement();
    Answer programAnswer;
    {
        Transaction snapshot(program, kWaitingSnapshot);
        programAnswer = snapshot.run("UPDATE HELD SET V = 2 WHERE ID = 1");
    }
    other.commit();
    running.join();
    expectAnswer(kConflictByVersion, programAnswer);
    // The terminal, read committed, meets the third one's committed change as a conflict on
    // 3.0; 4.0 runs its statement again over the committed row (read consistency).
    expectAnswer({{"3", kConflict}, {"4", ""}}, holderAnswer);
}

// A row a terminal changed and committed after the program's snapshot began: no wait, a
// conflict at once.
TEST_F(ServerAnswersTest, RowChangedAfterTheSnapshot) {
    Attachment terminal(database_), program(database_);
    Transaction snapshot(program, kWaitingSnapshot);
    ASSERT_EQ(snapshot.run("UPDATE HELD SET V = 5 WHERE ID = 2"), "");
    {
        Transaction holder(terminal, kTerminal);
        ASSERT_EQ(holder.run("UPDATE HELD SET V = 1 WHERE ID = 1"), "");
        holder.commit();
    }
    expectAnswer(kConflictByVersion, snapshot.run("UPDATE HELD SET V = 2 WHERE ID = 1"));
}

// Two transactions each waiting for the other's row, without a lock timeout: the server
// ends the wait of one of them.
TEST_F(ServerAnswersTest, TrueDeadlock) {
    Attachment first(database_), second(database_);
    const std::string waiting = tpb({isc_tpb_concurrency, isc_tpb_write, isc_tpb_wait});
    Transaction a(first, waiting), b(second, waiting);
    ASSERT_EQ(a.run("UPDATE HELD SET V = 1 WHERE ID = 1"), "");
    ASSERT_EQ(b.run("UPDATE HELD SET V = 1 WHERE ID = 2"), "");
    Answer aAnswer = "(not run)";
    // The one refused gives its rows up, so the other goes on.
    std::thread waits([&] {
        aAnswer = a.run("UPDATE HELD SET V = 2 WHERE ID = 2");
        if (!aAnswer.empty()) a.rollback();
    });
    awaitWaitingStatement();
    const Answer bAnswer = b.run("UPDATE HELD SET V = 2 WHERE ID = 1");
    if (!bAnswer.empty()) b.rollback();
    waits.join();
    const Answer& refused = aAnswer.empty() ? bAnswer : aAnswer;
    EXPECT_TRUE(aAnswer.empty() != bAnswer.empty()) << aAnswer << " / " << bAnswer;
    expectAnswer(kConflictByVersion, refused);
}

// A lock timeout asked of a transaction that does not wait: no server at hand refuses a
// lock timeout as such, and this is the nearest refusal there is.
TEST_F(ServerAnswersTest, LockTimeoutWithoutWaiting) {
    Attachment program(database_);
    Transaction refused(program, tpb({isc_tpb_concurrency, isc_tpb_write, isc_tpb_nowait}, 1));
    const Answer conflicting =
        "isc_bad_tpb_content 335544330; isc_tpb_conflicting_options 335544890 "
        "\"isc_tpb_lock_timeout\" \"isc_tpb_nowait\"";
    expectAnswer({{"3", conflicting}, {"4", conflicting}}, refused.started());
}

}  // namespace
