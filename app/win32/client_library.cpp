#include "app/win32/client_library.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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
        // The system's own Windows folder, also on a Remote Desktop host.
        const UINT size = GetSystemWindowsDirectoryW(folder, MAX_PATH);
        return size > 0 && size < MAX_PATH ? std::wstring(folder, size) + L"\\Sysnative"
                                           : std::wstring();
    }
}

// A DLL's name (ASCII) as the system's wide calls take it.
std::wstring wideName(const char* name) {
    return std::wstring(name, name + std::char_traits<char>::length(name));
}

// A folder the system names through a call that fills a buffer; empty when it cannot.
template <typename Call>
std::wstring systemFolder(Call call) {
    wchar_t folder[MAX_PATH];
    const UINT size = call(folder, MAX_PATH);
    return size > 0 && size < MAX_PATH ? std::wstring(folder, size) : std::wstring();
}

// The file the loader takes for a DLL named `name` (no folder), looked for in the loader's own
// order for a program that changes none of it: the program's folder, the system folder, the
// 16-bit system folder, the Windows folder, the current folder, then the PATH's folders.
std::optional<std::wstring> loaderSearch(const std::wstring& name) {
    std::vector<std::wstring> folders;
    std::wstring program(MAX_PATH * 4, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    if (const auto slash = program.find_last_of(L"\\/"); slash != std::wstring::npos)
        folders.push_back(program.substr(0, slash));
    const std::wstring windows = systemFolder(GetSystemWindowsDirectoryW);
    folders.push_back(systemFolder(GetSystemDirectoryW));
    folders.push_back(windows + L"\\System");
    folders.push_back(windows);
    folders.push_back(
        systemFolder([](wchar_t* into, UINT size) { return GetCurrentDirectoryW(size, into); }));
    std::wstring path(32767, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(L';', start), path.size());
        if (end > start) folders.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const std::wstring& folder : folders) {
        if (folder.empty()) continue;
        std::wstring file = folder;
        if (file.back() != L'\\' && file.back() != L'/') file += L'\\';
        file += name;
        if (isFile(file)) return file;
    }
    return std::nullopt;
}

// The DLL of the other kind that the loader met under `name`: the file it finds first in its
// own search, or, when it finds none, the one in the system folder of the other kind, where a
// client installer of that kind puts it.
std::optional<std::pair<std::wstring, Kind>> otherKindFound(const char* name) {
    const std::wstring dll = wideName(name);
    std::wstring found;
    if (const auto file = loaderSearch(dll)) {
        found = *file;
    } else {
        found = otherKindsSystemFolder();
        if (found.empty()) return std::nullopt;
        found += L"\\" + dll;
        if (!isFile(found)) return std::nullopt;
    }
    const Kind kind = kindOfFile(found);
    if (kind == Kind::Other || kind == kThisProgram) return std::nullopt;
    return std::make_pair(found, kind);
}

