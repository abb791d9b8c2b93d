#include "binding/statement.h"

#include <cstring>

#include "binding/client_api.h"
#include "binding/database.h"
#include "binding/error.h"
#include "binding/query.h"

namespace binding {

Descriptor::Descriptor(int capacity) {
    storage_ = std::make_unique<char[]>(XSQLDA_LENGTH(capacity));
    std::memset(storage_.get(), 0, XSQLDA_LENGTH(capacity));
    get()->version = SQLDA_VERSION1;
    get()->sqln = static_cast<ISC_SHORT>(capacity);
}

bool Descriptor::fit() {
    if (get()->sqld <= get()->sqln) return false;
    const int needed = get()->sqld;
    *this = Descriptor(needed);
    return true;
}

Statement::Statement(Database& database) : database_(database), api_(database.api()) {}

Statement::~Statement() {
    if (handle_ == 0) return;
    ISC_STATUS_ARRAY status;
    api_.dsql_free_statement(status, &handle_, DSQL_drop);
}

void Statement::prepareOnly(ISC_STATUS* status, isc_tr_handle* transaction,
                            const std::string& sql) {
    if (handle_ == 0) {
        api_.dsql_allocate_statement(status, database_.handle(), &handle_);
        check(api_, status);
    }
    sql_ = sql;
    const auto dialect = static_cast<unsigned short>(database_.sqlDialect());
    api_.dsql_prepare(status, transaction, &handle_, 0, sql_.c_str(), dialect, columns_.get());
}

void Statement::describe() {
    ISC_STATUS_ARRAY status;
    if (columns_.fit()) {
        api_.dsql_describe(status, &handle_, SQLDA_VERSION1, columns_.get());
        check(api_, status);
    }
    api_.dsql_describe_bind(status, &handle_, SQLDA_VERSION1, parameters_.get());
    check(api_, status);
    if (parameters_.fit()) {
        api_.dsql_describe_bind(status, &handle_, SQLDA_VERSION1, parameters_.get());
        check(api_, status);
    }
}

void Statement::prepare(isc_tr_handle* transaction, const std::string& sql) {
    ISC_STATUS_ARRAY status;
    prepareOnly(status, transaction, sql);
    check(api_, status);
    describe();
}

bool Statement::prepareIfKnown(isc_tr_handle* transaction, const std::string& sql) {
    ISC_STATUS_ARRAY status;
    prepareOnly(status, transaction, sql);
    if (refusesSyntax(status)) return false;
    check(api_, status);
    describe();
    return true;
}

namespace {

// The position of the tagged argument after the one at `cursor`.
const ISC_STATUS* nextArgument(const ISC_STATUS* cursor) {
    return cursor + (cursor[0] == isc_arg_cstring ? 3 : 2);
}

}  // namespace

std::vector<ISC_STATUS> withoutBlockPosition(const ISC_STATUS* status,
                                             std::list<std::string>& texts) {
    std::vector<ISC_STATUS> result;
    for (const ISC_STATUS* cursor = status; *cursor != isc_arg_end;) {
        const ISC_STATUS* next = nextArgument(cursor);
        const bool trace = cursor[0] == isc_arg_gds && cursor[1] == isc_stack_trace &&
                           (next[0] == isc_arg_string || next[0] == isc_arg_cstring);
        if (!trace) {
            result.insert(result.end(), cursor, next);
            cursor = next;
            continue;
        }
        const ISC_STATUS* after = nextArgument(next);
        const std::string lines = next[0] == isc_arg_string
                                      ? std::string(reinterpret_cast<const char*>(next[1]))
                                      : std::string(reinterpret_cast<const char*>(next[2]),
                                                    static_cast<std::size_t>(next[1]));
        // Lines "At trigger ...", "At procedure ...", the block's own last.
        std::string kept;
        for (std::size_t start = 0; start < lines.size();) {
            std::size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            const std::string line = lines.substr(start, end - start);
            if (line.rfind("At block line:", 0) != 0) kept += (kept.empty() ? "" : "\n") + line;
            start = end + 1;
        }
        if (!kept.empty()) {
            texts.push_back(kept);
            result.insert(result.end(), {isc_arg_gds, isc_stack_trace, isc_arg_string,
                                         reinterpret_cast<ISC_STATUS>(texts.back().c_str())});
        }
        cursor = after;
    }
    result.push_back(isc_arg_end);
    return result;
}

bool refusesSyntax(const ISC_STATUS* status) {
    if (!failed(status)) return false;
    for (const ISC_STATUS* cursor = status; *cursor != isc_arg_end; cursor = nextArgument(cursor)) {
        const ISC_STATUS* next = nextArgument(cursor);
        if (cursor[0] == isc_arg_gds && cursor[1] == isc_sqlerr && next[0] == isc_arg_number &&
            next[1] == -104)
            return true;
    }
    return false;
}

// A statement that met a row another transaction holds gave up after the transaction's lock
// timeout and was undone alone, the transaction still usable. A snapshot transaction hears
// of it as an update conflict naming the holder, and the holder's state tells the rest:
// - between statements (a terminal in the middle of an edit): a wait. Whoever waits is told
//   (and may end the wait by throwing), and the statement runs again.
// - ended: it either rolled back (the statement now goes through) or committed a change (the
//   statement fails again at once, naming the same holder: a real conflict, reported).
// - running a statement itself: it may be waiting for a row this transaction holds, a
//   deadlock the engine can no longer find while this side keeps giving up its wait; the
//   conflict is reported, and undoing this side's work lets the holder through.
template <typename Call>
void Statement::executeWaiting(ISC_STATUS* status, Call call) {
    std::int64_t endedHolder = 0;
    while (true) {
        call(status);
        if (!failed(status)) return;
        if (reportsLockTimeout(status)) {
            database_.lockWaited();
            continue;
        }
        const std::int64_t holder = conflictingTransaction(status);
        if (holder == 0 || holder == endedHolder) return;
        TransactionState state = TransactionState::Running;
        try {
            state = transactionState(database_, holder);
        } catch (const Error&) {
            return;  // the conflict is what the user is told
        }
        if (state == TransactionState::Running) return;
        if (state == TransactionState::Between)
            database_.lockWaited();
        else
            endedHolder = holder;
    }
}

void Statement::execute(isc_tr_handle* transaction) {
    ISC_STATUS_ARRAY status;
    XSQLDA* in = parameters_.count() > 0 ? parameters_.get() : nullptr;
    executeWaiting(status, [&](ISC_STATUS* answer) {
        api_.dsql_execute(answer, transaction, &handle_, SQLDA_VERSION1, in);
    });
    check(api_, status);
    cursorOpen_ = columns_.count() > 0;
}

void Statement::executeReturning(isc_tr_handle* transaction) {
    ISC_STATUS_ARRAY status;
    XSQLDA* in = parameters_.count() > 0 ? parameters_.get() : nullptr;
    executeWaiting(status, [&](ISC_STATUS* answer) {
        api_.dsql_execute2(answer, transaction, &handle_, SQLDA_VERSION1, in, columns_.get());
    });
    check(api_, status);
}

void Statement::executeBlock(isc_tr_handle* transaction) {
    ISC_STATUS_ARRAY status;
    XSQLDA* in = parameters_.count() > 0 ? parameters_.get() : nullptr;
    executeWaiting(status, [&](ISC_STATUS* answer) {
        api_.dsql_execute(answer, transaction, &handle_, SQLDA_VERSION1, in);
    });
    if (!failed(status)) return;
    std::list<std::string> traces;
    check(api_, withoutBlockPosition(status, traces).data());
}

bool Statement::fetch() {
    ISC_STATUS_ARRAY status;
    const ISC_STATUS result = api_.dsql_fetch(status, &handle_, SQLDA_VERSION1, columns_.get());
    if (result == 100) return false;
    check(api_, status);
    return true;
}

void Statement::closeCursor() {
    if (!cursorOpen_) return;
    cursorOpen_ = false;
    ISC_STATUS_ARRAY status;
    api_.dsql_free_statement(status, &handle_, DSQL_close);
    check(api_, status);
}

}  // namespace binding
