// The binding as the user meets it: every kind of bad input ends in one clear error with
// exactly the text the error box shows, loses nothing that was committed, and a later press
// completes once the cause has gone. Databases of the older SQL dialect and column names
// that need quoting work as any other. The main cases run through the embedded engine and,
// when a server answers on loopback, through the server holding the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <sstream>

#include "binding/error.h"
#include "binding/lock_wait.h"
#include "binding/statement.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using fbtools::SqlSession;
using support::Program;
using support::value;

void run(SqlSession& session, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) session.execute(sql);
    session.commit();
}

// Three products with stale sums and an old movement each; plain SQL, so it reads the same
// in either dialect.
void addThreeProducts(SqlSession& session) {
    for (int code = 1; code <= 3; ++code) {
        const std::string c = std::to_string(code);
        run(session, {
                         "INSERT INTO PRODUTO (CODIGO, FILIAL, NOME, SALDO, ESTOQUEFISICO) "
                         "VALUES (" +
                             c + ", 1, 'P" + c + "', 99, 99)",
                         "INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (" + c +
                             ", 1, 1, 10)",
                         "INSERT INTO COR_PROD VALUES (" + c + ", 1, 10, 1, " + c + ".5, " + c +
                             ".25, NULL)",
                         "INSERT INTO COR_PROD VALUES (" + c + ", 1, 10, 2, 1.125, -0.5, NULL)",
                         "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, "
                         "QUANTIDADE, SITUACAO) VALUES (7, 1, " +
                             c + ", 0, 0, 0, 99, '1')",
                     });
    }
}

// The first row, its values joined by "|".
std::string rowText(SqlSession& session, const std::string& sql) {
    auto rows = session.query(sql);
    session.commit();
    std::string text;
    for (const auto& column : rows.at(0))
        text += (text.empty() ? "" : "|") + column.value_or("<null>");
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return result;
        start = end + 2;
    }
}

// A client-library text as the user must see it: the library's lines joined by CR LF, no
// bare line feed, no final full stop, and the line that says what is wrong among them.
void expectLibraryText(const std::string& text, const std::string& keyLine) {
    const auto parts = lines(text);
    EXPECT_NE(std::find(parts.begin(), parts.end(), keyLine), parts.end())
        << "no line \"" << keyLine << "\" in:\n"
        << text;
    for (const auto& part : parts) {
        EXPECT_EQ(part.find('\n'), std::string::npos) << text;
        EXPECT_EQ(part.find('\r'), std::string::npos) << text;
    }
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.') << text;
}

void gfix(const std::string& arguments, const std::string& file) {
    const std::string command =
        "gfix " + arguments + " -user SYSDBA -password pinecrest '" + file + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "<no file>";
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// ---- The text of a failed library call -----------------------------------------------------

// Lines handed out by a stand-in for the library's fb_interpret.
const std::vector<std::string>* fakeLines = nullptr;
ISC_LONG fakeInterpret(char* buffer, unsigned int size, const ISC_STATUS** cursor) {
    const auto index = static_cast<std::size_t>(**cursor);
    if (index >= fakeLines->size()) return 0;
    std::snprintf(buffer, size, "%s", (*fakeLines)[index].c_str());
    ++*cursor;
    return static_cast<ISC_LONG>((*fakeLines)[index].size());
}

TEST(LibraryErrorText, LinesJoinedByCrLfAndOneFinalFullStopDropped) {
    binding::ClientApi api;
    api.interpret = fakeInterpret;
    const ISC_STATUS status[] = {0, 1, 2, 3};
    const struct {
        std::vector<std::string> lines;
        std::string shown;
    } cases[] = {
        {{"Dynamic SQL Error", "SQL error code = -204", "Table unknown."},
         "Dynamic SQL Error\r\nSQL error code = -204\r\nTable unknown"},
        {{"Your user name and password are not defined.", "Ask the administrator.."},
         "Your user name and password are not defined.\r\nAsk the administrator."},
        {{"one line"}, "one line"},
    };
    for (const auto& c : cases) {
        fakeLines = &c.lines;
        EXPECT_EQ(binding::statusText(api, status), c.shown);
    }
    fakeLines = nullptr;
}

// Which failures the rebuild may try again in a fresh snapshot. The first vector is the one
// the engine gives, embedded and through a server, when a row changed after the snapshot
// (RouteTest below meets it for real); the others keep codes of their own.
TEST(LibraryErrorKind, OnlyUpdateConflictsAndDeadlocksCountAsConflicts) {
    const struct {
        const char* name;
        std::vector<ISC_STATUS> status;
        bool conflict;
    } cases[] = {
        {"update conflict",
         {isc_arg_gds, isc_deadlock, isc_arg_gds, isc_update_conflict, isc_arg_gds,
          isc_concurrent_transaction, isc_arg_number, 8, isc_arg_end},
         true},
        {"deadlock alone", {isc_arg_gds, isc_deadlock, isc_arg_end}, true},
        {"lock conflict of a no-wait transaction",
         {isc_arg_gds, isc_lock_conflict, isc_arg_gds, isc_deadlock, isc_arg_gds,
          isc_update_conflict, isc_arg_end},
         false},
        {"lock time-out",
         {isc_arg_gds, isc_lock_timeout, isc_arg_gds, isc_deadlock, isc_arg_end},
         false},
        {"unique key", {isc_arg_gds, isc_unique_key_violation, isc_arg_end}, false},
        {"connection gone",
         {isc_arg_gds, isc_network_error, isc_arg_string, 0, isc_arg_gds, isc_net_read_err,
          isc_arg_end},
         false},
    };
    binding::ClientApi api;
    const std::vector<std::string> noLines;
    fakeLines = &noLines;
    api.interpret = fakeInterpret;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A status vector opens with isc_arg_gds, which is also the "failed" flag.
        EXPECT_EQ(binding::Error::fromStatus(api, c.status.data()).updateConflict(), c.conflict);
    }
    fakeLines = nullptr;
}

// A failure inside a block of deletes is reported as the failing delete alone reports it:
// the engine's line naming the block's own position goes, every other code, argument and
// trace line stays. Vectors as the engine gives them (FailureTest meets them for real).
TEST(LibraryErrorText, ABlockReportsWhatItsStatementAloneWouldReport) {
    static const char refused[] = "REFUSED", text[] = "refused by the shop's rules";
    const auto arg = [](const char* s) { return reinterpret_cast<ISC_STATUS>(s); };
    const std::vector<ISC_STATUS> exception = {
        isc_arg_gds,    isc_except,   isc_arg_number, 1,          isc_arg_gds,    isc_random,
        isc_arg_string, arg(refused), isc_arg_gds,    isc_random, isc_arg_string, arg(text)};
    const auto with = [](std::vector<ISC_STATUS> status, std::vector<ISC_STATUS> more) {
        status.insert(status.end(), more.begin(), more.end());
        status.push_back(isc_arg_end);
        return status;
    };
    const auto trace = [&](const char* lines) {
        return std::vector<ISC_STATUS>{isc_arg_gds, isc_stack_trace, isc_arg_string, arg(lines)};
    };
    static const char cstring[] = "At trigger 'R' line: 1, col: 67\nAt block line: 3, col: 2";
    const struct {
        const char* name;
        std::vector<ISC_STATUS> block, alone;
    } cases[] = {
        {"a trigger's exception",
         with(exception, trace("At trigger 'REFUSE' line: 1, col: 58\nAt block line: 1, col: 95")),
         with(exception, trace("At trigger 'REFUSE' line: 1, col: 58"))},
        {"a procedure called by a trigger",
         with(exception, trace("At procedure 'P' line: 2, col: 3\nAt trigger 'T' line: 1, col: "
                               "9\nAt block line: 1, col: 5")),
         with(exception,
              trace("At procedure 'P' line: 2, col: 3\nAt trigger 'T' line: 1, col: 9"))},
        {"a constraint met by the block's own delete",
         with({isc_arg_gds, isc_foreign_key, isc_arg_string, arg("FK_MOV"), isc_arg_string,
               arg("MOV_PROD")},
              trace("At block line: 1, col: 40")),
         with({isc_arg_gds, isc_foreign_key, isc_arg_string, arg("FK_MOV"), isc_arg_string,
               arg("MOV_PROD")},
              {})},
        {"a trace of counted text",
         with(exception,
              {isc_arg_gds, isc_stack_trace, isc_arg_cstring, sizeof cstring - 1, arg(cstring)}),
         with(exception, trace("At trigger 'R' line: 1, col: 67"))},
        {"an update conflict, no trace",
         with({isc_arg_gds, isc_deadlock, isc_arg_gds, isc_update_conflict, isc_arg_gds,
               isc_concurrent_transaction, isc_arg_number, 8},
              {}),
         with({isc_arg_gds, isc_deadlock, isc_arg_gds, isc_update_conflict, isc_arg_gds,
               isc_concurrent_transaction, isc_arg_number, 8},
              {})},
    };
    const auto api = binding::loadClientLibrary(binding::defaultClientLibraryName());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<std::string> kept;
        const std::vector<ISC_STATUS> shortened =
            binding::withoutBlockPosition(c.block.data(), kept);
        EXPECT_EQ(binding::statusText(*api, shortened.data()),
                  binding::statusText(*api, c.alone.data()));
        EXPECT_EQ(binding::Error::fromStatus(*api, shortened.data()).engineCode(), c.alone[1]);
        EXPECT_EQ(binding::statusText(*api, shortened.data()).find("At block"), std::string::npos);
    }
}

