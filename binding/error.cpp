/*
 * Turns the status vector of a failed client-library call into the binding's Error, and answers
 * questions about that vector. Searches walk the vector cluster by cluster, so a code is found
 * wherever it sits; status[1], the first code, decides only where its place matters. fromStatus
 * counts a lost connection before an update conflict, and check is the usual entry, throwing only
 * for a vector that failed.
 */
#include "binding/error.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "binding/client_api.h"

namespace binding {

std::string statusText(const ClientApi& api, const ISC_STATUS* status) {
    std::string text;
    char line[1024];
    const ISC_STATUS* cursor = status;
    // interpret writes one line per call and moves the cursor past the clusters it used; it
    // returns 0 or less once nothing is left, so each line is read once.
    while (api.interpret(line, sizeof line, &cursor) > 0) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    // Only the last line loses its final period: lines "a" and "b." give "a\r\nb".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

namespace {

// True when `wanted` holds for any error code of a failed call's status vector.
template <typename Wanted>
bool anyCode(const ISC_STATUS* status, Wanted wanted) {
    if (!failed(status)) return false;
    // The vector is a list of clusters: a code and its arguments, each argument tagged.
    for (const ISC_STATUS* cursor = status; *cursor != isc_arg_end;) {
        const ISC_STATUS tag = cursor[0];
        if (tag == isc_arg_gds && wanted(cursor[1])) return true;
        // A cstring argument holds a length and a pointer, so it takes three slots; every other
        // cluster takes two.
        cursor += tag == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

}  // namespace

bool reportsLostConnection(const ISC_STATUS* status) {
    static constexpr ISC_STATUS kGone[] = {isc_network_error,          isc_net_read_err,
                                           isc_net_write_err,          isc_net_connect_err,
                                           isc_lost_db_connection,     isc_conn_lost,
                                           isc_att_shutdown,           isc_shutdown,
                                           isc_shutdown_timeout,       isc_net_event_connect_err,
                                           isc_net_connect_listen_err, isc_net_init_error};
    return anyCode(status, [](ISC_STATUS code) {
        return std::find(std::begin(kGone), std::end(kGone), code) != std::end(kGone);
    });
}

bool reportsUpdateConflict(const ISC_STATUS* status) {
    if (!failed(status)) return false;
    // These first codes mean a wait that could not start or ran out, not a changed row, so they
    // are ruled out before any conflict code that follows them is counted.
    if (status[1] == isc_lock_conflict || status[1] == isc_lock_timeout) return false;
    if (status[1] == isc_deadlock) return true;
    return anyCode(status, [](ISC_STATUS code) { return code == isc_update_conflict; });
}

Error Error::fromStatus(const ClientApi& api, const ISC_STATUS* status) {
    Error error(statusText(api, status), status[1], reportsLostConnection(status));
    // A lost connection wins, so an error that is both is never offered as retryable in a fresh
    // snapshot.
    error.updateConflict_ = !error.connectionLost_ && reportsUpdateConflict(status);
    return error;
}

Error Error::givingWay(const ClientApi& api, const ISC_STATUS* status) {
    Error error(statusText(api, status), status[1]);
    error.givesWay_ = true;
    error.holder_ = conflictingTransaction(status);
    return error;
}

bool reportsLockTimeout(const ISC_STATUS* status) {
    if (!failed(status)) return false;
    for (const ISC_STATUS* cursor = status; *cursor != isc_arg_end;) {
        const ISC_STATUS tag = cursor[0];
        if (tag == isc_arg_gds && cursor[1] == isc_lock_timeout) return true;
        cursor += tag == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

std::int64_t conflictingTransaction(const ISC_STATUS* status) {
    if (!failed(status)) return 0;
    for (const ISC_STATUS* cursor = status; *cursor != isc_arg_end;) {
        const ISC_STATUS tag = cursor[0];
        // The next cluster is found first because the transaction number is the argument right
        // after the concurrent-transaction code.
        const ISC_STATUS* next = cursor + (tag == isc_arg_cstring ? 3 : 2);
        if (tag == isc_arg_gds && cursor[1] == isc_concurrent_transaction) {
            // The number follows as a number or, on newer engines, as text.
            if (next[0] == isc_arg_number) return static_cast<std::int64_t>(next[1]);
            if (next[0] == isc_arg_string && next[1] != 0)
                return std::strtoll(reinterpret_cast<const char*>(next[1]), nullptr, 10);
            return 0;
        }
        cursor = next;
    }
    return 0;
}

void check(const ClientApi& api, const ISC_STATUS* status) {
    if (failed(status)) throw Error::fromStatus(api, status);
}

std::string tableMessage(const std::string& componentName, const std::string& message) {
    return componentName + ": " + message;
}

}  // namespace binding
