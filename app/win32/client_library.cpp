#include "app/win32/client_library.h"

#include <exception>

namespace app {

std::shared_ptr<const binding::ClientApi> loadClientLibrary() {
    try {
        return binding::loadClientLibrary(binding::defaultClientLibraryName());
    } catch (const std::exception&) {
        try {
            return binding::loadClientLibrary("fbclient.dll");
        } catch (const std::exception&) {
        }
        throw;  // the error of "gds32.dll", the name the program looks for first
    }
}

}  // namespace app