// Only a server that does not know a statement's words makes the binding do without it.
TEST(LibraryErrorKind, OnlyASyntaxErrorSaysTheServerLacksAStatement) {
    static const char word[] = "BLOCK", table[] = "NOPE";
    const auto arg = [](const char* s) { return reinterpret_cast<ISC_STATUS>(s); };
    const struct {
        const char* name;
        std::vector<ISC_STATUS> status;
        bool refused;
    } cases[] = {
        {"token unknown",
         {isc_arg_gds, isc_dsql_error, isc_arg_gds, isc_sqlerr, isc_arg_number, -104, isc_arg_gds,
          isc_dsql_token_unk_err, isc_arg_number, 1, isc_arg_number, 9, isc_arg_gds, isc_random,
          isc_arg_string, arg(word), isc_arg_end},
         true},
        {"table unknown",
         {isc_arg_gds, isc_dsql_error, isc_arg_gds, isc_sqlerr, isc_arg_number, -204, isc_arg_gds,
          isc_dsql_relation_err, isc_arg_gds, isc_random, isc_arg_string, arg(table), isc_arg_end},
         false},
        {"lock conflict", {isc_arg_gds, isc_lock_conflict, isc_arg_end}, false},
        {"connection gone",
         {isc_arg_gds, isc_network_error, isc_arg_string, arg(word), isc_arg_gds, isc_net_read_err,
          isc_arg_end},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(binding::refusesSyntax(c.status.data()), c.refused) << c.name;
}

// What a statement that met a row another transaction holds does, from the status vector as
// each server version gives it (3.0 as met here, 4.0 as measured on a 4.0.5 server; the
// others as their engines word it), what the monitoring tables said of the holder, and
// whether the transaction holds rows.
TEST(LockWaitDecision, EachServersVectorsLeadToTheSameSteps) {
    using binding::TransactionState;
    using binding::WaitStep;
    static const char holderText[] = "57";
    const auto text = reinterpret_cast<ISC_STATUS>(holderText);
    // 3.0: a timed-out wait and a change committed after the snapshot alike, N as text.
    const std::vector<ISC_STATUS> v30 = {
        isc_arg_gds,         isc_deadlock, isc_arg_gds,
        isc_update_conflict, isc_arg_gds,  isc_concurrent_transaction,
        isc_arg_string,      text,         isc_arg_end};
    // 2.1 and 2.5: the timeout first, then the conflict codes, N as a number; or the timeout
    // alone; the committed change without the timeout.
    const std::vector<ISC_STATUS> v25Timeout = {isc_arg_gds,    isc_lock_timeout,
                                                isc_arg_gds,    isc_deadlock,
                                                isc_arg_gds,    isc_update_conflict,
                                                isc_arg_gds,    isc_concurrent_transaction,
                                                isc_arg_number, 57,
                                                isc_arg_end};
    const std::vector<ISC_STATUS> v25TimeoutAlone = {isc_arg_gds, isc_lock_timeout, isc_arg_end};
    const std::vector<ISC_STATUS> v25Conflict = {
        isc_arg_gds,         isc_deadlock, isc_arg_gds,
        isc_update_conflict, isc_arg_gds,  isc_concurrent_transaction,
        isc_arg_number,      57,           isc_arg_end};
    // 2.0 and 1.5: no holder's number.
    const std::vector<ISC_STATUS> v20Conflict = {isc_arg_gds, isc_deadlock, isc_arg_gds,
                                                 isc_update_conflict, isc_arg_end};
    const std::vector<ISC_STATUS> v15Deadlock = {isc_arg_gds, isc_deadlock, isc_arg_end};
    const std::vector<ISC_STATUS> noWait = {isc_arg_gds,    isc_lock_conflict,
                                            isc_arg_gds,    isc_deadlock,
                                            isc_arg_gds,    isc_update_conflict,
                                            isc_arg_gds,    isc_concurrent_transaction,
                                            isc_arg_number, 57,
                                            isc_arg_end};
    const std::vector<ISC_STATUS> lost = {isc_arg_gds, isc_network_error, isc_arg_string, text,
                                          isc_arg_gds, isc_net_read_err,  isc_arg_end};
    const std::vector<ISC_STATUS> unique = {isc_arg_gds, isc_unique_key_violation, isc_arg_end};

    const auto Ended = TransactionState::Ended, Between = TransactionState::Between,
               Running = TransactionState::Running, Unknown = TransactionState::Unknown;
    const std::optional<TransactionState> notAsked;
    const struct {
        const char* name;
        const std::vector<ISC_STATUS>& status;
        bool lockTimeout, holdsRows, askDue, monitoring;
        std::optional<TransactionState> holder;
        std::int64_t endedHolder;
        WaitStep step;
    } cases[] = {
        {"3.0, question not due", v30, true, false, false, true, notAsked, 0, WaitStep::Wait},
        {"3.0, question due", v30, true, true, true, true, notAsked, 0, WaitStep::Ask},
        {"3.0, holder ended", v30, true, true, true, true, Ended, 0, WaitStep::Again},
        {"3.0, the ended holder met again: its commit", v30, true, true, false, true, notAsked, 57,
         WaitStep::Redo},
        {"3.0, holder between statements, rows held", v30, true, true, true, true, Between, 0,
         WaitStep::Wait},
        {"3.0, holder busy, nothing held", v30, true, false, true, true, Running, 0,
         WaitStep::Wait},
        {"3.0, holder busy, rows held", v30, true, true, true, true, Running, 0, WaitStep::GiveWay},
        {"2.5, timed out, question not due", v25Timeout, true, true, false, true, notAsked, 0,
         WaitStep::Wait},
        {"2.5, timed out, question due", v25Timeout, true, true, true, true, notAsked, 0,
         WaitStep::Ask},
        {"2.5, timed out, holder busy, rows held", v25Timeout, true, true, true, true, Running, 0,
         WaitStep::GiveWay},
        {"2.5, timed out, an ended holder is not its commit", v25Timeout, true, false, false, true,
         notAsked, 57, WaitStep::Wait},
        {"2.5, timeout alone, nothing held", v25TimeoutAlone, true, false, true, true, notAsked, 0,
         WaitStep::Wait},
        {"2.5, timeout alone, rows held, question due", v25TimeoutAlone, true, true, true, true,
         notAsked, 0, WaitStep::GiveWay},
        {"2.5, committed change, question due", v25Conflict, true, false, true, true, notAsked, 0,
         WaitStep::Ask},
        {"2.5, committed change, its holder ended", v25Conflict, true, false, true, true, Ended, 0,
         WaitStep::Again},
        {"2.5, committed change met again", v25Conflict, true, false, false, true, notAsked, 57,
         WaitStep::Redo},
        {"2.1, no answer from the tables, rows held", v25Timeout, true, true, true, true, Unknown,
         0, WaitStep::GiveWay},
        {"2.1, no answer from the tables, nothing held", v25Timeout, true, false, true, true,
         Unknown, 0, WaitStep::Wait},
        {"2.0, committed change", v20Conflict, true, true, true, false, notAsked, 0,
         WaitStep::Redo},
        {"2.0, timed out, no tables, rows held, question due", v25TimeoutAlone, true, true, true,
         false, notAsked, 0, WaitStep::GiveWay},
        {"2.0, timed out, no tables, question not due", v25TimeoutAlone, true, true, false, false,
         notAsked, 0, WaitStep::Wait},
        {"2.1 numbers, no tables, rows held, question due", v25Timeout, true, true, true, false,
         notAsked, 0, WaitStep::GiveWay},
        {"1.5, no lock timeout: a deadlock the engine found", v15Deadlock, false, true, false,
         false, notAsked, 0, WaitStep::Redo},
        {"1.5, no lock timeout: committed change", v20Conflict, false, false, false, false,
         notAsked, 0, WaitStep::Redo},
        // 4.0.5 through its server, as measured there: the same vector as 3.0 for a held
        // row, a busy holder, a change committed after the snapshot and a true deadlock.
        {"4.0, held row, question due", v30, true, false, true, true, notAsked, 0, WaitStep::Ask},
        {"4.0, held row, holder idle", v30, true, true, true, true, Between, 0, WaitStep::Wait},
        {"4.0, holder busy, rows held", v30, true, true, true, true, Running, 0, WaitStep::GiveWay},
        {"4.0, committed change, holder ended", v30, true, true, true, true, Ended, 0,
         WaitStep::Again},
        {"4.0, committed change met again", v30, true, true, false, true, notAsked, 57,
         WaitStep::Redo},
        {"4.0, a deadlock the engine found, no lock timeout", v30, false, true, false, true,
         notAsked, 0, WaitStep::Redo},
        {"lock conflict of a no-wait transaction", noWait, true, true, true, true, notAsked, 0,
         WaitStep::Report},
        {"connection gone", lost, true, true, true, true, notAsked, 0, WaitStep::Report},
        {"unique key", unique, true, true, true, true, notAsked, 0, WaitStep::Report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        binding::LockMeeting meeting;
        meeting.status = c.status.data();
        meeting.lockTimeout = c.lockTimeout;
        meeting.holdsRows = c.holdsRows;
        meeting.askDue = c.askDue;
        meeting.monitoring = c.monitoring;
        meeting.holderState = c.holder;
        meeting.endedHolder = c.endedHolder;
        EXPECT_EQ(binding::decideWait(meeting), c.step);
    }
}

// The monitoring tables are asked about a holder when it is met, then after 1, 2, 4, ... up
// to 30 more attempts; a new holder is asked about at once.
TEST(LockWaitDecision, HolderQuestionsBackOffToThirtyAttempts) {
    binding::HolderQuestions questions;
    std::vector<int> asked;
    for (int attempt = 0; attempt < 100; ++attempt)
        if (questions.met(57)) {
            asked.push_back(attempt);
            questions.asked();
        }
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 3, 7, 15, 31, 61, 91}));
    EXPECT_TRUE(questions.met(58));
    questions.asked();
    EXPECT_TRUE(questions.met(58));
    questions.asked();
    EXPECT_FALSE(questions.met(58));
    questions.reset();
    EXPECT_TRUE(questions.met(58));
}

