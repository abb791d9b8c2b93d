/*
 * Windows side of NewFile: CreateFileA with CREATE_NEW refuses an existing name, and writes go out
 * in pieces of at most 1 MiB. On a failed piece the file pointer goes back to size_ and the end of
 * file is set there, so the earlier pieces of that call go too. Errors become a FileProblem with
 * the system's message text.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/new_file.h"

namespace platform {
namespace {

FileError fileError(DWORD error) {
    FileProblem problem = FileProblem::Other;
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            problem = FileProblem::NoPermission;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            problem = FileProblem::DiskFull;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            problem = FileProblem::NameTaken;
            break;
        default:
            break;
    }
    // Starts empty, so a failed FormatMessageA gives length 0 and an empty message.
    char text[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // Trailing line breaks, spaces and periods are removed from the system's text.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // With no text from the system, the error's number stands in its place.
    if (message.empty()) message = "system error " + std::to_string(error);
    return FileError(problem, message);
}

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

NewFile::NewFile(const std::string& path) {
    // The path is in the ANSI code page, as the current folder is read.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw fileError(GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

NewFile::~NewFile() { CloseHandle(handleOf(handle_)); }

void NewFile::write(std::string_view bytes) {
    const std::size_t whole = bytes.size();
    while (!bytes.empty()) {
        DWORD written = 0;
        // The count passed to WriteFile is a DWORD, and 1 << 20 is 1 MiB. For example, 3.5 MiB
        // goes as four pieces: three of 1 MiB and one of 0.5 MiB.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!WriteFile(handleOf(handle_), bytes.data(), size, &written, nullptr)) {
            const DWORD error = GetLastError();
            LARGE_INTEGER before;
            before.QuadPart = static_cast<LONGLONG>(size_);
            // The end of file is set only when the pointer did move back to size_.
            if (SetFilePointerEx(handleOf(handle_), before, nullptr, FILE_BEGIN))
                SetEndOfFile(handleOf(handle_));
            throw fileError(error);
        }
        // A short write leaves the rest for the next turn of the loop.
        bytes.remove_prefix(written);
    }
    size_ += whole;
}

}  // namespace platform
