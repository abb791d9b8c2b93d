// Every call the binding makes to the client library may fail. Make call 1 fail, then call
// 2, and so on until a run completes with no failure injected; after each failure the
// error names the failed call, the program is still usable, and every product is wholly
// old or wholly rebuilt, also after the shutdown commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using fbtools::SqlSession;
using support::Program;

// What the injected failure says: a lock conflict, or the connection gone (the server
// restarted or the network dropped).
enum class FaultKind { LockConflict, ConnectionLost };

// A table of client-library entry points that counts the calls and makes one of them fail
// with a real engine status of the chosen kind, with a line naming the call.
struct Faults {
    static inline const binding::ClientApi* real = nullptr;
    static inline FaultKind kind = FaultKind::LockConflict;
    static inline long calls = 0;
    static inline long failAt = 0;
    static inline std::string failedCall;
};

template <auto Member, const char* Name, typename Signature>
struct Trampoline;

template <auto Member, const char* Name, typename... Args>
struct Trampoline<Member, Name, ISC_STATUS (*)(ISC_STATUS*, Args...)> {
    static ISC_STATUS call(ISC_STATUS* status, Args... args) {
        if (++Faults::calls == Faults::failAt) {
            Faults::failedCall = Name;
            static std::string text;
            text = std::string(Name) + " failed (injected)";
            const auto named = reinterpret_cast<ISC_STATUS>(text.c_str());
            if (Faults::kind == FaultKind::LockConflict) {
                const ISC_STATUS conflict[] = {isc_arg_gds, isc_lock_conflict, isc_arg_gds,
                                               isc_random,  isc_arg_string,    named,
                                               isc_arg_end};
                std::copy(std::begin(conflict), std::end(conflict), status);
            } else {
                // As the remote client reports a dead connection: the host, then the cause.
                const ISC_STATUS lost[] = {isc_arg_gds, isc_network_error, isc_arg_string, named,
                                           isc_arg_gds, isc_net_read_err,  isc_arg_end};
                std::copy(std::begin(lost), std::end(lost), status);
            }
            return status[1];
        }
        return (Faults::real->*Member)(status, args...);
    }
};

#define ENTRY(member, name)                                             \
    static constexpr char name##_name[] = #name;                        \
    api->member = &Trampoline<&binding::ClientApi::member, name##_name, \
                              decltype(binding::ClientApi::member)>::call

std::shared_ptr<const binding::ClientApi> faultyApi() {
    static auto real = binding::loadClientLibrary(binding::defaultClientLibraryName());
    Faults::real = real.get();
    auto api = std::make_shared<binding::ClientApi>(*real);
    ENTRY(attach_database, isc_attach_database);
    ENTRY(detach_database, isc_detach_database);
    ENTRY(database_info, isc_database_info);
    ENTRY(start_multiple, isc_start_multiple);
    ENTRY(commit_retaining, isc_commit_retaining);
    ENTRY(commit_transaction, isc_commit_transaction);
    ENTRY(rollback_transaction, isc_rollback_transaction);
    ENTRY(dsql_allocate_statement, isc_dsql_allocate_statement);
    ENTRY(dsql_prepare, isc_dsql_prepare);
    ENTRY(dsql_describe, isc_dsql_describe);
    ENTRY(dsql_describe_bind, isc_dsql_describe_bind);
    ENTRY(dsql_execute, isc_dsql_execute);
    ENTRY(dsql_execute2, isc_dsql_execute2);
    ENTRY(dsql_fetch, isc_dsql_fetch);
    ENTRY(dsql_free_statement, isc_dsql_free_statement);
    return api;
}

// The database the calls fail on: eight products of three movements, or two products whose
// movements take two blocks of deletes (a full one and one more).
enum class History { Short, SeveralBlocks };

struct FaultCase {
    FaultKind kind;
    History history;
};

class FaultInjectionTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    static void SetUpTestSuite() {
        for (const History history : {History::Short, History::SeveralBlocks}) {
            auto* folder = new support::ScratchFolder();
            fbtools::SampleOptions options;
            options.products = history == History::Short ? 8 : 2;
            options.sizes = 2;
            options.colours = 2;
            options.movements = history == History::Short ? 3 : binding::Table::kDeleteBlock + 1;
            options.forcedWrites = false;
            fbtools::createSampleDatabase(folder->database(), options);
            templates_[static_cast<int>(history)] = folder;
        }
    }
    static void TearDownTestSuite() {
        for (auto*& folder : templates_) {
            delete folder;
            folder = nullptr;
        }
    }

    void freshDatabase() {
        std::filesystem::remove(folder_.database());
        std::filesystem::copy_file(templates_[static_cast<int>(GetParam().history)]->database(),
                                   folder_.database());
    }

    // Each product is as it was before the run, or wholly rebuilt.
    void expectEveryProductWhole(const std::string& when) {
        SqlSession session = SqlSession::attach(folder_.database());
        const auto states = support::productStates(session);
        const auto problems = support::disagreementsWithTotals(session);
        for (const auto& [key, state] : states) {
            const std::string name = std::to_string(key.first) + "/" + std::to_string(key.second);
            const bool rebuilt = std::none_of(problems.begin(), problems.end(),
                                              [&](auto& p) { return p.rfind(name + ":", 0) == 0; });
            EXPECT_TRUE(rebuilt || state == before_.at(key))
                << "product " << name << " half-done " << when << " after a failure of call "
                << Faults::failAt << " (" << Faults::failedCall << ")";
        }
    }

    static inline support::ScratchFolder* templates_[2] = {};
    support::ScratchFolder folder_;
    std::map<support::ProductKey, support::ProductState> before_;
};