// ---- Bad input: a clear error, nothing lost
// ----------------------------------------------------

class BadInputTest : public ::testing::Test {
  public:  // the cases below spoil and repair the file through these
    void SetUp() override {
        session_.emplace(support::createStockDatabase(folder_));
        addThreeProducts(db());
    }

    SqlSession& db() { return *session_; }
    std::string path() const { return folder_.database(); }
    void detach() { session_.reset(); }
    void attach() { session_.emplace(SqlSession::attach(path())); }
    void recreate() {
        detach();
        std::filesystem::remove(path());
        session_.emplace(support::createStockDatabase(folder_));
        addThreeProducts(db());
    }

    // What the failed press must not have touched: every row of the tables there are, or
    // the file's bytes while it is no database.
    std::string state(bool readable) {
        if (!readable) return fileBytes(path());
        std::string text;
        for (const char* table : {"PRODUTO", "TAM_PROD", "COR_PROD", "MOV_PROD"}) {
            if (value(db(), std::string("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                        "RDB$RELATION_NAME = '") +
                                table + "'") == "0")
                continue;
            text += table + std::string("\n");
            for (const auto& row :
                 db().query(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2, 3, 4")) {
                for (const auto& column : row) text += column.value_or("<null>") + "|";
                text += "\n";
            }
            db().commit();
        }
        return text;
    }

    support::ScratchFolder folder_;
    std::optional<SqlSession> session_;
};

struct BadInput {
    const char* name;
    std::function<void(BadInputTest&)> spoil;
    std::function<void(BadInputTest&)> repair;
    // The whole text for the binding's own messages; the telling line of a library text.
    std::function<std::string(const std::string& file)> expected;
    bool libraryText = false;
    bool readableWhenSpoilt = true;
    // The file's mode only changes with nobody attached: the user closes the program to
    // repair it.
    bool repairNeedsTheProgramClosed = false;
};

TEST_F(BadInputTest, EachShowsItsErrorLosesNothingAndALaterPressCompletes) {
    const BadInput inputs[] = {
        {"no database file",
         [](BadInputTest& t) {
             t.detach();
             std::filesystem::remove(t.path());
         },
         [](BadInputTest& t) { t.recreate(); },
         [](const std::string& file) {
             return "I/O error during \"open\" operation for file \"" + file + "\"";
         },
         true, false},
        {"a file of that name that is no database",
         [](BadInputTest& t) {
             t.detach();
             std::ofstream file(t.path(), std::ios::trunc);
             for (int line = 0; line < 2000; ++line)
                 file << "CODIGO;FILIAL;SALDO;" << line << ";1;0,000\n";
             support::shareWithServer(t.path());
         },
         [](BadInputTest& t) { t.recreate(); },
         [](const std::string& file) { return "file " + file + " is not a valid database"; }, true,
         false},
        {"database in read-only mode",
         [](BadInputTest& t) {
             t.detach();
             gfix("-mode read_only", t.path());
             t.attach();
         },
         [](BadInputTest& t) {
             t.detach();
             gfix("-mode read_write", t.path());
             t.attach();
         },
         [](const std::string&) { return "attempted update on read-only database"; }, true, true,
         true},
        {"no table COR_PROD", [](BadInputTest& t) { run(t.db(), {"DROP TABLE COR_PROD"}); },
         [](BadInputTest& t) {
             run(t.db(), {"CREATE TABLE COR_PROD (PRODUTO INTEGER NOT NULL, FILIAL INTEGER NOT "
                          "NULL, TAMANHO INTEGER NOT NULL, COR INTEGER NOT NULL, SALDO "
                          "NUMERIC(18,3), ESTOQUEFISICO NUMERIC(18,3), CODIGOBARRA VARCHAR(13))"});
             run(t.db(), {"INSERT INTO COR_PROD VALUES (2, 1, 10, 1, 4.5, 1, NULL)"});
         },
         [](const std::string&) {
             return "Dynamic SQL Error\r\nSQL error code = -204\r\nTable "
                    "unknown\r\nCOR_PROD\r\n"
                    "At line 1, column 24";
         }},
        {"MOV_PROD without SITUACAO",
         [](BadInputTest& t) { run(t.db(), {"ALTER TABLE MOV_PROD DROP SITUACAO"}); },
         [](BadInputTest& t) {
             run(t.db(), {"ALTER TABLE MOV_PROD ADD SITUACAO VARCHAR(1)",
                          "ALTER TABLE MOV_PROD ALTER SITUACAO POSITION 11"});
         },
         [](const std::string&) { return "Movimento: Field 'SITUACAO' not found"; }},
        {"COR_PROD without ESTOQUEFISICO",
         [](BadInputTest& t) { run(t.db(), {"ALTER TABLE COR_PROD DROP ESTOQUEFISICO"}); },
         [](BadInputTest& t) {
             run(t.db(), {"ALTER TABLE COR_PROD ADD ESTOQUEFISICO NUMERIC(18,3)",
                          "ALTER TABLE COR_PROD ALTER ESTOQUEFISICO POSITION 6"});
             run(t.db(), {"UPDATE COR_PROD SET ESTOQUEFISICO = 2.5 WHERE COR = 1"});
         },
         [](const std::string&) { return "Cor: Field 'ESTOQUEFISICO' not found"; }},
        {"COR_PROD.SALDO with two decimals",
         [](BadInputTest& t) {
             run(t.db(), {"ALTER TABLE COR_PROD DROP SALDO"});
             run(t.db(), {"ALTER TABLE COR_PROD ADD SALDO NUMERIC(18,2)",
                          "ALTER TABLE COR_PROD ALTER SALDO POSITION 5"});
             run(t.db(), {"UPDATE COR_PROD SET SALDO = 1.25"});
         },
         [](BadInputTest& t) {
             run(t.db(), {"ALTER TABLE COR_PROD DROP SALDO"});
             run(t.db(), {"ALTER TABLE COR_PROD ADD SALDO NUMERIC(18,3)",
                          "ALTER TABLE COR_PROD ALTER SALDO POSITION 5"});
             run(t.db(), {"UPDATE COR_PROD SET SALDO = 1.255"});
         },
         [](const std::string&) {
             return "Cor: Size mismatch for field 'SALDO', expecting: 3 actual: 2";
         }},
    };
    for (const BadInput& input : inputs) {
        SCOPED_TRACE(input.name);
        input.spoil(*this);
        const std::string before = state(input.readableWhenSpoilt);
        auto program = std::make_unique<Program>(folder_.path().string());

        const std::string error = program->pressExpectingError();
        if (input.libraryText) {
            expectLibraryText(error, input.expected(path()));
        } else {
            EXPECT_EQ(error, input.expected(path()));
        }
        EXPECT_EQ(state(input.readableWhenSpoilt), before);
        // The same error again: the failed press left nothing behind that changes it.
        EXPECT_EQ(program->pressExpectingError(), error);
        EXPECT_EQ(state(input.readableWhenSpoilt), before);

        if (input.repairNeedsTheProgramClosed) {
            program->close();
            program = std::make_unique<Program>(folder_.path().string());
        }
        input.repair(*this);
        program->press();
        EXPECT_EQ(program->finishedMessages(), 1);
        EXPECT_EQ(support::disagreementsWithTotals(db()), std::vector<std::string>{});
        program.reset();
        recreate();
    }
}

// The folder of the file is the current folder at each press; while attached, another one
// is refused without touching the connection, and the old folder keeps working.
TEST_F(BadInputTest, AnotherFolderWhileConnectedIsRefused) {
    Program program(folder_.path().string());
    program.press();
    support::ScratchFolder elsewhere;
    program.surroundings().currentDirectory = [&] { return elsewhere.path().string(); };
    EXPECT_EQ(program.pressExpectingError(), "Cannot perform operation -- DB is currently open");
    EXPECT_EQ(program.components().database("IBDatabase1").databaseName(), path());
    EXPECT_TRUE(program.components().database("IBDatabase1").connected());

    program.surroundings().currentDirectory = [&] { return folder_.path().string(); };
    program.press();
    EXPECT_EQ(program.finishedMessages(), 2);
    EXPECT_EQ(support::disagreementsWithTotals(db()), std::vector<std::string>{});
}

// ---- The tables as the rebuild uses them ----------------------------------------------------

class TableTest : public BadInputTest {
  protected:
    void SetUp() override {
        BadInputTest::SetUp();
        components_ = binding::Components::create(support::componentDescription());
        database().setDatabaseName(path());
    }
    binding::Database& database() { return components_->database("IBDatabase1"); }
    binding::Table& table(const char* name) { return components_->table(name); }
    binding::Field& field(const char* name) { return components_->field(name); }
    void openAll() {
        for (const char* name : {"Produto", "Tamanho", "Cor", "Movimento"}) table(name).open();
    }

    std::unique_ptr<binding::Components> components_;
};

TEST_F(TableTest, SameNameAgainWhileConnectedIsHarmlessAnotherIsRefused) {
    database().open();
    database().setDatabaseName(path());
    EXPECT_TRUE(database().connected());
    try {
        database().setDatabaseName(path() + ".old");
        ADD_FAILURE() << "another name was taken while connected";
    } catch (const binding::Error& error) {
        EXPECT_STREQ(error.what(), "Cannot perform operation -- DB is currently open");
    }
    EXPECT_EQ(database().databaseName(), path());
    openAll();
    EXPECT_EQ(field("ProdutoCODIGO").asInteger(), 1);
}

TEST_F(TableTest, RequiredFieldWithoutValueIsRefusedAndNothingIsWritten) {
    openAll();
    binding::Table& movimento = table("Movimento");
    movimento.insert();  // takes FILIAL and PRODUTO from the product
    field("MovimentoMARCA").setInteger(0);
    field("MovimentoTAMANHO").setInteger(0);
    field("MovimentoCOR").setInteger(0);
    field("MovimentoQUANTIDADE").setFixedPoint(binding::kFixedPointOne);
    try {
        movimento.post();
        ADD_FAILURE() << "posted without CODIGO";
    } catch (const binding::Error& error) {
        EXPECT_STREQ(error.what(), "Field 'CODIGO' must have a value");
    }
    movimento.cancel();
    components_->transaction("IBTransaction1").commitRetaining();
    EXPECT_EQ(value(db(), "SELECT COUNT(*) FROM MOV_PROD"), "3");
}

TEST_F(TableTest, EditingOrDeletingInAnEmptyDetailIsRefused) {
    run(db(), {"DELETE FROM MOV_PROD WHERE PRODUTO = 1"});
    openAll();
    binding::Table& movimento = table("Movimento");
    ASSERT_TRUE(movimento.isEmpty());
    for (const auto& action : {std::function<void()>([&] { movimento.remove(); }),
                               std::function<void()>([&] { movimento.edit(); })}) {
        try {
            action();
            ADD_FAILURE() << "no error on an empty dataset";
        } catch (const binding::Error& error) {
            EXPECT_STREQ(error.what(),
                         "Movimento: Cannot perform this operation on an empty dataset");
        }
    }
    // The next product's movement is still there to delete.
    table("Produto").next();
    ASSERT_FALSE(movimento.isEmpty());
    movimento.remove();
    EXPECT_TRUE(movimento.isEmpty());
}

// Walked past the rows it keeps, the product table holds a few rows whatever its size; First
// still starts again at the first product, and deleting the last row moves to the one before
// it, although that one was let go of.
TEST_F(TableTest, AWalkOverManyProductsKeepsFewRowsAndFirstStillGoesBack) {
    const int products = static_cast<int>(binding::Table::kKeptRows) + 10;
    for (int code = 4; code <= products; ++code)
        db().execute("INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (" + std::to_string(code) +
                     ", 1)");
    db().commit();
    openAll();
    binding::Table& produto = table("Produto");
    binding::Field& code = field("ProdutoCODIGO");
    int walked = 1;
    std::size_t mostHeld = 0;
    for (; !produto.eof(); produto.next()) {
        EXPECT_EQ(code.asInteger(), walked++);
        mostHeld = std::max(mostHeld, produto.bufferedRows());
    }
    EXPECT_EQ(walked, products + 1);
    EXPECT_LE(mostHeld, binding::Table::kKeptRows + 1);

    produto.first();
    EXPECT_EQ(code.asInteger(), 1);
    while (code.asInteger() != products) produto.next();
    produto.remove();
    EXPECT_FALSE(produto.eof());
    EXPECT_EQ(code.asInteger(), products - 1);
    components_->transaction("IBTransaction1").commit();
    EXPECT_EQ(value(db(), "SELECT COUNT(*) FROM PRODUTO"), std::to_string(products - 1));
    EXPECT_EQ(value(db(), "SELECT MAX(CODIGO) FROM PRODUTO"), std::to_string(products - 1));
}

TEST_F(TableTest, AFourthDecimalIsReducedByTheDatabase) {
    openAll();
    binding::Table& produto = table("Produto");
    produto.edit();
    field("ProdutoSALDO").setFixedPoint(12345);  // 1.2345
    field("ProdutoESTOQUEFISICO").setFixedPoint(-12345);
    produto.post();
    components_->transaction("IBTransaction1").commitRetaining();
    EXPECT_EQ(value(db(), "SELECT SALDO || ' ' || ESTOQUEFISICO FROM PRODUTO WHERE CODIGO = 1"),
              value(db(),
                    "SELECT CAST(1.2345 AS NUMERIC(18,3)) || ' ' || "
                    "CAST(-1.2345 AS NUMERIC(18,3)) FROM RDB$DATABASE"));
}

// A detail's field read right after its master moved must show the new master's rows, not
// the previous master's row that the table still holds until something selects it again.
TEST_F(TableTest, DetailFieldsFollowTheirMasterAtOnce) {
    run(db(), {"DELETE FROM MOV_PROD WHERE PRODUTO = 3"});
    openAll();
    binding::Table& produto = table("Produto");
    ASSERT_EQ(field("MovimentoPRODUTO").asInteger(), 1);
    ASSERT_EQ(field("CorPRODUTO").asInteger(), 1);
    produto.next();
    EXPECT_EQ(field("MovimentoPRODUTO").asInteger(), 2);
    EXPECT_EQ(field("MovimentoQUANTIDADE").asFixedPoint(), 99 * binding::kFixedPointOne);
    EXPECT_EQ(field("CorPRODUTO").asInteger(), 2);  // a detail of a detail
    EXPECT_EQ(table("Tamanho").fieldByName("PRODUTO").asInteger(), 2);
    produto.next();  // a product without movements: the detail's set is empty
    EXPECT_TRUE(field("MovimentoPRODUTO").isNull());
    EXPECT_EQ(field("MovimentoPRODUTO").asInteger(), 0);
    EXPECT_EQ(field("CorPRODUTO").asInteger(), 3);
}

// In a database whose text is UTF-8 a character takes one to four bytes: a string field cuts
// text at its declared number of characters, never inside a character.
TEST(MultiByteText, StringFieldsCutAtCharactersNotBytes) {
    support::ScratchFolder folder;
    {
        auto session =
            SqlSession::create(folder.database(), "SYSDBA", "pinecrest", 3, 8192, "UTF8");
        fbtools::createSchema(session);
        run(session, {"INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (1, 1)"});
    }
    struct Case {
        const char* field;
        std::string text, kept;
    };
    std::string eighty, eightyOne;
    for (int i = 0; i < 80; ++i) eighty += i % 2 == 0 ? "\u00e3" : "\u20ac";  // ã €
    eightyOne = eighty + "\U0001F600";
    const Case cases[] = {
        {"MovimentoOBSERVACAO", eightyOne, eighty},  // 81 characters, 201 bytes
        {"MovimentoOBSERVACAO", eighty, eighty},
        {"MovimentoENTRADASAIDA", "\u00e9x", "\u00e9"},           // é: two bytes, one character
        {"MovimentoSITUACAO", "\U0001F600\u00e9", "\U0001F600"},  // four bytes
    };
    auto components = binding::Components::create(support::componentDescription());
    components->database("IBDatabase1").setDatabaseName(folder.database());
    binding::Table& movimento = components->table("Movimento");
    components->table("Produto").open();
    movimento.open();
    int code = 0;
    for (const Case& c : cases) {
        movimento.insert();
        components->field("MovimentoCODIGO").setInteger(++code);
        for (const char* zero : {"MovimentoMARCA", "MovimentoTAMANHO", "MovimentoCOR"})
            components->field(zero).setInteger(0);
        components->field(c.field).setString(c.text);
        EXPECT_EQ(components->field(c.field).asString(), c.kept) << c.field;
        movimento.post();
    }
    components->transaction("IBTransaction1").commitRetaining();
    components.reset();
    auto session = SqlSession::attach(folder.database());
    code = 0;
    for (const Case& c : cases) {
        const std::string column = std::string(c.field).substr(std::strlen("Movimento"));
        EXPECT_EQ(value(session, "SELECT " + column +
                                     " FROM MOV_PROD WHERE CODIGO = " + std::to_string(++code)),
                  c.kept)
            << c.field;
    }
}

// ---- Names and dialects --------------------------------------------------------------------

std::vector<std::string> messagesOf(Program& program) {
    auto shown = std::make_shared<std::vector<std::string>>();
    program.surroundings().showMessage = [shown](const std::string& text) {
        shown->push_back(text);
    };
    program.press();
    return *shown;
}

// Columns the shop added: one whose name holds a quote, and computed ones, which the
// product update and the movement insert must leave out.
TEST_F(BadInputTest, ExtraColumnsAreCarriedThroughUnchanged) {
    run(db(), {"ALTER TABLE PRODUTO ADD \"PESO \"\"X\"\"\" VARCHAR(10)",
               "ALTER TABLE COR_PROD ADD \"a\"\"b\" INTEGER",
               "ALTER TABLE PRODUTO ADD MARGEM COMPUTED BY (SALDO - ESTOQUEFISICO)",
               "ALTER TABLE MOV_PROD ADD DOBRO COMPUTED BY (QUANTIDADE * 2)"});
    run(db(), {"UPDATE PRODUTO SET \"PESO \"\"X\"\"\" = 'p' || CODIGO",
               "UPDATE COR_PROD SET \"a\"\"b\" = COR"});
    {
        Program program(folder_.path().string());
        EXPECT_EQ(messagesOf(program), std::vector<std::string>{rebuild::kFinishedMessage});
    }
    EXPECT_EQ(value(db(),
                    "SELECT LIST(\"PESO \"\"X\"\"\", ',') FROM "
                    "(SELECT * FROM PRODUTO ORDER BY CODIGO)"),
              "p1,p2,p3");
    EXPECT_EQ(value(db(),
                    "SELECT COUNT(*) FROM PRODUTO WHERE MARGEM IS DISTINCT FROM "
                    "SALDO - ESTOQUEFISICO"),
              "0");
    EXPECT_EQ(value(db(), "SELECT COUNT(*) FROM MOV_PROD WHERE DOBRO = 2 * QUANTIDADE"), "6");
    // The totals check reads whole movement rows of the layout the rebuild knows.
    run(db(), {"ALTER TABLE MOV_PROD DROP DOBRO"});
    EXPECT_EQ(support::disagreementsWithTotals(db()), std::vector<std::string>{});
}

// support::disagreementsWithTotals cannot read a database of dialect 1 (its DATE literal is
// refused there, and a NUMERIC kept as a double renders without its scale), so the older
// dialect is checked numerically: sums to half a thousandth, and exactly the summary
// movements the totals call for.
std::vector<std::string> olderDialectDisagreements(SqlSession& session) {
    auto total = [](const char* column) {
        return std::string("COALESCE((SELECT SUM(COALESCE(C.") + column +
               ", 0)) FROM TAM_PROD T JOIN COR_PROD C ON C.PRODUTO = T.PRODUTO AND "
               "C.FILIAL = T.FILIAL AND C.TAMANHO = T.TAMANHO WHERE T.PRODUTO = P.CODIGO AND "
               "T.FILIAL = P.FILIAL), 0)";
    };
    auto summary = [](const char* code, const char* quantity, const char* situation) {
        return std::string("(ABS(") + quantity +
               ") >= 0.0005 AND NOT EXISTS (SELECT 1 FROM MOV_PROD M WHERE M.FILIAL = X.FILIAL "
               "AND M.PRODUTO = X.CODIGO AND M.CODIGO = " +
               code +
               " AND M.MARCA = 0 AND M.TAMANHO = 0 AND M.COR = 0 AND M.ENTRADASAIDA = '1' "
               "AND M.SITUACAO = '" +
               situation +
               "' AND M.OBSERVACAO IS NULL AND "
               "ABS(M.QUANTIDADE - " +
               quantity + ") < 0.0005))";
    };
    const std::string sql =
        "SELECT CODIGO || '/' || FILIAL FROM (SELECT P.CODIGO, P.FILIAL, P.SALDO AS PS, "
        "P.ESTOQUEFISICO AS PF, " +
        total("SALDO") + " AS S, " + total("ESTOQUEFISICO") +
        " AS F FROM PRODUTO P) X WHERE PS IS NULL OR PF IS NULL OR ABS(PS - S) >= 0.0005 OR "
        "ABS(PF - F) >= 0.0005 OR (SELECT COUNT(*) FROM MOV_PROD M WHERE M.FILIAL = X.FILIAL "
        "AND M.PRODUTO = X.CODIGO) <> (CASE WHEN ABS(S) >= 0.0005 THEN 1 ELSE 0 END) + "
        "(CASE WHEN ABS(F) >= 0.0005 THEN 1 ELSE 0 END) OR " +
        summary("1", "S", "1") + " OR " + summary("2", "F", "0") + " ORDER BY 1";
    std::vector<std::string> products;
    for (const auto& row : session.query(sql)) products.push_back(*row[0]);
    session.commit();
    return products;
}

class OlderDialectTest : public ::testing::Test {
  protected:
    support::ScratchFolder folder_;
};

// A database of dialect 1 is worked in dialect 1, without a word to the user; one made in
// dialect 3 and later set to dialect 1 keeps its DATE and TIME columns and works too.
TEST_F(OlderDialectTest, WholeRunAgreesWithTotalsWithoutAMessage) {
    for (const bool lowered : {false, true}) {
        SCOPED_TRACE(lowered ? "made in dialect 3, set to 1" : "made in dialect 1");
        std::filesystem::remove(folder_.database());
        fbtools::SampleOptions options;
        options.products = 60;
        options.dialect = lowered ? 3 : 1;
        fbtools::createSampleDatabase(folder_.database(), options);
        support::shareWithServer(folder_.database());
        if (lowered) gfix("-sql_dialect 1", folder_.database());
        SqlSession session = SqlSession::attach(folder_.database());
        ASSERT_EQ(session.dialect(), 1);
        {
            Program program(folder_.path().string());
            EXPECT_EQ(messagesOf(program), std::vector<std::string>{rebuild::kFinishedMessage});
            EXPECT_EQ(program.components().database("IBDatabase1").sqlDialect(), 1);
            EXPECT_EQ(olderDialectDisagreements(session), std::vector<std::string>{});
            // A database made in dialect 1 keeps dates and times of day as timestamps.
            const std::string when =
                rowText(session,
                        "SELECT MIN(DATA), MAX(DATA), MIN(HORA), MAX(HORA) FROM MOV_PROD "
                        "WHERE MARCA = 0 AND CODIGO IN (1, 2)");
            EXPECT_EQ(when, lowered ? "2025-12-09|2025-12-09|12:34:56|12:34:56"
                                    : "2025-12-09 00:00:00|2025-12-09 00:00:00|"
                                      "1899-12-30 12:34:56|1899-12-30 12:34:56");
            // A second press on the same connection gives the same result.
            const auto states = support::productStates(session);
            program.press();
            EXPECT_EQ(support::productStates(session), states);
        }
    }
}

// ---- Through the embedded engine and through a server --------------------------------------

enum class Route { Embedded, Server };

class RouteTest : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        if (GetParam() == Route::Server && !support::serverAvailable())
            GTEST_SKIP() << "no Firebird server is set up for the tests";
    }

