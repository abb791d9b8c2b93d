#include "binding/statement.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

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
    // Anything but a plain select changes rows (or calls what may).
    changesRows_ = sql_.compare(0, 7, "SELECT ") != 0;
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
// timeout and was undone alone, the transaction still usable (see decideWait for what each
// server says). Whoever waits is told about once a second (and may end the wait by
// throwing), and the statement runs again; a holder that ended lets it through or, having
// committed a change, makes it an update conflict; a holder busy with a statement of its
// own while this transaction holds rows may be waiting for one of them, and this side gives
// way.
void Statement::meetHolder(LockMeeting& meeting, const ISC_STATUS* status) const {
    meeting.status = status;
    meeting.lockTimeout = !database_.lockTimeoutRefused();
    meeting.holdsRows = database_.rowsHeld();
    meeting.monitoring = database_.monitoring();
    meeting.holderState.reset();
    meeting.askDue = false;
}

template <typename Call>
void Statement::executeWaiting(ISC_STATUS* status, Call call) {
    LockMeeting meeting;
    while (true) {
        const auto started = std::chrono::steady_clock::now();
        call(status);
        if (!failed(status)) return;
        meetHolder(meeting, status);
        WaitStep step = decideWait(meeting);
        const std::int64_t holder = conflictingTransaction(status);
        if (step == WaitStep::Wait) {
            // The holder asked about when due, and also when the attempt failed at once: a
            // wait lasts about the lock timeout, so the holder has most likely ended.
            const bool atOnce = std::chrono::steady_clock::now() - started < kAtOnce;
            meeting.askDue = database_.holderQuestions().met(holder) || atOnce;
            step = decideWait(meeting);
        }
        if (step == WaitStep::Ask) {
            database_.holderQuestions().asked();
            meeting.holderState = askAbout(holder);
            step = decideWait(meeting);
        }
        switch (step) {
            case WaitStep::Report:
            case WaitStep::Redo:
                return;  // the caller reports the status
            case WaitStep::GiveWay:
                throw Error::givingWay(api_, status);
            case WaitStep::Again:
                meeting.endedHolder = holder;
                break;
            case WaitStep::Wait:
            case WaitStep::Ask: {
                // An answer that came at once (a holder that committed, until the question
                // that says so is due) is not asked again at once.
                const auto rest = kLockWait - (std::chrono::steady_clock::now() - started);
                if (rest > std::chrono::steady_clock::duration::zero())
                    std::this_thread::sleep_for(rest);
                database_.lockWaited();
                break;
            }
        }
    }
}

TransactionState Statement::askAbout(std::int64_t holder) {
    try {
        return transactionState(database_, holder);
    } catch (const Error& error) {
        // The connection gone is what the user is told; a server without monitoring tables
        // (before 2.1) only cannot say.
        if (error.connectionLost()) throw;
        database_.monitoringMissing();
        return TransactionState::Unknown;
    }
}

void Statement::execute(isc_tr_handle* transaction) {
    ISC_STATUS_ARRAY status;
    XSQLDA* in = parameters_.count() > 0 ? parameters_.get() : nullptr;
    if (changesRows_) database_.noteWrite();
    executeWaiting(status, [&](ISC_STATUS* answer) {
        api_.dsql_execute(answer, transaction, &handle_, SQLDA_VERSION1, in);
    });
    check(api_, status);
    cursorOpen_ = columns_.count() > 0;
    if (changesRows_) database_.setRowsHeld(true);
}

int Statement::lockRows(isc_tr_handle* transaction) {
    // Somewhere for each column to land; the values themselves are not wanted.
    std::vector<char> landing;
    std::vector<short> indicators(static_cast<std::size_t>(columns_.count()));
    std::size_t size = 0;
    for (int i = 0; i < columns_.count(); ++i)
        size += static_cast<std::size_t>(columns_.var(i).sqllen) + 8;
    landing.resize(size);
    for (int i = 0, at = 0; i < columns_.count(); ++i) {
        XSQLVAR& var = columns_.var(i);
        var.sqldata = landing.data() + at;
        var.sqlind = &indicators[static_cast<std::size_t>(i)];
        at += var.sqllen + 8;
    }
    ISC_STATUS_ARRAY status;
    XSQLDA* in = parameters_.count() > 0 ? parameters_.get() : nullptr;
    int rows = 0;
    // Each row is taken as it is fetched: a held one fails the fetch, and the select runs
    // again from its start once the wait is over.
    executeWaiting(status, [&](ISC_STATUS* answer) {
        rows = 0;
        api_.dsql_execute(answer, transaction, &handle_, SQLDA_VERSION1, in);
        if (failed(answer)) return;
        ISC_STATUS result;
        while ((result = api_.dsql_fetch(answer, &handle_, SQLDA_VERSION1, columns_.get())) == 0)
            ++rows;
        ISC_STATUS_ARRAY closing;
        api_.dsql_free_statement(closing, &handle_, DSQL_close);
        // The end of the set is no failure; a failed close is, unless the fetch failed first.
        if (result == 100) std::copy(closing, closing + ISC_STATUS_LENGTH, answer);
    });
    check(api_, status);
    database_.setRowsHeld(true);
    return rows;
}

void Statement::executeReturning(isc_tr_handle* transaction) {
    ISC_STATUS_ARRAY status;
    XSQLDA* in = parameters_.count() > 0 ? parameters_.get() : nullptr;
    if (changesRows_) database_.noteWrite();
    executeWaiting(status, [&](ISC_STATUS* answer) {
        api_.dsql_execute2(answer, transaction, &handle_, SQLDA_VERSION1, in, columns_.get());
    });
    check(api_, status);
    if (changesRows_) database_.setRowsHeld(true);
}

void Statement::attemptBlock(ISC_STATUS* status, isc_tr_handle* transaction) {
    XSQLDA* in = parameters_.count() > 0 ? parameters_.get() : nullptr;
    XSQLDA* out = columns_.count() > 0 ? columns_.get() : nullptr;
    api_.dsql_execute2(status, transaction, &handle_, SQLDA_VERSION1, in, out);
}

void Statement::finishBlock(const ISC_STATUS* status) {
    if (!failed(status)) {
        database_.setRowsHeld(true);
        return;
    }
    std::list<std::string> traces;
    check(api_, withoutBlockPosition(status, traces).data());
}

void Statement::executeBlock(isc_tr_handle* transaction) {
    ISC_STATUS_ARRAY status;
    if (changesRows_) database_.noteWrite();
    executeWaiting(status, [&](ISC_STATUS* answer) { attemptBlock(answer, transaction); });
    finishBlock(status);
}

bool Statement::tryBlock(isc_tr_handle* transaction) {
    ISC_STATUS_ARRAY status;
    if (changesRows_) database_.noteWrite();
    attemptBlock(status, transaction);
    if (failed(status)) {
        LockMeeting meeting;
        meetHolder(meeting, status);
        const WaitStep step = decideWait(meeting);
        if (step != WaitStep::Report && step != WaitStep::Redo) return false;
    }
    finishBlock(status);
    return true;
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
