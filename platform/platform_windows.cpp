#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/termination.h"

namespace platform {
namespace {

// 1 January 1601 (the system's day 0) counted back from 30 December 1899.
constexpr long long kFileTimeEpochDay = -109205;

std::runtime_error cannotRead(DWORD error) {
    if (error == ERROR_FILENAME_EXCED_RANGE)
        return std::runtime_error(
            "The current folder cannot be read: its name is longer than the system lets a "
            "program read");
    return std::runtime_error("The current folder cannot be read");
}

std::wstring currentDirectoryWide() {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    while (true) {
        if (needed == 0) throw cannotRead(GetLastError());
        std::wstring buffer(needed, L'\0');
        const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
        if (length == 0) throw cannotRead(GetLastError());
        if (length < needed) return buffer.substr(0, length);
        needed = length + 1;
    }
}

// The name in the ANSI code page, refused when a character has no place in it.
std::string toCodePage(const std::wstring& wide) {
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, utf8 ? nullptr : &lost);
    if (size == 0 || lost)
        throw std::runtime_error(
            "The current folder cannot be read: its name has characters the system's code page "
            "cannot hold");
    std::string name(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), name.data(),
                        size, nullptr, nullptr);
    return name;
}

}  // namespace

std::string currentDirectory() {
    // The system keeps the folder's name in UTF-16; the ANSI name GetCurrentDirectoryA gives
    // replaces characters the code page lacks by "?" and fails on long names, either of which
    // would make the database a different file. Such a folder is refused instead.
    const std::wstring wide = currentDirectoryWide();
    const std::string expected = toCodePage(wide);
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) throw cannotRead(GetLastError());
    std::vector<char> buffer(needed + 1);
    const DWORD length = GetCurrentDirectoryA(needed + 1, buffer.data());
    if (length == 0) throw cannotRead(GetLastError());
    if (length > needed) throw std::runtime_error("The current folder cannot be read");
    std::string name(buffer.data(), length);
    if (name != expected) throw std::runtime_error("The current folder cannot be read");
    return name;
}

std::string fileInDirectory(const std::string& directory, const std::string& fileName) {
    return directory + "\\" + fileName;
}

std::int32_t localDate() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    now.wHour = now.wMinute = now.wSecond = now.wMilliseconds = 0;
    FILETIME file;
    SystemTimeToFileTime(&now, &file);
    ULARGE_INTEGER ticks;
    ticks.LowPart = file.dwLowDateTime;
    ticks.HighPart = file.dwHighDateTime;
    const long long days = static_cast<long long>(ticks.QuadPart / 864000000000ULL);
    return static_cast<std::int32_t>(days + kFileTimeEpochDay);
}

std::int32_t localTimeOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
}

std::string executablePath() {
    std::vector<char> buffer(MAX_PATH);
    while (true) {
        const DWORD length =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

// ---- Requests to end the program ---------------------------------------------------------

namespace {

std::function<void()> requestHandler;

// Ctrl-C, Ctrl-Break and the console window closing, when the program has a console. The
// system calls this on a thread of its own. The window's own end-of-session messages belong
// to the window shell.
BOOL WINAPI consoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            handleTerminationRequest(requestHandler);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void endProcessAtOnce(int exitCode) {
    // ExitProcess (what _Exit runs) would first end the other threads, perhaps inside a client
    // call, and then run every DLL's detach code, which may wait for what those threads held.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    std::_Exit(exitCode);  // only if the system refused to end the process
}

void watchTerminationRequests(std::function<void()> onRequest) {
    if (requestHandler) return;
    requestHandler = std::move(onRequest);
    SetConsoleCtrlHandler(consoleControl, TRUE);
}

}  // namespace platform
