#include "binding/transaction.h"

#include <algorithm>

#include "binding/database.h"
#include "binding/error.h"

namespace binding {

Transaction::Transaction(std::string componentName, Database& database)
    : componentName_(std::move(componentName)), database_(database) {}

Transaction::~Transaction() {
    if (handle_ == 0) return;
    const ClientApi& api = database_.api();
    ISC_STATUS_ARRAY status;
    // Work whose undoing failed earlier is never made permanent.
    if (!undoPending_) api.commit_transaction(status, &handle_);
    if (undoPending_ || failed(status)) api.rollback_transaction(status, &handle_);
    handle_ = 0;
}

void Transaction::start() {
    if (undoPending_) finishRollback();
    if (active()) return;
    ++era_;
    database_.open();
    // The server's defaults spelled out, plus the lock timeout. A statement that times out
    // is undone alone: the transaction and the work done in it so far stay. A server before
    // 2.0 knows no lock timeout and refuses the whole block: it gets the defaults alone, and
    // its waits last until the holder ends.
    static constexpr char kParameters[] = {isc_tpb_version3,
                                           isc_tpb_write,
                                           isc_tpb_concurrency,
                                           isc_tpb_wait,
                                           isc_tpb_lock_timeout,
                                           4,
                                           kLockWaitSeconds,
                                           0,
                                           0,
                                           0};  // the timeout as 4 bytes, least significant first
    constexpr int kWithoutTimeout = 4;
    ISC_STATUS_ARRAY status;
    const auto startOnce = [&] {
        const int length =
            database_.lockTimeoutRefused() ? kWithoutTimeout : static_cast<int>(sizeof kParameters);
        TransactionBlock teb{database_.handle(), length, kParameters};
        database_.api().start_multiple(status, &handle_, 1, &teb);
        if (failed(status) && status[1] == isc_bad_tpb_content && !database_.lockTimeoutRefused()) {
            handle_ = 0;
            database_.refuseLockTimeout();
            teb.parameterLength = kWithoutTimeout;
            database_.api().start_multiple(status, &handle_, 1, &teb);
        }
    };
    startOnce();
    if (failed(status) && reportsLostConnection(status)) {
        // The connection died while nothing was under way in it (the server restarted, the
        // network dropped between two presses), and nothing of this transaction has been done
        // yet: attach again and start there, as the next press would.
        handle_ = 0;
        abandonLostConnection();
        database_.abandonLostConnection();
        database_.open();
        startOnce();
    }
    if (failed(status)) {
        handle_ = 0;
        check(database_.api(), status);
    }
    database_.setRowsHeld(false);
}

void Transaction::commitRetaining() {
    if (!active()) throw Error("Transaction is not active");
    ISC_STATUS_ARRAY status;
    database_.api().commit_retaining(status, &handle_);
    check(database_.api(), status);
    workCommitted();
}

void Transaction::commit() {
    if (!active()) throw Error("Transaction is not active");
    ISC_STATUS_ARRAY status;
    database_.api().commit_transaction(status, &handle_);
    check(database_.api(), status);
    handle_ = 0;
    workCommitted();
    tell(TransactionEnd::Committed);
}

bool Transaction::rollbackToLastCommit() {
    bool connectionLost = false;
    if (active()) {
        ISC_STATUS_ARRAY status;
        database_.api().rollback_transaction(status, &handle_);
        // The error that stopped the run may not have said so (a call that failed for it may
        // have been one whose error is of no interest), but the connection may be gone.
        connectionLost = reportsLostConnection(status);
        if (failed(status) && !connectionLost) {
            // The transaction is still alive on the server, holding the failed work's row
            // locks: keep its handle, so it can still be ended, and never commit it.
            undoPending_ = true;
            check(database_.api(), status);
        }
        handle_ = 0;
    }
    undoPending_ = false;
    database_.setRowsHeld(false);
    tell(connectionLost ? TransactionEnd::ConnectionLost : TransactionEnd::RolledBack);
    // Started again by the next run, not here: what the user repairs between the error and
    // the next press (a value, a column added back) must be inside that run's snapshot.
    return !connectionLost;
}

void Transaction::finishRollback() {
    if (!rollbackToLastCommit()) database_.abandonLostConnection();
}

void Transaction::abandonLostConnection() {
    if (active()) {
        ISC_STATUS_ARRAY status;
        database_.api().rollback_transaction(status, &handle_);
        handle_ = 0;
    }
    undoPending_ = false;
    database_.setRowsHeld(false);
    tell(TransactionEnd::ConnectionLost);
}

void Transaction::workCommitted() {
    ++era_;
    database_.setRowsHeld(false);
    database_.holderQuestions().reset();
}

void Transaction::tell(TransactionEnd how) {
    ++era_;
    for (TransactionListener* listener : listeners_) listener->transactionEnded(how);
}

void Transaction::removeListener(TransactionListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

}  // namespace binding
