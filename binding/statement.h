// One prepared SQL statement of a connection, with its parameter and column descriptors.
// The statement is prepared once and executed as often as needed; the data areas of the
// descriptors are pointed by the owner at its own buffers. Freed when destroyed.
#pragma once

#include <ibase.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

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

class Statement {
  public:
    explicit Statement(Database& database);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares and describes columns and parameters.
    void prepare(isc_tr_handle* transaction, const std::string& sql);
    const std::string& sql() const { return sql_; }

    Descriptor& columns() { return columns_; }
    Descriptor& parameters() { return parameters_; }

    // Executes with the parameters; a select opens its cursor.
    void execute(isc_tr_handle* transaction);
    // Executes a statement that returns one row into the columns (INSERT ... RETURNING).
    void executeReturning(isc_tr_handle* transaction);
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
    // Runs `call` (an execute) until it no longer waits for a row another transaction holds;
    // `status` holds the last answer. Throws Error when the wait gives way.
    template <typename Call>
    void executeWaiting(ISC_STATUS* status, Call call);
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
