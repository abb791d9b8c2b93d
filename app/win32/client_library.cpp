#include "app/win32/client_library.h"

#include <windows.h>

#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <string>

#include "binding/error.h"

namespace app {
namespace {

// The names a shop's Windows may give the client library, in the order they are tried.
const char* const kLibraryNames[] = {"gds32.dll", "fbclient.dll"};

// The kind of Windows program a DLL serves, read from the machine field of its PE header.
enum class Kind { Bits32, Bits64, Other };

constexpr Kind kThisProgram = sizeof(void*) == 8 ? Kind::Bits64 : Kind::Bits32;

Kind kindOfFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Kind::Other;
    const auto readAt = [file](LONG offset, void* into, DWORD size) {
        DWORD read = 0;
        return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
               ReadFile(file, into, size, &read, nullptr) && read == size;
    };
    Kind kind = Kind::Other;
    IMAGE_DOS_HEADER dos{};
    struct {
        DWORD signature;
        WORD machine;
    } header{};
    if (readAt(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
        readAt(dos.e_lfanew, &header, sizeof header) && header.signature == IMAGE_NT_SIGNATURE) {
        if (header.machine == IMAGE_FILE_MACHINE_I386) kind = Kind::Bits32;
        if (header.machine == IMAGE_FILE_MACHINE_AMD64) kind = Kind::Bits64;
    }
    CloseHandle(file);
    return kind;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The system's 32-bit folder (SysWOW64) to a 64-bit program; the 64-bit one, seen through
// "Sysnative", to a 32-bit program on 64-bit Windows. Empty on a Windows of one kind.
std::wstring otherKindsSystemFolder() {
    wchar_t folder[MAX_PATH];
    if constexpr (kThisProgram == Kind::Bits64) {
        const UINT size = GetSystemWow64DirectoryW(folder, MAX_PATH);
        return size > 0 && size < MAX_PATH ? std::wstring(folder, size) : std::wstring();
    } else {
        BOOL wow64 = FALSE;
        if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return {};
        const UINT size = GetWindowsDirectoryW(folder, MAX_PATH);
        return size > 0 && size < MAX_PATH ? std::wstring(folder, size) + L"\\Sysnative"
                                           : std::wstring();
    }
}

// The DLL of the other kind that the loader met under `name`: the file it finds first in its
// own search (the program's folder, the system folders, the current folder, the PATH), or,
// when it finds none, the one in the system folder of the other kind, where a client
// installer of that kind puts it.
std::optional<std::pair<std::wstring, Kind>> otherKindFound(const char* name) {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    std::wstring found(MAX_PATH * 4, L'\0');
    const DWORD size = SearchPathW(nullptr, wideName.c_str(), nullptr,
                                   static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (size > 0 && size < found.size()) {
        found.resize(size);
    } else {
        found = otherKindsSystemFolder();
        if (found.empty()) return std::nullopt;
        found += L"\\" + wideName;
        if (!isFile(found)) return std::nullopt;
    }
    const Kind kind = kindOfFile(found);
    if (kind == Kind::Other || kind == kThisProgram) return std::nullopt;
    return std::make_pair(found, kind);
}

// A text in the system's ANSI code page, as the boxes show the program's texts.
std::string ansi(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& ansiText) {
    if (ansiText.empty()) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, ansiText.data(),
                                         static_cast<int>(ansiText.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansiText.data(), static_cast<int>(ansiText.size()), out.data(),
                        size);
    return out;
}

// Which program of the zip serves a client of the given kind.
std::wstring otherKindText(const std::wstring& file, Kind kind) {
    if (kind == Kind::Bits32)
        return L"A biblioteca cliente do Firebird " + file +
               L" é de 32 bits, e este programa é o de 64 bits, que não pode usá-la. Use o "
               L"atualiza-produto.exe de 32 bits: o que vem fora da pasta x64.";
    return L"A biblioteca cliente do Firebird " + file +
           L" é de 64 bits, e este programa é o de 32 bits, que não pode usá-la. Use o "
           L"atualiza-produto.exe de 64 bits: o que vem na pasta x64.";
}

std::string missingEntryPointText(const binding::MissingEntryPoint& error) {
    return ansi(L"A biblioteca cliente do Firebird " + wide(error.libraryFile()) +
                L" não tem a função " + wide(error.function()) +
                L", de que este programa precisa: é de uma versão antiga demais. Instale o "
                L"cliente do Firebird 2.0 ou mais novo.");
}

// While the client library is looked for, a DLL the system cannot load fails the load rather
// than raising a system box of its own before the program's.
class QuietLoadErrors {
  public:
    QuietLoadErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_); }
    ~QuietLoadErrors() { SetThreadErrorMode(previous_, nullptr); }
    QuietLoadErrors(const QuietLoadErrors&) = delete;
    QuietLoadErrors& operator=(const QuietLoadErrors&) = delete;

  private:
    DWORD previous_ = 0;
};

}  // namespace

std::shared_ptr<const binding::ClientApi> loadClientLibrary() {
    const QuietLoadErrors quiet;
    std::optional<std::string> tooOld[std::size(kLibraryNames)];
    std::exception_ptr firstError;
    for (std::size_t i = 0; i < std::size(kLibraryNames); ++i) {
        try {
            return binding::loadClientLibrary(kLibraryNames[i]);
        } catch (const binding::MissingEntryPoint& error) {
            tooOld[i] = missingEntryPointText(error);
        } catch (const std::exception&) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    // Neither name gave a usable library. A library that is there is named with the reason it
    // cannot serve, too old or of the other kind, the first name first; only when there is
    // none at all is the library "not found".
    for (std::size_t i = 0; i < std::size(kLibraryNames); ++i) {
        if (tooOld[i]) throw binding::Error(*tooOld[i]);
        if (const auto found = otherKindFound(kLibraryNames[i]))
            throw binding::Error(ansi(otherKindText(found->first, found->second)));
    }
    std::rethrow_exception(firstError);  // the error of "gds32.dll", the name looked for first
}

}  // namespace app
