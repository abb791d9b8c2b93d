// The one transaction of the stock work (the component IBTransaction1). Each run starts it,
// commits with retaining after each product and ends it with a plain commit, so the next run
// sees the database as it is then. Tables register with it so they learn when their open
// cursors have gone with a transaction's end.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>
#include <vector>

namespace binding {

class Database;

// How a transaction ended, for the tables that had cursors and rows in it.
enum class TransactionEnd {
    Committed,       // the work is permanent; the prepared statements still serve
    RolledBack,      // pending work undone; statements are prepared again when next used
    ConnectionLost,  // the server no longer has the connection: every handle of it is dead
};

// Told when the transaction has ended under the tables' feet (cursors closed, pending
// work undone or made permanent), so each can drop what it was holding.
class TransactionListener {
  public:
    virtual void transactionEnded(TransactionEnd how) = 0;

  protected:
    ~TransactionListener() = default;
};

class Transaction {
  public:
    // How long a statement waits for a row another transaction holds before the binding
    // hears of it and executes the statement again.
    static constexpr int kLockWaitSeconds = 1;

    Transaction(std::string componentName, Database& database);
    // Shutdown: a still active transaction is committed, rolled back only if the commit
    // fails; nothing is reported.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    const std::string& componentName() const { return componentName_; }
    Database& database() { return database_; }

    bool active() const { return handle_ != 0; }
    // Starts the transaction unless it is active, with the server's defaults (snapshot,
    // read-write, waiting for rows other transactions hold) and one difference: a wait for
    // such a row gives up after kLockWaitSeconds, and the statement that waited is executed
    // again (see Database::setLockWaitHandler), so whoever runs it learns that it waits. A
    // server that knows no lock timeout (before 2.0) gets the defaults alone.
    // Work whose rollback failed is rolled back first. A connection found dead here, before
    // anything was done in the new transaction, is let go of and attached again.
    void start();
    // Makes the work so far permanent; cursors and the snapshot stay.
    void commitRetaining();
    // Makes the work so far permanent and ends the transaction; listeners are told, so every
    // table selects afresh in the next transaction.
    void commit();
    // Undoes everything since the last commit; the next start begins afresh, so the next run
    // sees the database as it is then (a lock another user has since released, a row they
    // changed, a column put back). Listeners are told. Returns false when the rollback found
    // the connection gone: the listeners are then told so, as by abandonLostConnection, and
    // the connection must be let go of too. A rollback that fails otherwise throws and keeps
    // the transaction, which is then never committed: the next start, or the shutdown, rolls
    // it back.
    bool rollbackToLastCommit();
    // The connection is gone: the client library is asked to let go of the handle (the server
    // has undone the work already; what it answers does not matter) and listeners are told to
    // let go of every handle of the connection.
    void abandonLostConnection();

    isc_tr_handle* handle() { return &handle_; }
    // Moves each time the transaction starts, makes its work permanent (with retaining too)
    // or undoes it: rows a table keeps from an earlier select belong to the moment they were
    // read in, and are of no use once this has moved.
    std::uint64_t era() const { return era_; }

    void addListener(TransactionListener* listener) { listeners_.push_back(listener); }
    void removeListener(TransactionListener* listener);

  private:
    void tell(TransactionEnd how);
    // The work so far is permanent: nothing held, and the next holder met is a new one.
    void workCommitted();
    // Rolls back work whose rollback failed before; throws if it fails again.
    void finishRollback();

    // Constant after construction
    const std::string componentName_;
    Database& database_;

    isc_tr_handle handle_ = 0;
    std::uint64_t era_ = 0;
    // Set while the transaction holds work whose rollback failed.
    bool undoPending_ = false;
    std::vector<TransactionListener*> listeners_;
};

}  // namespace binding