// The names of the DLLs a DLL file imports from (its import table), in its order; none when
// the file cannot be read as a Windows program of either kind.
std::vector<std::wstring> importedLibraries(const std::wstring& path) {
    std::vector<std::wstring> names;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return names;
    LARGE_INTEGER size{};
    std::vector<unsigned char> image;
    constexpr LONGLONG kLargest = 256LL << 20;  // no client library comes near
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < kLargest) {
        image.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(file, image.data(), static_cast<DWORD>(image.size()), &read, nullptr) ||
            read != image.size())
            image.clear();
    }
    CloseHandle(file);
    // Reads a T at `offset`, false when the file is too short.
    const auto at = [&image](std::size_t offset, auto& value) {
        if (offset > image.size() || image.size() - offset < sizeof value) return false;
        std::memcpy(&value, image.data() + offset, sizeof value);
        return true;
    };
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    WORD magic = 0;
    if (!at(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return names;
    const std::size_t headerAt = static_cast<std::size_t>(dos.e_lfanew) + sizeof signature;
    const std::size_t optionalAt = headerAt + sizeof header;
    if (!at(static_cast<std::size_t>(dos.e_lfanew), signature) || signature != IMAGE_NT_SIGNATURE ||
        !at(headerAt, header) || !at(optionalAt, magic))
        return names;
    IMAGE_DATA_DIRECTORY imports{};
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 optional{};
        if (!at(optionalAt, optional) ||
            optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
            return names;
        imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 optional{};
        if (!at(optionalAt, optional) ||
            optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
            return names;
        imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    } else {
        return names;
    }
    // Where an address of the loaded image lies in the file, through its sections.
    const std::size_t sectionsAt = optionalAt + header.SizeOfOptionalHeader;
    const auto fileOffset = [&](DWORD address) -> std::optional<std::size_t> {
        for (WORD i = 0; i < header.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section{};
            if (!at(sectionsAt + i * sizeof section, section)) return std::nullopt;
            const DWORD extent = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (address >= section.VirtualAddress && address - section.VirtualAddress < extent)
                return section.PointerToRawData + (address - section.VirtualAddress);
        }
        return std::nullopt;
    };
    const auto table = fileOffset(imports.VirtualAddress);
    if (imports.VirtualAddress == 0 || !table) return names;
    for (std::size_t i = 0;; ++i) {
        IMAGE_IMPORT_DESCRIPTOR entry{};
        if (!at(*table + i * sizeof entry, entry) || entry.Name == 0) break;
        const auto nameAt = fileOffset(entry.Name);
        if (!nameAt) break;
        std::wstring name;
        for (std::size_t c = *nameAt; c < image.size() && image[c] != 0 && name.size() < MAX_PATH;
             ++c)
            name += static_cast<wchar_t>(image[c]);
        names.push_back(name);
    }
    return names;
}

// A DLL the loader cannot find, and the DLL that needs it.
struct MissingLibrary {
    std::wstring name;
    std::wstring neededBy;  // its file name, no folder
};

std::wstring fileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Why the DLL `file`, which is there, cannot be loaded for lack of a DLL (error 126): the
// first of its imports that the loader cannot load, looked for as the loader does, followed
// through the DLLs it needs that are there (a runtime may itself lack another), and named
// itself when none of its own is missing.
std::optional<MissingLibrary> missingLibrary(const std::wstring& file, int depth = 0) {
    constexpr int kDeepest = 4;
    for (const std::wstring& name : importedLibraries(file)) {
        if (GetModuleHandleW(name.c_str()) != nullptr) continue;
        // The loader's own answer: a system DLL or a set of system calls (api-ms-win-...) the
        // running Windows resolves itself, without a file of that name, loads.
        if (HMODULE loaded = LoadLibraryW(name.c_str())) {
            FreeLibrary(loaded);
            continue;
        }
        if (GetLastError() != ERROR_MOD_NOT_FOUND) continue;
        const auto found = loaderSearch(name);
        if (!found) return MissingLibrary{name, fileName(file)};
        if (depth < kDeepest) {
            if (auto deeper = missingLibrary(*found, depth + 1)) return deeper;
        }
        // There, but the loader cannot take it, for a reason not in its imports: for this
        // program it is missing all the same.
        return MissingLibrary{name, fileName(file)};
    }
    return std::nullopt;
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

// What brings a DLL that a client library lacks: the Visual C++ runtime of the version the
// client was built with (of this program's kind), or else the client's own installer.
std::wstring whatBrings(const std::wstring& dll) {
    std::wstring name = dll;
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    const auto startsWith = [&name](const wchar_t* prefix) { return name.rfind(prefix, 0) == 0; };
    const struct {
        const wchar_t* prefix;
        const wchar_t* version;
    } runtimes[] = {
        {L"msvcr80.", L"2005"},
        {L"msvcp80.", L"2005"},
        {L"msvcr90.", L"2008"},
        {L"msvcp90.", L"2008"},
        {L"msvcr100.", L"2010"},
        {L"msvcp100.", L"2010"},
        {L"msvcr110.", L"2012"},
        {L"msvcp110.", L"2012"},
        {L"msvcr120.", L"2013"},
        {L"msvcp120.", L"2013"},
        {L"vcruntime140", L"2015-2022"},
        {L"msvcp140", L"2015-2022"},
        {L"concrt140.", L"2015-2022"},
        {L"ucrtbase.", L"2015-2022"},
        {L"api-ms-win-crt-", L"2015-2022"},
    };
    for (const auto& runtime : runtimes) {
        if (startsWith(runtime.prefix))
            return std::wstring(L"Instale o Microsoft Visual C++ ") + runtime.version +
                   L" Redistributable (" + (kThisProgram == Kind::Bits64 ? L"x64" : L"x86") +
                   L"), que traz essa DLL.";
    }
    return L"Instale de novo o cliente do Firebird, que traz essa DLL, ou copie-a para a pasta "
           L"deste programa.";
}

std::wstring missingLibraryText(const std::wstring& file, const MissingLibrary& missing) {
    const std::wstring neededBy =
        _wcsicmp(missing.neededBy.c_str(), fileName(file).c_str()) == 0
            ? L", de que ela precisa. "
            : L", de que precisa a " + missing.neededBy + L" que ela usa. ";
    return L"A biblioteca cliente do Firebird " + file + L" não pode ser carregada: falta a DLL " +
           missing.name + neededBy + whatBrings(missing.name);
}

// The system's own message for an error number, in the system's language.
std::wstring systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text != nullptr ? text : L"", size);
    LocalFree(text);
    while (!message.empty() && std::iswspace(message.back())) message.pop_back();
    return message;
}

// Why the client library `name`, which the system did not load with error `error`, cannot
// serve, when it is there: a DLL it needs is missing, or the system's own reason. Nothing
// when there is no such file, or when the system says a DLL is missing and none can be named
// (then the file is as good as absent: the plain "not found").
std::optional<std::wstring> loadFailureText(const char* name, DWORD error) {
    const auto file = loaderSearch(wideName(name));
    if (error == ERROR_MOD_NOT_FOUND) {
        if (!file) return std::nullopt;
        const auto missing = missingLibrary(*file);
        if (!missing) return std::nullopt;
        return missingLibraryText(*file, *missing);
    }
    return L"A biblioteca cliente do Firebird " + file.value_or(wideName(name)) +
           L" não pode ser carregada (erro " + std::to_wstring(error) + L"): " +
           systemMessage(error);
}

// The system's reason for not loading the DLL `name`; 0 when it loads.
DWORD loadError(const char* name) {
    SetLastError(ERROR_SUCCESS);
    if (HMODULE library = LoadLibraryW(wideName(name).c_str())) {
        FreeLibrary(library);
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

// While the client library is looked for, a DLL the system cannot load fails the load rather
// than raising a system box of its own before the program's. The setting is the process's
// (the thread's own needs Windows 7), which is safe at start-up: no other thread runs yet.
class QuietLoadErrors {
  public:
    QuietLoadErrors() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {
        SetErrorMode(previous_ | SEM_FAILCRITICALERRORS);
    }
    ~QuietLoadErrors() { SetErrorMode(previous_); }
    QuietLoadErrors(const QuietLoadErrors&) = delete;
    QuietLoadErrors& operator=(const QuietLoadErrors&) = delete;

  private:
    UINT previous_;
};

}  // namespace

std::shared_ptr<const binding::ClientApi> loadClientLibrary() {
    const QuietLoadErrors quiet;
    std::optional<std::string> tooOld[std::size(kLibraryNames)];
    DWORD errors[std::size(kLibraryNames)] = {};
    std::exception_ptr firstError;
    for (std::size_t i = 0; i < std::size(kLibraryNames); ++i) {
        try {
            return binding::loadClientLibrary(kLibraryNames[i]);
        } catch (const binding::MissingEntryPoint& error) {
            tooOld[i] = missingEntryPointText(error);
        } catch (const std::exception&) {
            if (!firstError) firstError = std::current_exception();
            errors[i] = loadError(kLibraryNames[i]);  // the same search again, for its reason
        }
    }
    // Neither name gave a usable library. A library that is there is named with the reason it
    // cannot serve (too old, of the other kind, lacking a DLL it needs, or the system's
    // reason), the first name first; only when there is none at all is the library "not
    // found".
    for (std::size_t i = 0; i < std::size(kLibraryNames); ++i) {
        if (tooOld[i]) throw binding::Error(*tooOld[i]);
        if (const auto found = otherKindFound(kLibraryNames[i]))
            throw binding::Error(ansi(otherKindText(found->first, found->second)));
        if (errors[i] == ERROR_SUCCESS) continue;
        if (const auto text = loadFailureText(kLibraryNames[i], errors[i]))
            throw binding::Error(ansi(*text));
    }
    std::rethrow_exception(firstError);  // the error of "gds32.dll", the name looked for first
}

}  // namespace app
