// The client library as a server before Firebird 2.0 answers it: it does not know EXECUTE
// BLOCK, and refuses to prepare one with the syntax error such a server gives. Every other
// call goes to the real library. What the binding does on such a server (one delete per
// row) is what it did before it sent deletes in blocks, so the two can be compared.
#pragma once

#include <memory>

#include "binding/client_api.h"

namespace support {

std::shared_ptr<const binding::ClientApi> libraryWithoutBlocks();
// The client library as a server from Firebird 2.0 to 2.5 answers it: it knows EXECUTE
// BLOCK but refuses a loop over a cursor without INTO, so the binding fetches the rows and
// sends their keys in blocks.
std::shared_ptr<const binding::ClientApi> libraryWithoutCursorLoops();

}  // namespace support
