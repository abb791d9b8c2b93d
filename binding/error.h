// The one exception type of the binding: its text is exactly what the user is shown.
// A failed client-library call also carries the engine's error code (0 otherwise).
#pragma once

#include <ibase.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace binding {

struct ClientApi;

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& text, ISC_STATUS engineCode = 0, bool connectionLost = false)
        : std::runtime_error(text), engineCode_(engineCode), connectionLost_(connectionLost) {}

    // The first error code of the failed call's status vector (isc_lock_conflict, ...).
    ISC_STATUS engineCode() const { return engineCode_; }
    // True when the call failed because the connection is gone (the server restarted or shut
    // the database down, the network dropped): nothing more can be done through it.
    bool connectionLost() const { return connectionLost_; }
    // True when the call met a row that another transaction changed after this transaction's
    // snapshot was taken, or a deadlock: the same work may succeed in a fresh snapshot.
    bool updateConflict() const { return updateConflict_; }
    // True when a wait for a row another transaction holds was given up because that
    // transaction may be waiting for a row this one holds: the same work may succeed once
    // this transaction's work since its last commit is undone and done again.
    bool givesWay() const { return givesWay_; }
    // The transaction given way to (0 when not known).
    std::int64_t holder() const { return holder_; }

    // A failed call, from its status vector.
    static Error fromStatus(const ClientApi& api, const ISC_STATUS* status);
    // A wait given up for a possible deadlock, from the status vector of the last attempt.
    static Error givingWay(const ClientApi& api, const ISC_STATUS* status);

  private:
    ISC_STATUS engineCode_;
    bool connectionLost_;
    bool updateConflict_ = false;
    bool givesWay_ = false;
    std::int64_t holder_ = 0;
};

// The text of a failed call: the client library's own lines joined by CR LF, with one
// final "." removed.
std::string statusText(const ClientApi& api, const ISC_STATUS* status);

// True when any error code of a failed call's status vector says the connection is gone.
bool reportsLostConnection(const ISC_STATUS* status);

// True when a failed call's status vector reports an update conflict or a deadlock: the
// engine's isc_update_conflict anywhere in it, or isc_deadlock as its first code. A snapshot
// transaction meeting a row that a later transaction changed and committed gets exactly
// "deadlock", "update conflicts with concurrent update", "concurrent transaction number is
// N", embedded and through a server alike. A lock conflict of a no-wait transaction and a
// lock time-out keep codes of their own and are not counted here.
bool reportsUpdateConflict(const ISC_STATUS* status);

// True when a call failed with "lock time-out on wait transaction": it waited the
// transaction's lock timeout for something another transaction holds.
bool reportsLockTimeout(const ISC_STATUS* status);

// The other transaction named by a failed call's "concurrent transaction number is N": the
// holder of the row the call wanted to change. 0 when the vector names none. A snapshot
// transaction's statement that waited its lock timeout for a row an active transaction holds
// fails with the same update conflict as one whose row the holder changed and committed:
// only the holder's state tells the two apart.
std::int64_t conflictingTransaction(const ISC_STATUS* status);

// True when a call's status vector reports a failure.
inline bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// Throws Error for a status vector that reports a failure; returns otherwise.
void check(const ClientApi& api, const ISC_STATUS* status);

// Formats a table's error about itself as "Name: message".
std::string tableMessage(const std::string& componentName, const std::string& message);

}  // namespace binding