    // Creates the file, then attaches the checking session by the route under test. Through
    // the server, that session keeps the file open in the server, so the program's plain
    // file name reaches it on loopback.
    void prepare(const std::function<void(SqlSession&)>& fill) {
        {
            SqlSession setup = support::createStockDatabase(folder_);
            fill(setup);
        }
        reattach();
    }
    void reattach() {
        session_.reset();
        session_.emplace(SqlSession::attach(GetParam() == Route::Server
                                                ? support::serverDatabase(folder_.database())
                                                : folder_.database()));
    }
    SqlSession& db() { return *session_; }

    void expectProgramThroughServer() {
        if (GetParam() != Route::Server) return;
        EXPECT_NE(value(db(),
                        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                        "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                        "AND MON$REMOTE_PROTOCOL STARTING WITH 'TCP'"),
                  "0");
    }

    support::ScratchFolder folder_;
    std::optional<SqlSession> session_;
};

TEST_P(RouteTest, WholeRunAgreesWithTotals) {
    fbtools::SampleOptions options;
    options.products = 80;
    fbtools::createSampleDatabase(folder_.database(), options);
    support::shareWithServer(folder_.database());
    reattach();
    const auto before = support::snapshot(db());

    Program program(folder_.path().string());
    program.press();
    EXPECT_EQ(program.finishedMessages(), 1);
    expectProgramThroughServer();
    EXPECT_EQ(support::disagreementsWithTotals(db()), std::vector<std::string>{});
    const auto after = support::snapshot(db());
    EXPECT_EQ(after.at("COR_PROD"), before.at("COR_PROD"));
    EXPECT_EQ(after.at("TAM_PROD"), before.at("TAM_PROD"));
}

TEST_P(RouteTest, MissingColumnIsNamedAndALaterPressCompletes) {
    prepare([](SqlSession& s) {
        addThreeProducts(s);
        run(s, {"ALTER TABLE PRODUTO DROP SALDO"});
    });
    const auto before = support::snapshot(db());
    Program program(folder_.path().string());
    EXPECT_EQ(program.pressExpectingError(), "Produto: Field 'SALDO' not found");
    expectProgramThroughServer();
    EXPECT_EQ(support::snapshot(db()), before);

    run(db(), {"ALTER TABLE PRODUTO ADD SALDO NUMERIC(18,3)"});
    program.press();
    EXPECT_EQ(program.finishedMessages(), 1);
    EXPECT_EQ(support::disagreementsWithTotals(db()), std::vector<std::string>{});
}

// A stock value the rebuild cannot count in ten-thousandths stops the run at its product,
// whether the value itself is too large or only the product's total is. The total fails
// after the product's movements were deleted and while a summary row is half set, so the
// product must come back whole.
TEST_P(RouteTest, ValueBeyondTheFixedPointRangeStopsAtItsProduct) {
    struct Case {
        const char* name;
        const char* values;
        const char* error;
    };
    const Case cases[] = {
        {"a value beyond the range",
         "UPDATE COR_PROD SET SALDO = 999999999999999.999 WHERE PRODUTO = 2 AND COR = 2",
         "numeric value is out of range"},
        {"a total beyond the range",
         "UPDATE COR_PROD SET SALDO = 900000000000000 WHERE PRODUTO = 2",
         "Invalid floating point operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.reset();
        std::filesystem::remove(folder_.database());
        prepare([&](SqlSession& s) {
            addThreeProducts(s);
            run(s, {c.values});
        });
        const auto before = support::productStates(db());
        Program program(folder_.path().string());
        const std::string error = program.pressExpectingError();
        expectLibraryText(error, c.error);
        expectProgramThroughServer();

        const auto after = support::productStates(db());
        EXPECT_EQ(after.at({2, 1}), before.at({2, 1}));
        EXPECT_EQ(after.at({3, 1}), before.at({3, 1}));
        const support::ProductState first{
            "2.625", "0.750", {"1|0|0|0|1|2.625|1|<null>", "2|0|0|0|1|0.750|0|<null>"}};
        EXPECT_EQ(after.at({1, 1}), first);

        run(db(), {"UPDATE COR_PROD SET SALDO = 5 WHERE PRODUTO = 2"});
        program.press();
        EXPECT_EQ(program.finishedMessages(), 1);
        EXPECT_EQ(support::disagreementsWithTotals(db()), std::vector<std::string>{});
    }
}

// Another user changes a product and commits after this transaction's snapshot was taken
// (and after a commit with retaining, which keeps it): writing that product is an update
// conflict as the real engine reports it. After the rollback, a new transaction selects
// PRODUTO again from the product's key on, in key order (CODIGO, then FILIAL): the products
// before it are not selected, the product comes with the other user's change, products
// added after it are there, a product deleted meanwhile gives the next one, and the write
// succeeds.
TEST_P(RouteTest, ChangeAfterTheSnapshotIsAConflictAndTheRowsAreSelectedAgainFromTheKey) {
    prepare([](SqlSession& s) {
        for (const char* key : {"1, 1", "1, 2", "2, 1", "2, 2", "3, 1"})
            s.execute(std::string("INSERT INTO PRODUTO (CODIGO, FILIAL, SALDO) VALUES (") + key +
                      ", 0)");
        s.commit();
    });
    auto components = binding::Components::create(support::componentDescription());
    binding::Transaction& transaction = components->transaction("IBTransaction1");
    binding::Table& produto = components->table("Produto");
    binding::Field& code = components->field("ProdutoCODIGO");
    binding::Field& branch = components->field("ProdutoFILIAL");
    binding::Field& saldo = components->field("ProdutoSALDO");
    components->database("IBDatabase1").setDatabaseName(folder_.database());
    auto keys = [&] {
        std::vector<std::string> seen;
        for (; !produto.eof(); produto.next())
            seen.push_back(std::to_string(code.asInteger()) + "/" +
                           std::to_string(branch.asInteger()));
        return seen;
    };

    produto.open();
    transaction.commitRetaining();
    produto.next();
    produto.next();
    const binding::Table::Position changed = produto.position();  // 2/1
    produto.next();
    const binding::Table::Position deleted = produto.position();  // 2/2
    run(db(), {"UPDATE PRODUTO SET SALDO = 42 WHERE CODIGO = 2 AND FILIAL = 1",
               "INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (1, 3)",
               "INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (2, 3)"});

    produto.selectFrom(changed);
    produto.edit();
    saldo.setFixedPoint(10000);
    try {
        produto.post();
        ADD_FAILURE() << "the write met no conflict";
    } catch (const binding::Error& error) {
        EXPECT_TRUE(error.updateConflict()) << error.what();
        EXPECT_FALSE(error.connectionLost());
        EXPECT_EQ(error.engineCode(), isc_deadlock);
        EXPECT_NE(std::string(error.what()).find("update conflicts with concurrent update"),
                  std::string::npos)
            << error.what();
    }
    ASSERT_TRUE(transaction.rollbackToLastCommit());
    transaction.start();
    produto.selectFrom(changed);
    EXPECT_EQ(saldo.asFixedPoint(), 420000);
    produto.edit();
    saldo.setFixedPoint(10000);
    produto.post();
    transaction.commitRetaining();
    EXPECT_EQ(keys(), (std::vector<std::string>{"2/1", "2/2", "2/3", "3/1"}));

    run(db(), {"DELETE FROM PRODUTO WHERE CODIGO = 2 AND FILIAL = 2"});
    transaction.commit();
    produto.selectFrom(deleted);
    EXPECT_EQ(keys(), (std::vector<std::string>{"2/3", "3/1"}));
    transaction.commit();
    EXPECT_EQ(value(db(), "SELECT SALDO FROM PRODUTO WHERE CODIGO = 2 AND FILIAL = 1"), "1.000");
}

// ---- A product's colour rows, selected once for all its sizes ------------------------------

// The client library with its executes counted: how many selects a walk sends.
int executes = 0;
std::shared_ptr<const binding::ClientApi> executeCountingApi() {
    static const auto real = binding::loadClientLibrary(binding::defaultClientLibraryName());
    auto api = std::make_shared<binding::ClientApi>(*real);
    api->dsql_execute = [](auto... arguments) {
        ++executes;
        return real->dsql_execute(arguments...);
    };
    return api;
}

// The components over the test's file, its tables open on the first product.
struct Stock {
    explicit Stock(const std::string& file)
        : components(
              binding::Components::create(support::componentDescription(), executeCountingApi())) {
        components->database("IBDatabase1").setDatabaseName(file);
        for (const char* name : {"Produto", "Tamanho", "Cor", "Movimento"})
            components->table(name).open();
    }
    binding::Table& table(const char* name) { return components->table(name); }
    binding::Field& field(const char* name) { return components->field(name); }
    binding::Transaction& transaction() { return components->transaction("IBTransaction1"); }

    // The rows Cor shows for the current size row, each "COR=SALDO/ESTOQUEFISICO/CODIGOBARRA",
    // the values in ten-thousandths.
    std::vector<std::string> colours() {
        std::vector<std::string> shown;
        binding::Table& cor = table("Cor");
        for (cor.first(); !cor.eof(); cor.next()) {
            std::string row = std::to_string(field("CorCOR").asInteger()) + "=";
            for (const char* name : {"CorSALDO", "CorESTOQUEFISICO"}) {
                binding::Field& amount = field(name);
                row += amount.isNull() ? "<null>" : std::to_string(amount.asFixedPoint());
                row += "/";
            }
            binding::Field& barCode = field("CorCODIGOBARRA");
            shown.push_back(row + (barCode.isNull() ? "<null>" : barCode.asString()));
        }
        return shown;
    }

    std::unique_ptr<binding::Components> components;
};

// Through a size row's own select, by another connection: what Cor must show for it.
std::vector<std::string> coloursOfSize(SqlSession& session, std::int64_t product,
                                       std::int64_t branch, std::optional<std::int64_t> size) {
    std::vector<std::string> rows;
    fbtools::Params params{product, branch, std::monostate{}};
    if (size) params[2] = *size;
    for (const auto& row : session.query(
             "SELECT COR, CAST(SALDO * 10000 AS BIGINT), CAST(ESTOQUEFISICO * 10000 AS BIGINT), "
             "CODIGOBARRA FROM COR_PROD WHERE PRODUTO = ? AND FILIAL = ? AND TAMANHO = ? "
             "ORDER BY PRODUTO, FILIAL, TAMANHO",
             params))
        rows.push_back(row[0].value() + "=" + row[1].value_or("<null>") + "/" +
                       row[2].value_or("<null>") + "/" + row[3].value_or("<null>"));
    session.commit();
    return rows;
}

// Each size row of a product shows the colour rows its own select gives, the same rows in the
// same order, although Cor selects them once for the whole product: sizes listed twice, a size
// without a value, colour rows of sizes the product lacks, of the same product in another
// branch and of another product, all inserted out of order.
TEST_P(RouteTest, EachSizeShowsTheColourRowsItsOwnSelectGives) {
    prepare([](SqlSession& s) {
        run(s, {"INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (1, 1)",
                "INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (1, 2)",
                "INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (2, 1)"});
        for (const char* size : {"1, 1, 1, 20", "1, 1, 2, 10", "1, 1, 3, 20", "1, 1, 4, NULL",
                                 "1, 1, 5, 30", "1, 1, 6, -5", "1, 2, 1, 20", "2, 1, 1, 10"})
            s.execute(std::string("INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) "
                                  "VALUES (") +
                      size + ")");
        for (const char* colour :
             {"1, 1, 20, 3, 3.5, 1, 'C'", "1, 1, 10, 9, 0.001, NULL, NULL",
              "1, 1, 99, 1, 5, 5, NULL", "1, 1, 20, 1, -1.25, 2, 'A'", "1, 2, 20, 2, 7, 7, NULL",
              "1, 1, 10, 2, NULL, 3, NULL", "1, 1, -5, 4, 4, 4, NULL", "2, 1, 10, 1, 8, 8, NULL",
              "1, 1, 20, 2, 2, 2.5, 'B'", "1, 1, 10, 1, 1, 1, NULL"})
            s.execute(std::string("INSERT INTO COR_PROD VALUES (") + colour + ")");
        s.commit();
    });
    Stock stock(folder_.database());
    binding::Table& produto = stock.table("Produto");
    binding::Table& tamanho = stock.table("Tamanho");
    binding::Field& size = tamanho.fieldByName("TAMANHO");
    int sizesSeen = 0;
    for (produto.first(); !produto.eof(); produto.next()) {
        const std::int64_t product = stock.field("ProdutoCODIGO").asInteger();
        const std::int64_t branch = stock.field("ProdutoFILIAL").asInteger();
        tamanho.first();
        const int executesBefore = executes;
        for (; !tamanho.eof(); tamanho.next(), ++sizesSeen) {
            SCOPED_TRACE("product " + std::to_string(product) + "/" + std::to_string(branch) +
                         ", size row " + std::to_string(tamanho.fieldByName("CODIGO").asInteger()));
            std::optional<std::int64_t> sizeValue;
            if (!size.isNull()) sizeValue = size.asInteger();
            EXPECT_EQ(stock.colours(), coloursOfSize(db(), product, branch, sizeValue));
            EXPECT_EQ(stock.table("Cor").bufferedRows(), stock.colours().size());
        }
        // Every size's colour rows came from one select.
        EXPECT_LE(executes - executesBefore, 1);
    }
    EXPECT_EQ(sizesSeen, 8);
    // Sizes 20, 10 and 20 again of the first product, as a run adds them up.
    produto.first();
    tamanho.first();
    EXPECT_EQ(stock.colours(),
              (std::vector<std::string>{"1=-12500/20000/A", "2=20000/25000/B", "3=35000/10000/C"}));
}

// What the transaction writes between two sizes, through any table or statement of the
// connection, and whatever its triggers write, the next size shows, as its own select would;
// and once the transaction has ended, a new one shows what others committed meanwhile.
TEST_P(RouteTest, AWriteBetweenTwoSizesAndANewTransactionAreSeen) {
    struct Case {
        const char* name;
        std::function<void(Stock&)> between;  // with Cor on the first size's rows
        std::vector<std::string> secondSize;
    };
    const auto sql = [](const char* text) {
        return [text](Stock& stock) {
            binding::Statement statement(stock.components->database("IBDatabase1"));
            statement.prepare(stock.transaction().handle(), text);
            statement.execute(stock.transaction().handle());
        };
    };
    const Case cases[] = {
        {"a colour row inserted through Cor",
         [](Stock& stock) {
             stock.table("Cor").insert();
             stock.field("CorTAMANHO").setInteger(20);
             stock.field("CorCOR").setInteger(2);
             stock.field("CorSALDO").setFixedPoint(20000);
             stock.table("Cor").post();
         },
         {"1=10000/<null>/<null>", "2=20000/<null>/<null>", "3=30000/<null>/<null>"}},
        {"a colour row inserted by a statement",
         sql("INSERT INTO COR_PROD (PRODUTO, FILIAL, TAMANHO, COR, SALDO) VALUES (1, 1, 20, 2, 2)"),
         {"1=10000/<null>/<null>", "2=20000/<null>/<null>", "3=30000/<null>/<null>"}},
        {"a colour row changed by a statement",
         sql("UPDATE COR_PROD SET SALDO = 7 WHERE TAMANHO = 20 AND COR = 3"),
         {"1=10000/<null>/<null>", "3=70000/<null>/<null>"}},
        {"a colour row deleted by a statement",
         sql("DELETE FROM COR_PROD WHERE TAMANHO = 20 AND COR = 1"),
         {"3=30000/<null>/<null>"}},
        {"a colour row changed by a movement's trigger",
         [](Stock& stock) {
             binding::Table& movimento = stock.table("Movimento");
             movimento.insert();
             for (const auto& [name, value] : {std::pair{"MovimentoCODIGO", 5},
                                               {"MovimentoMARCA", 0},
                                               {"MovimentoTAMANHO", 20},
                                               {"MovimentoCOR", 3}})
                 stock.field(name).setInteger(value);
             stock.field("MovimentoQUANTIDADE").setFixedPoint(20000);
             movimento.post();
         },
         {"1=10000/<null>/<null>", "3=50000/<null>/<null>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.reset();
        std::filesystem::remove(folder_.database());
        prepare([](SqlSession& s) {
            run(s, {"INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (1, 1)",
                    "INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (1, 1, 1, 10)",
                    "INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (1, 1, 2, 20)",
                    "INSERT INTO COR_PROD (PRODUTO, FILIAL, TAMANHO, COR, SALDO) "
                    "VALUES (1, 1, 10, 1, 1)",
                    "INSERT INTO COR_PROD (PRODUTO, FILIAL, TAMANHO, COR, SALDO) "
                    "VALUES (1, 1, 20, 3, 3)",
                    "INSERT INTO COR_PROD (PRODUTO, FILIAL, TAMANHO, COR, SALDO) "
                    "VALUES (1, 1, 20, 1, 1)",
                    "CREATE TRIGGER MOVEMENT_COUNTS FOR MOV_PROD AFTER INSERT AS BEGIN "
                    "UPDATE COR_PROD SET SALDO = SALDO + NEW.QUANTIDADE WHERE PRODUTO = "
                    "NEW.PRODUTO AND FILIAL = NEW.FILIAL AND TAMANHO = NEW.TAMANHO AND COR = "
                    "NEW.COR; END"});
        });
        Stock stock(folder_.database());
        binding::Table& tamanho = stock.table("Tamanho");
        tamanho.first();
        ASSERT_EQ(stock.colours(), std::vector<std::string>{"1=10000/<null>/<null>"});
        c.between(stock);
        tamanho.next();
        EXPECT_EQ(stock.colours(), c.secondSize);

        // Another user's row, committed after this transaction's snapshot: seen only by the
        // next transaction, as a run's product done again after a conflict sees it.
        run(db(), {"INSERT INTO COR_PROD (PRODUTO, FILIAL, TAMANHO, COR, SALDO) "
                   "VALUES (1, 1, 20, 9, 9)"});
        tamanho.first();
        tamanho.next();
        EXPECT_EQ(stock.colours(), c.secondSize);
        ASSERT_TRUE(stock.transaction().rollbackToLastCommit());
        stock.transaction().start();
        stock.table("Produto").first();
        tamanho.first();
        tamanho.next();
        EXPECT_EQ(stock.colours(), coloursOfSize(db(), 1, 1, 20));
        EXPECT_EQ(stock.colours().back(), "9=90000/<null>/<null>");
    }
}

// A shop's sizes of another type than COR_PROD's: each size row shows the rows its own select
// gives, where the database converts the size to COR_PROD's type (rounding a fraction, reading
// text as a number, refusing a number too large) and compares in that type.
TEST_P(RouteTest, SizesOfAnotherTypeShowWhatTheirOwnSelectGives) {
    struct Case {
        const char* type;
        std::vector<const char*> sizes;  // TAMANHO of size rows 1, 2, ...
        // For each size row, the TAMANHO and COR of the rows Cor shows; or the error's line.
        std::vector<std::vector<std::string>> shown;
        const char* error = nullptr;
    };
    const Case cases[] = {
        {"SMALLINT", {"10", "-5", "300", "11"}, {{"10:1", "10:2"}, {"-5:1"}, {"300:1"}, {"11:1"}}},
        {"BIGINT", {"300", "10"}, {{"300:1"}, {"10:1", "10:2"}}},
        {"VARCHAR(6)",
         {"'10'", "'10  '", "' 11'", "'-5'"},
         {{"10:1", "10:2"}, {"10:1", "10:2"}, {"11:1"}, {"-5:1"}}},
        {"NUMERIC(9,2)",
         {"10.00", "10.50", "10.49", "-5.00"},
         {{"10:1", "10:2"}, {"11:1"}, {"10:1", "10:2"}, {"-5:1"}}},
        {"BIGINT",
         {"10", "4294967306"},
         {},
         "arithmetic exception, numeric overflow, or string truncation"},
    };
    for (const Case& c : cases) {
        std::string trace = std::string(c.type) + ", sizes";
        for (const char* size : c.sizes) trace += std::string(" ") + size;
        SCOPED_TRACE(trace);
        session_.reset();
        std::filesystem::remove(folder_.database());
        prepare([&](SqlSession& s) {
            run(s, {"DROP TABLE TAM_PROD"});
            run(s, {std::string("CREATE TABLE TAM_PROD (PRODUTO INTEGER NOT NULL, FILIAL INTEGER "
                                "NOT NULL, CODIGO INTEGER NOT NULL, TAMANHO ") +
                        c.type +
                        ", PRECO NUMERIC(18,4), PRECOCOMPRA NUMERIC(18,4), "
                        "PRIMARY KEY (PRODUTO, FILIAL, CODIGO))",
                    "INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (1, 1)"});
            for (std::size_t i = 0; i < c.sizes.size(); ++i)
                s.execute("INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (1, 1, " +
                          std::to_string(i + 1) + ", " + c.sizes[i] + ")");
            for (const char* colour : {"11, 1", "10, 2", "300, 1", "-5, 1", "10, 1"})
                s.execute(std::string("INSERT INTO COR_PROD (PRODUTO, FILIAL, TAMANHO, COR) "
                                      "VALUES (1, 1, ") +
                          colour + ")");
            s.commit();
        });
        auto walk = [&] {
            Stock stock(folder_.database());
            std::vector<std::vector<std::string>> shown;
            binding::Table& tamanho = stock.table("Tamanho");
            binding::Table& cor = stock.table("Cor");
            for (tamanho.first(); !tamanho.eof(); tamanho.next()) {
                std::vector<std::string>& rows = shown.emplace_back();
                for (cor.first(); !cor.eof(); cor.next())
                    rows.push_back(std::to_string(stock.field("CorTAMANHO").asInteger()) + ":" +
                                   std::to_string(stock.field("CorCOR").asInteger()));
            }
            return shown;
        };
        if (c.error == nullptr) {
            EXPECT_EQ(walk(), c.shown);
            continue;
        }
        try {
            walk();
            ADD_FAILURE() << "a size COR_PROD cannot hold was taken";
        } catch (const binding::Error& error) {
            expectLibraryText(error.what(), c.error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteTest, ::testing::Values(Route::Embedded, Route::Server),
                         [](const auto& test) {
                             return test.param == Route::Server ? "Server" : "Embedded";
                         });

}  // namespace
