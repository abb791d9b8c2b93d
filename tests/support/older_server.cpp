/*
 * Builds copies of the loaded client library's function table in which dsql_prepare refuses
 * EXECUTE BLOCK statements the way an older server would. Every other entry still points into the
 * real library. Both factories go through libraryWithoutBlocks, which loads the library once and
 * records it in `real`, so the replacement prepare can forward the statements it does not refuse.
 */
#include "support/older_server.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace support {
namespace {

// Set by libraryWithoutBlocks. Prepare forwards through it, so neither replacement may run before
// a factory has been called.
const binding::ClientApi* real = nullptr;

// Whether the older server refuses the statement: any block, or only a loop over a cursor
// without INTO (a server from 2.0 to 2.5).
bool refused(const ISC_SCHAR* sql, bool blocksKnown) {
    // Only text that starts with exactly "EXECUTE BLOCK" (13 characters, upper case) is refused;
    // anything else passes to the real library.
    if (std::strncmp(sql, "EXECUTE BLOCK", 13) != 0) return false;
    return !blocksKnown || std::strstr(sql, " AS CURSOR ") != nullptr;
}

template <bool blocksKnown>
ISC_STATUS prepare(ISC_STATUS* status, isc_tr_handle* transaction, isc_stmt_handle* statement,
                   unsigned short length, const ISC_SCHAR* sql, unsigned short dialect,
                   XSQLDA* out) {
    if (!refused(sql, blocksKnown))
        return real->dsql_prepare(status, transaction, statement, length, sql, dialect, out);
    // "Dynamic SQL Error", "SQL error code = -104", "Token unknown - line 1, column 9",
    // "BLOCK".
    static const char word[] = "BLOCK";
    const ISC_STATUS refused[] = {isc_arg_gds,    isc_dsql_error,
                                  isc_arg_gds,    isc_sqlerr,
                                  isc_arg_number, -104,
                                  isc_arg_gds,    isc_dsql_token_unk_err,
                                  isc_arg_number, 1,
                                  isc_arg_number, 9,
                                  isc_arg_gds,    isc_random,
                                  isc_arg_string, reinterpret_cast<ISC_STATUS>(word),
                                  isc_arg_end};
    // Fills the caller's status vector as the real call would, then returns its first error code,
    // status[1].
    std::copy(std::begin(refused), std::end(refused), status);
    return status[1];
}

}  // namespace

std::shared_ptr<const binding::ClientApi> libraryWithoutBlocks() {
    // Loaded once for the process and kept alive by the static, so the raw pointer in `real` stays
    // valid.
    static const auto library = binding::loadClientLibrary(binding::defaultClientLibraryName());
    real = library.get();
    auto api = std::make_shared<binding::ClientApi>(*library);
    api->dsql_prepare = prepare<false>;
    return api;
}

std::shared_ptr<const binding::ClientApi> libraryWithoutCursorLoops() {
    // The cast is allowed because make_shared made the object non-const. Each call gets a fresh
    // copy, so the other factory's tables keep their own prepare.
    auto api = std::const_pointer_cast<binding::ClientApi>(libraryWithoutBlocks());
    api->dsql_prepare = prepare<true>;
    return api;
}

}  // namespace support
