// The Firebird client library as the Windows program finds it: under the names a shop's
// Windows may give it, with an error that says what was found when it cannot be used.
#pragma once

#include <memory>

#include "binding/client_api.h"

namespace app {

// The Firebird client library, loaded as "gds32.dll" or, when that cannot be loaded, as
// "fbclient.dll" (the name Firebird 3 and later install). When neither serves, throws
// binding::Error with the text of the start-up box: the first DLL found that is too old
// (naming the call it lacks) or of the other kind (32-bit for the 64-bit program or the other
// way round, naming the program to run instead); only when there is no DLL at all, the
// error of "gds32.dll", the name looked for first ("... not found in the path ...").
std::shared_ptr<const binding::ClientApi> loadClientLibrary();

}  // namespace app
