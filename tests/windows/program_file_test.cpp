// The program's file as Windows reads it, under wine: the version and the description that
// Properties shows (the project's one version number), the icon at the sizes Explorer and the
// taskbar take, and the manifest that gives it the system's look, its drawing at each
// monitor's scale, the user's own rights and the Windows versions it was made for.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The program beside the tests' folder: <build>\atualiza-produto.exe.
std::wstring programPath() {
    std::wstring path(MAX_PATH * 4, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    for (int i = 0; i < 3; ++i) path.resize(path.find_last_of(L'\\'));
    return path + L"\\atualiza-produto.exe";
}

std::wstring wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

TEST(ProgramFile, PropertiesShowTheProjectsVersionAndAPortugueseDescription) {
    const std::wstring program = programPath();
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    ASSERT_FALSE(info.empty()) << "no version resource";
    ASSERT_TRUE(
        GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    const DWORD expectedHigh = MAKELONG(ATUALIZA_VERSION_MINOR, ATUALIZA_VERSION_MAJOR);
    const DWORD expectedLow = MAKELONG(0, ATUALIZA_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, expectedHigh);
    EXPECT_EQ(fixed->dwFileVersionLS, expectedLow);
    EXPECT_EQ(fixed->dwProductVersionMS, expectedHigh);
    EXPECT_EQ(fixed->dwProductVersionLS, expectedLow);
    // The strings, in Portuguese (Brazil) as the translation table says.
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &size));
    ASSERT_GE(size, sizeof *translation);
    EXPECT_EQ(translation->language, 0x0416);
    const auto value = [&](const wchar_t* name) {
        wchar_t block[64];
        wsprintfW(block, L"\\StringFileInfo\\%04x%04x\\%s", translation->language,
                  translation->codePage, name);
        wchar_t* text = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), block, reinterpret_cast<void**>(&text), &length))
            return std::wstring(L"(none)");
        return std::wstring(text);
    };
    const std::wstring version = wide(ATUALIZA_VERSION);
    EXPECT_EQ(value(L"FileVersion"), version);
    EXPECT_EQ(value(L"ProductVersion"), version);
    EXPECT_EQ(value(L"ProductName"), L"atualiza-produto");
    EXPECT_EQ(value(L"OriginalFilename"), L"atualiza-produto.exe");
    EXPECT_EQ(value(L"FileDescription"),
              wide("Atualização do estoque dos produtos pelo COR_PROD (Firebird)"));
}

// The program's resources, read as data.
class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    std::string resource(const wchar_t* type, int id) {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) return {};
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        return std::string(data, SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

TEST_F(Resources, IconComesAtTheSizesWindowsShows) {
    const std::string group = resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u) << "no icon";
    // The group: a header of three words, then one entry of 14 bytes for each image, its
    // width first (0 for 256).
    const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5])
                                                                 << 8;
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) {
        const int width = static_cast<unsigned char>(group.at(6 + 14 * i));
        widths.push_back(width == 0 ? 256 : width);
    }
    EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 256}));
    // And the window class takes it: the system hands it out by the program's instance.
    EXPECT_NE(LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0), nullptr);
}

TEST_F(Resources, ManifestAsksForTheSystemsLookEachMonitorsScaleAndTheUsersRights) {
    const std::string manifest = resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    for (const char* part : {
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "<requestedExecutionLevel level=\"asInvoker\"",
             ">true/pm</dpiAware>",
             ">PerMonitorV2, PerMonitor</dpiAwareness>",
             "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
             "version=\"" ATUALIZA_VERSION ".0\"",
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}  // namespace
