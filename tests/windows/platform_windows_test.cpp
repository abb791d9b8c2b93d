// The Windows side of the operating-system services, run under wine: the current folder read
// as the ANSI name of the very folder or refused clearly, never a name of another file; a new
// file written whole, never one already there.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/new_file.h"
#include "platform/platform.h"

namespace {

// A folder of its own under the system's temporary folder, made the current one while the
// test runs, then left and removed with what was made in it.
class CurrentFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t saved[MAX_PATH * 4];
        ASSERT_GT(GetCurrentDirectoryW(MAX_PATH * 4, saved), 0u);
        saved_ = saved;
        wchar_t temporary[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
        root_ = std::wstring(temporary) + L"atualiza-platform-" +
                std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        made_.push_back(root_);
    }
    void TearDown() override {
        SetCurrentDirectoryW(saved_.c_str());
        // Windows will not remove the current folder, so the test leaves it first.
        for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder)
            RemoveDirectoryW((L"\\\\?\\" + *folder).c_str());
    }
    // Makes `name` inside the last folder made and enters it; false when the system refuses.
    bool enter(const std::wstring& name) {
        const std::wstring folder = made_.back() + L"\\" + name;
        if (!CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) return false;
        made_.push_back(folder);
        return SetCurrentDirectoryW(folder.c_str()) != 0;
    }
    static std::string refusal() {
        try {
            const std::string read = platform::currentDirectory();
            return "read as " + read;
        } catch (const std::runtime_error& error) {
            return error.what();
        }
    }

    std::wstring saved_, root_;
    std::vector<std::wstring> made_;
};

TEST_F(CurrentFolder, FolderNamedInTheCodePageIsReadAsItsAnsiName) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    ASSERT_TRUE(enter(L"Lojas S\u00e3o Jo\u00e3o"));
    const std::string folder = platform::currentDirectory();
    EXPECT_TRUE(folder.ends_with("\\Lojas S\xE3o Jo\xE3o")) << folder;
    EXPECT_EQ(platform::fileInDirectory(folder, "Quorvale.GDB"), folder + "\\Quorvale.GDB");
    // The name leads back to this very folder.
    EXPECT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CurrentFolder, FolderNameTheCodePageCannotHoldIsAClearError) {
    // Chinese and Cyrillic letters have no place in the Western code pages; "?" would stand
    // for them and name another folder.
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8 and holds every name";
    ASSERT_TRUE(enter(L"loja-\u4e2d\u6587-\u0416"));
    EXPECT_EQ(refusal(),
              "The current folder cannot be read: its name has characters the system's code "
              "page cannot hold");
}

TEST_F(CurrentFolder, FolderLongerThanTheAnsiCallReturnsIsAClearError) {
    std::wstring name(100, L'p');
    int depth = 0;
    while (made_.back().size() < 2 * MAX_PATH) {
        if (!enter(name))
            GTEST_SKIP() << "the system refused a folder " << made_.back().size() + 101
                         << " characters long";
        ++depth;
    }
    ASSERT_GT(depth, 0);
    EXPECT_EQ(refusal(),
              "The current folder cannot be read: its name is longer than the system lets a "
              "program read");
}

// A run's record is a new file in the database's folder (named in the code page, as the
// folder is read): every byte written, and a file of that name already there refused and left
// as it was.
TEST_F(CurrentFolder, NewFileIsWrittenWholeAndNeverReplacesAnother) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    ASSERT_TRUE(enter(L"Lojas S\u00e3o Jo\u00e3o"));
    const std::string file = platform::fileInDirectory(platform::currentDirectory(), "r.csv");
    const std::string text =
        "\xEF\xBB\xBF"
        "CODIGO;NOME\r\n1;CAL\xC3\x87"
        "A\r\n";
    { platform::NewFile(file).write(text); }
    try {
        platform::NewFile again(file);
        ADD_FAILURE() << "a file of that name was opened again";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.problem(), platform::FileProblem::NameTaken) << error.what();
    }
    std::string read(64, '\0');
    const HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD length = 0;
    ReadFile(handle, read.data(), static_cast<DWORD>(read.size()), &length, nullptr);
    CloseHandle(handle);
    EXPECT_EQ(read.substr(0, length), text);
    DeleteFileA(file.c_str());
}

TEST(LocalClock, DateAndTimeCountFromTheProgramsDayZero) {
    SYSTEMTIME before;
    GetLocalTime(&before);
    const std::int32_t day = platform::localDate();
    const std::int32_t time = platform::localTimeOfDay();
    // Days from 30 December 1899 by the civil calendar, from the system's own reading.
    const int y = before.wYear - (before.wMonth <= 2);
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear =
        (153 * (before.wMonth + (before.wMonth > 2 ? -3 : 9)) + 2) / 5 + before.wDay - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int expectedDay = era * 146097 + dayOfEra - 719468 + 25569;
    EXPECT_NEAR(day, expectedDay, 1);  // a midnight may pass between the readings
    EXPECT_GE(time, 0);
    EXPECT_LT(time, 86400000);
    const int seconds = (before.wHour * 60 + before.wMinute) * 60 + before.wSecond;
    EXPECT_NEAR(time / 1000, seconds, 2);
}

TEST(ExecutablePath, IsThisProgramsOwnFile) {
    const std::string path = platform::executablePath();
    ASSERT_GE(path.size(), 4u);
    EXPECT_EQ(path.substr(path.size() - 4), ".exe");
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
