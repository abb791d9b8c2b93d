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
    api.commit_transaction(status, &handle_);
    if (failed(status)) api.rollback_transaction(status, &handle_);
    handle_ = 0;
}

void Transaction::start() {
    if (active()) return;
    database_.open();
    // The server's defaults spelled out, plus the lock timeout. A statement that times out
    // is undone alone: the transaction and the work done in it so far stay.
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
    TransactionBlock teb{database_.handle(), static_cast<int>(sizeof kParameters), kParameters};
    ISC_STATUS_ARRAY status;
    database_.api().start_multiple(status, &handle_, 1, &teb);
    if (failed(status)) {
        handle_ = 0;
        check(database_.api(), status);
    }
}

void Transaction::commitRetaining() {
    if (!active()) throw Error("Transaction is not active");
    ISC_STATUS_ARRAY status;
    database_.api().commit_retaining(status, &handle_);
    check(database_.api(), status);
}

void Transaction::commit() {
    if (!active()) throw Error("Transaction is not active");
    ISC_STATUS_ARRAY status;
    database_.api().commit_transaction(status, &handle_);
    check(database_.api(), status);
    handle_ = 0;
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
        // Whatever the rollback answered, this handle must never reach the shutdown commit.
        handle_ = 0;
    }
    tell(connectionLost ? TransactionEnd::ConnectionLost : TransactionEnd::RolledBack);
    // Started again by the next run, not here: what the user repairs between the error and
    // the next press (a value, a column added back) must be inside that run's snapshot.
    return !connectionLost;
}

void Transaction::abandonLostConnection() {
    if (active()) {
        ISC_STATUS_ARRAY status;
        database_.api().rollback_transaction(status, &handle_);
        handle_ = 0;
    }
    tell(TransactionEnd::ConnectionLost);
}

void Transaction::tell(TransactionEnd how) {
    for (TransactionListener* listener : listeners_) listener->transactionEnded(how);
}

void Transaction::removeListener(TransactionListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

}  // namespace binding
