#include "binding/client_api.h"

#include "binding/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace binding {
namespace {

const char* const kLibraryMissing =
    "InterBase library gds32.dll not found in the path. Please install InterBase to use this "
    "functionality";

void* openLibrary(const std::string& name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
#else
    return dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
#endif
}

void* entryPoint(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

// The file the library was loaded from, as the system names it; its name when unknown.
std::string libraryFile(void* library, const std::string& name) {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD size = GetModuleFileNameA(static_cast<HMODULE>(library), path, MAX_PATH);
    if (size > 0 && size < MAX_PATH) return std::string(path, size);
#else
    (void)library;
#endif
    return name;
}

template <typename Fn>
void resolve(void* library, const std::string& libraryName, Fn& slot, const char* name) {
    void* address = entryPoint(library, name);
    // A client too old for the program: the call it lacks is named, so the shop knows the
    // library is there and what kind of client to install instead.
    if (address == nullptr) throw MissingEntryPoint(libraryFile(library, libraryName), name);
    slot = reinterpret_cast<Fn>(address);
}

// The client library answers SIGINT and SIGTERM by shutting its engine down under the
// program, which then fails on its next call. The program ends on those signals itself,
// through its own window and with its connection detached (platform::watchTermination-
// Requests): a shutdown the library would start for a signal is refused.
int refuseShutdownOnSignal(const int reason, const int /*mask*/, void* /*argument*/) {
    return reason == fb_shutrsn_signal ? 1 : 0;
}

void keepEngineOnSignals(void* library) {
    // Older client libraries have no such call and no such handlers either.
    auto* shutdownCallback = reinterpret_cast<decltype(&::fb_shutdown_callback)>(
        entryPoint(library, "fb_shutdown_callback"));
    if (shutdownCallback == nullptr) return;
    ISC_STATUS_ARRAY status;
    shutdownCallback(status, refuseShutdownOnSignal, fb_shut_confirmation, nullptr);
}

}  // namespace

MissingEntryPoint::MissingEntryPoint(const std::string& libraryFile, const std::string& function)
    : Error("A biblioteca cliente do Firebird " + libraryFile +
            " n\u00e3o tem a fun\u00e7\u00e3o " + function +
            ", de que este programa precisa: \u00e9 de uma vers\u00e3o antiga demais. Instale o "
            "cliente do Firebird 2.0 ou mais novo."),
      libraryFile_(libraryFile),
      function_(function) {}

const char* defaultClientLibraryName() {
#ifdef _WIN32
    return "gds32.dll";
#else
    return "libfbclient.so.2";
#endif
}

std::shared_ptr<const ClientApi> loadClientLibrary(const std::string& libraryName) {
    void* library = openLibrary(libraryName);
    if (library == nullptr) throw Error(kLibraryMissing);
    auto api = std::make_shared<ClientApi>();
    resolve(library, libraryName, api->attach_database, "isc_attach_database");
    resolve(library, libraryName, api->detach_database, "isc_detach_database");
    resolve(library, libraryName, api->database_info, "isc_database_info");
    resolve(library, libraryName, api->start_multiple, "isc_start_multiple");
    resolve(library, libraryName, api->commit_retaining, "isc_commit_retaining");
    resolve(library, libraryName, api->commit_transaction, "isc_commit_transaction");
    resolve(library, libraryName, api->rollback_transaction, "isc_rollback_transaction");
    resolve(library, libraryName, api->dsql_allocate_statement, "isc_dsql_allocate_statement");
    resolve(library, libraryName, api->dsql_prepare, "isc_dsql_prepare");
    resolve(library, libraryName, api->dsql_describe, "isc_dsql_describe");
    resolve(library, libraryName, api->dsql_describe_bind, "isc_dsql_describe_bind");
    resolve(library, libraryName, api->dsql_execute, "isc_dsql_execute");
    resolve(library, libraryName, api->dsql_execute2, "isc_dsql_execute2");
    resolve(library, libraryName, api->dsql_fetch, "isc_dsql_fetch");
    resolve(library, libraryName, api->dsql_free_statement, "isc_dsql_free_statement");
    resolve(library, libraryName, api->interpret, "fb_interpret");
    static const bool registered = (keepEngineOnSignals(library), true);
    (void)registered;
    return api;
}

}  // namespace binding
