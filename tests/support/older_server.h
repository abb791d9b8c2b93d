// The client library as a server before Firebird 2.0 answers it: it does not know EXECUTE
// BLOCK, and refuses to prepare one with the syntax error such a server gives. Every other
// call goes to the real library. What the binding does on such a server (one delete per
// row) is what it did before it sent deletes in blocks, so the two can be compared.
#pragma once

#include <memory>

#include "binding/client_api.h"

namespace support {

std::shared_ptr<const binding::ClientApi> libraryWithoutBlocks();

}  // namespace support
