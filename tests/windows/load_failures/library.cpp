// The DLLs of the start-up failure tests: each exports one call and, when built with
// ATUALIZA_IMPORTED, imports one from another of them, so the loader needs that one with it.
// Built with ATUALIZA_REFUSES_START, its start-up code refuses to start (the loader's "DLL
// initialization failed"). Real DLLs of their build's kind (load_failures/CMakeLists.txt).
#include <windows.h>

#ifdef ATUALIZA_IMPORTED
extern "C" __declspec(dllimport) int ATUALIZA_IMPORTED();
extern "C" __declspec(dllexport) int ATUALIZA_EXPORTED() { return ATUALIZA_IMPORTED() + 1; }
#else
extern "C" __declspec(dllexport) int ATUALIZA_EXPORTED() { return 1; }
#endif

#ifdef ATUALIZA_REFUSES_START
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
#endif
