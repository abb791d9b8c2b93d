// What the Windows program's files tell a shop, checked on both built programs: the oldest
// Windows the read-mes state has every call the program imports (its import table, read by
// mingw's objdump, against windows-api-minimum.txt), the program is marked terminal-server
// aware, and LEIA-ME.txt is proper Portuguese that Notepad shows right on every such Windows
// (UTF-8 with a byte-order mark, Windows line ends), stating the project's version as the
// README does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = ATUALIZA_WINDOWS_BUILD_DIR;
const fs::path kSource = ATUALIZA_SOURCE_DIR;
// The oldest Windows the programs start on, as the read-mes name it, and its version.
constexpr const char* kOldestWindows = "Windows Vista";
constexpr double kOldestVersion = 6.0;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

// objdump's private headers of the program: its flags and import table.
std::string programHeaders() {
    return commandOutput("'" ATUALIZA_OBJDUMP "' -p '" +
                         (kBuild / "atualiza-produto.exe").string() + "'");
}

TEST(ProgramFile, ImportsOnlyCallsTheOldestStatedWindowsHasAndIsTerminalServerAware) {
    // "<DLL> <call>" -> the Windows version that added the call.
    std::map<std::string, double> since;
    std::ifstream table(kSource / "tests/windows/windows-api-minimum.txt");
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string dll, call;
        double version = 0;
        fields >> dll >> call >> version;
        since[dll + " " + call] = version;
    }
    ASSERT_FALSE(since.empty());

    const std::string headers = programHeaders();
    EXPECT_NE(headers.find("TERMINAL_SERVICE_AWARE"), std::string::npos);
    // The import table: a "DLL Name: X" line, then a line for each call: vma, hint, name.
    std::istringstream in(headers);
    std::string dll;
    int imports = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string first, second, third;
        fields >> first >> second >> third;
        if (first == "DLL" && second == "Name:") {
            dll = third;
        } else if (line.empty()) {
            dll.clear();
        } else if (!dll.empty() && !third.empty() &&
                   second.find_first_not_of("0123456789") == std::string::npos) {
            ++imports;
            const auto known = since.find(dll + " " + third);
            if (known == since.end())
                ADD_FAILURE() << dll << " " << third
                              << ": a new import; add it to windows-api-minimum.txt with the "
                                 "oldest Windows that has it";
            else
                EXPECT_LE(known->second, kOldestVersion)
                    << dll << " " << third << " needs a Windows newer than " << kOldestWindows
                    << ": look it up at run time";
        }
    }
    EXPECT_GT(imports, 50) << headers;
}

TEST(ReadMes, LeiaMeIsPortugueseForNotepadAndBothStateTheVersionAndTheOldestWindows) {
    const std::string leiaMe = fileText(kSource / "app/win32/LEIA-ME.txt");
    ASSERT_GE(leiaMe.size(), 3u);
    EXPECT_EQ(leiaMe.substr(0, 3), "\xEF\xBB\xBF") << "UTF-8 with a byte-order mark";
    for (std::size_t i = 0; i < leiaMe.size(); ++i) {
        if (leiaMe[i] == '\n') {
            ASSERT_TRUE(i > 0 && leiaMe[i - 1] == '\r') << "a line end without CR at " << i;
        } else if (leiaMe[i] == '\r') {
            ASSERT_TRUE(i + 1 < leiaMe.size() && leiaMe[i + 1] == '\n') << "a lone CR at " << i;
        }
    }
    ASSERT_TRUE(leiaMe.size() > 3 && leiaMe.substr(leiaMe.size() - 2) == "\r\n");
    // Words a Brazilian reader stumbles over without their accents.
    for (const char* word : {"Faca ", "copia de seguranca", " nao ", "so serve", " ja ",
                             " esta aqui", "usuario", "versao"})
        EXPECT_EQ(leiaMe.find(word), std::string::npos) << "\"" << word << "\" without accents";
    for (const char* word : {"Faça uma cópia de segurança", "não", "só", "já", "usuário"})
        EXPECT_NE(leiaMe.find(word), std::string::npos) << word;
    EXPECT_NE(leiaMe.find("versão " ATUALIZA_PROJECT_VERSION), std::string::npos);
    EXPECT_NE(leiaMe.find(std::string(kOldestWindows) + " ou mais novo"), std::string::npos);

    const std::string readMe = fileText(kSource / "README.md");
    EXPECT_NE(readMe.find("version " ATUALIZA_PROJECT_VERSION), std::string::npos);
    EXPECT_NE(readMe.find(std::string(kOldestWindows) + " or later"), std::string::npos);
}

}  // namespace