TEST_P(FaultInjectionTest, EveryClientCallFailingInTurn) {
    Faults::kind = GetParam().kind;
    freshDatabase();
    {
        SqlSession session = SqlSession::attach(folder_.database());
        before_ = support::productStates(session);
    }
    long failed = 0;
    for (long failAt = 1;; ++failAt) {
        freshDatabase();
        Faults::calls = 0;
        Faults::failAt = failAt;
        Faults::failedCall.clear();
        auto program = std::make_unique<Program>(folder_.path().string(), faultyApi());
        std::string error;
        try {
            program->press();
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (error.empty()) {
            program.reset();
            if (Faults::failedCall.empty()) break;  // a whole run with nothing injected
            // The failure hit the shutdown, where nothing is reported: the data must still
            // be whole.
            ++failed;
            expectEveryProductWhole("at shutdown");
            continue;
        }
        ++failed;
        ASSERT_FALSE(Faults::failedCall.empty()) << "unexpected error: " << error;
        EXPECT_NE(error.find(Faults::failedCall + " failed (injected)"), std::string::npos)
            << error;
        EXPECT_EQ(program->finishedMessages(), 0);
        expectEveryProductWhole("after the error");
        if (GetParam().kind == FaultKind::ConnectionLost) {
            // The dead connection is let go of, so the next press attaches again.
            EXPECT_FALSE(program->components().database("IBDatabase1").connected())
                << "call " << failAt << " (" << Faults::failedCall << ")";
        }

        if (failAt % 2 == 0) {
            // Closing the program: the shutdown commit must not carry half a product.
            program.reset();
            expectEveryProductWhole("after closing");
            program = std::make_unique<Program>(folder_.path().string());
        }
        // Still usable: the next press (nothing fails any more) completes the work.
        program->press();
        EXPECT_EQ(program->finishedMessages(), 1) << "call " << failAt;
        program.reset();
        SqlSession session = SqlSession::attach(folder_.database());
        EXPECT_EQ(support::disagreementsWithTotals(session), std::vector<std::string>{})
            << "after a failure of call " << failAt << " (" << Faults::failedCall << ")";
        if (HasFailure()) break;
    }
    std::cout << "client calls failed in turn: " << failed << std::endl;
    RecordProperty("failed_calls", static_cast<int>(failed));
    EXPECT_GT(failed, 50);
}

// A rollback that fails with the connection still there (a cancelled call, say) leaves the
// transaction alive on the server, holding the failed product's work and row locks. Its
// handle is kept: closing the program rolls it back, commits none of it and detaches; a
// press instead rolls it back first and then finishes the work.
struct RollbackFault {
    static inline const binding::ClientApi* real = nullptr;
    static inline int rollbacksToFail = 0;
    static inline bool detachRefused = false;

    static ISC_STATUS rollback(ISC_STATUS* status, isc_tr_handle* transaction) {
        if (rollbacksToFail == 0) return real->rollback_transaction(status, transaction);
        --rollbacksToFail;
        const ISC_STATUS cancelled[] = {isc_arg_gds, isc_cancelled, isc_arg_end};
        std::copy(std::begin(cancelled), std::end(cancelled), status);
        return status[1];
    }
    static ISC_STATUS detach(ISC_STATUS* status, isc_db_handle* database) {
        const ISC_STATUS result = real->detach_database(status, database);
        if (result != 0) detachRefused = true;
        return result;
    }
};

TEST(RollbackFailure, TheTransactionIsKeptAndRolledBackNeverCommitted) {
    static auto real = binding::loadClientLibrary(binding::defaultClientLibraryName());
    RollbackFault::real = real.get();
    auto api = std::make_shared<binding::ClientApi>(*real);
    api->rollback_transaction = RollbackFault::rollback;
    api->detach_database = RollbackFault::detach;

    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = 8;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(folder.database(), options);
    std::map<support::ProductKey, support::ProductState> before;
    {
        SqlSession session = SqlSession::attach(folder.database());
        before = support::productStates(session);
        // Refuses the third product's summary the first time only: a generator does not
        // follow rollbacks.
        session.execute("CREATE SEQUENCE REFUSALS");
        session.execute("CREATE EXCEPTION REFUSED 'refused'");
        session.commit();
        const support::ProductKey third = std::next(before.begin(), 2)->first;
        session.execute(
            "CREATE TRIGGER REFUSE FOR MOV_PROD BEFORE INSERT AS BEGIN "
            "IF (NEW.PRODUTO = " +
            std::to_string(third.first) + " AND NEW.FILIAL = " + std::to_string(third.second) +
            " AND GEN_ID(REFUSALS, 1) = 1) THEN EXCEPTION REFUSED; END");
        session.commit();
    }
    const support::ProductKey third = std::next(before.begin(), 2)->first;

    for (const bool closeAfter : {true, false}) {
        SCOPED_TRACE(closeAfter ? "closed after the error" : "pressed again");
        {
            SqlSession session = SqlSession::attach(folder.database());
            session.execute("ALTER SEQUENCE REFUSALS RESTART WITH 0");
            session.commit();
        }
        RollbackFault::rollbacksToFail = 1;
        RollbackFault::detachRefused = false;
        auto program = std::make_unique<Program>(folder.path().string(), api);
        EXPECT_NE(program->pressExpectingError().find("refused"), std::string::npos);
        EXPECT_EQ(RollbackFault::rollbacksToFail, 0);
        // Stops here when the handle was let go of: the next press would wait for ever on the
        // rows the lost transaction still holds.
        ASSERT_TRUE(program->components().transaction("IBTransaction1").active());
        if (closeAfter) {
            program.reset();
            ASSERT_FALSE(RollbackFault::detachRefused) << "a live transaction was left behind";
            SqlSession session = SqlSession::attach(folder.database());
            EXPECT_GT(support::expectStoppedAt(session, before, third), 0);
        } else {
            program->press();
            EXPECT_EQ(program->finishedMessages(), 1);
            program.reset();
            EXPECT_FALSE(RollbackFault::detachRefused);
            SqlSession session = SqlSession::attach(folder.database());
            EXPECT_EQ(support::disagreementsWithTotals(session), std::vector<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultInjectionTest,
    ::testing::Values(FaultCase{FaultKind::LockConflict, History::Short},
                      FaultCase{FaultKind::ConnectionLost, History::Short},
                      FaultCase{FaultKind::LockConflict, History::SeveralBlocks},
                      FaultCase{FaultKind::ConnectionLost, History::SeveralBlocks}),
    [](const auto& test) {
        return std::string(test.param.kind == FaultKind::LockConflict ? "LockConflict"
                                                                      : "ConnectionLost") +
               (test.param.history == History::Short ? "" : "SeveralBlocks");
    });

}  // namespace
