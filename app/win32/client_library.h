// The Firebird client library as the Windows program finds it: under the names a shop's
// Windows may give it, with an error that says what was found when it cannot be used.
#pragma once

#include <memory>

#include "binding/client_api.h"

namespace app {

// The Firebird client library, loaded as "gds32.dll" or, when that cannot be loaded, as
// "fbclient.dll" (the name Firebird 3 and later install). Throws the error of "gds32.dll".
std::shared_ptr<const binding::ClientApi> loadClientLibrary();

}  // namespace app
