// One prepared SQL statement of a connection, with its parameter and column descriptors.
// The statement is prepared once and executed as often as needed; the data areas of the
// descriptors are pointed by the owner at its own buffers. Freed when destroyed.
#pragma once

#include <ibase.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "binding/lock_wait.h"

namespace binding {

class Database;
struct ClientApi;

// An XSQLDA with room for a given number of variables, owned.
class Descriptor {
  public:
    explicit Descriptor(int capacity = 1);
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.get()); }
    const XSQLDA* get() const { return reinterpret_cast<const XSQLDA*>(storage_.get()); }
    int count() const { return get()->sqld; }
    XSQLVAR& var(int i) { return get()->sqlvar[i]; }
    // Grows to hold the count the server described; returns true if it had to.
    bool fit();

  private:
    std::unique_ptr<char[]> storage_;
};

// A failed EXECUTE BLOCK's status vector as the statements inside it would have failed on
// their own: the engine adds the block's own position ("At block line: 3, col: 2") to the
// trace of whatever went wrong inside, a line naming a statement nobody wrote. Those lines
// are left out, and a trace left empty goes with them; every code, argument and other line
// stays. `texts` keeps the shortened traces the result points at. Pure: for tests too.
std::vector<ISC_STATUS> withoutBlockPosition(const ISC_STATUS* status,
                                             std::list<std::string>& texts);

// True when a prepare failed because the server does not know the statement's syntax
// ("Token unknown", SQL error code -104): a server older than the statement.
bool refusesSyntax(const ISC_STATUS* status);

class Statement {
  public:
    explicit Statement(Database& database);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares and describes columns and parameters.
    void prepare(isc_tr_handle* transaction, const std::string& sql);
    // Prepares as prepare does; false, and nothing prepared, when the server does not know
    // the statement's syntax (see refusesSyntax). Any other failure throws.
    bool prepareIfKnown(isc_tr_handle* transaction, const std::string& sql);
    const std::string& sql() const { return sql_; }

    Descriptor& columns() { return columns_; }
    Descriptor& parameters() { return parameters_; }

    // Executes with the parameters; a select opens its cursor.
    void execute(isc_tr_handle* transaction);
    // Executes a statement that returns one row into the columns (INSERT ... RETURNING).
    void executeReturning(isc_tr_handle* transaction);
    // Executes an EXECUTE BLOCK as execute does, waits included, its RETURNS values (a block
    // without SUSPEND) into the columns; a failure inside the block is reported as that
    // statement alone would report it (see withoutBlockPosition).
    void executeBlock(isc_tr_handle* transaction);
    // Executes an EXECUTE BLOCK once, its RETURNS values into the columns: false, the block
    // undone as a whole, when it met a row another transaction holds; any other failure
    // throws as executeBlock's does. For a block that takes rows of several tables, which
    // cannot tell what it held when it met the row: the caller takes them one by one.
    bool tryBlock(isc_tr_handle* transaction);
    // Executes a select that takes its rows for the transaction (SELECT ... WITH LOCK) and
    // fetches every row, so that each is taken; the rows themselves are dropped. A held row
    // is waited for as by execute. Returns how many rows were taken.
    int lockRows(isc_tr_handle* transaction);
    // Fetches the next row into the columns; false at the end of the set.
    bool fetch();
    // Closes the cursor of a select.
    void closeCursor();
    // Forgets a cursor that went with its transaction.
    void forgetCursor() { cursorOpen_ = false; }
    bool cursorOpen() const { return cursorOpen_; }

  private:
    void prepareOnly(ISC_STATUS* status, isc_tr_handle* transaction, const std::string& sql);
    void describe();
    // Runs `call` (an execute) until it no longer waits for a row another transaction holds;
    // `status` holds the last answer. Throws Error when the wait gives way.
    template <typename Call>
    void executeWaiting(ISC_STATUS* status, Call call);
    // What a failed attempt met, as the decision on waiting needs it.
    void meetHolder(LockMeeting& meeting, const ISC_STATUS* status) const;
    // One attempt at an EXECUTE BLOCK, its RETURNS values into the columns; then, once no
    // more attempts follow, its outcome: the rows held, or the error without the block's
    // own position.
    void attemptBlock(ISC_STATUS* status, isc_tr_handle* transaction);
    void finishBlock(const ISC_STATUS* status);
    // What the holder of a row is doing, from the monitoring tables.
    TransactionState askAbout(std::int64_t holder);

    // The least time between two attempts of a waiting statement: the lock timeout.
    static constexpr std::chrono::seconds kLockWait{1};
    // An attempt that failed quicker than this did not wait out the lock timeout, unless the
    // engine's clock ticked over just then (it counts the timeout in whole seconds).
    static constexpr std::chrono::milliseconds kAtOnce{200};

    Database& database_;
    const ClientApi& api_;
    isc_stmt_handle handle_ = 0;
    std::string sql_;
    Descriptor columns_;
    Descriptor parameters_;
    bool cursorOpen_ = false;
    bool changesRows_ = false;
};

}  // namespace binding
