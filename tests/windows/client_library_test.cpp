// The Windows program, copied into a shop's folder, meeting a Firebird client library it cannot
// use, run under wine: a DLL of the other kind (64-bit beside the 32-bit program, 32-bit beside
// the 64-bit one, or only in the system folder of the other kind), one too old for it, or one
// the system cannot load (a DLL it needs is missing, or the system's own reason). The program
// names the DLL and the way out in the "Application Error" box, shows no window and ends with
// exit code 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "screenshot.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = ATUALIZA_WINDOWS_BUILD_DIR;
const fs::path kOtherBuild = ATUALIZA_OTHER_WINDOWS_BUILD_DIR;
const bool k32BitProgram = kBuild.filename() == "win32";
// The prefix both Windows builds share (tools/wine-run.sh).
const fs::path kWindowsFolder = kBuild.parent_path() / "wine-prefix" / "drive_c" / "windows";

std::string windowsName(const fs::path& path) {
    std::string name = "Z:" + path.string();
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

struct Start {
    std::vector<std::string> boxes;  // "title|text" of each box
    bool window = false;
    int exitCode = -1;
    std::string output;
};

// Starts `program` in its folder through the driver, with no client library of wine's own
// and, when given, wine's own DLLs of those names left out (`dllsAbsent`: "name=;..."); the
// box it shows is drawn into the pictures' folder as `picture`.png.
Start start(const fs::path& program, const std::string& picture,
            const std::string& dllsAbsent = "") {
    const fs::path folder = program.parent_path();
    const fs::path output = folder.parent_path() / (folder.filename().string() + ".driver");
    const fs::path shot = screenshot::folder() / (kBuild.filename().string() + "-" + picture);
    const std::string command = "cd '" + folder.string() +
                                "' && ATUALIZA_WINE_CLIENT=none ATUALIZA_WINE_DLLOVERRIDES='" +
                                dllsAbsent + "' ATUALIZA_BOX_SHOT='" + windowsName(shot) +
                                ".bmp' '" ATUALIZA_WINE_RUN "' '" + kBuild.string() + "' '" +
                                (kBuild / "win_driver.exe").string() + "' '" +
                                windowsName(program) + "' > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    Start run;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.output += line + "\n";
        if (line.rfind("BOX ", 0) == 0) run.boxes.push_back(line.substr(4));
        if (line.rfind("WINDOW ", 0) == 0) run.window = true;
        if (line.rfind("EXIT ", 0) == 0) run.exitCode = std::stoi(line.substr(5));
    }
    fs::remove(output);
    EXPECT_EQ(status, 0) << run.output;
    EXPECT_TRUE(screenshot::toPng(shot.string() + ".bmp", shot.string() + ".png")) << picture;
    return run;
}

std::string otherKindText(const std::string& dll) {
    return k32BitProgram
               ? "A biblioteca cliente do Firebird " + dll +
                     " é de 64 bits, e este programa é o de 32 bits, que não pode usá-la. Use o "
                     "atualiza-produto.exe de 64 bits: o que vem na pasta x64."
               : "A biblioteca cliente do Firebird " + dll +
                     " é de 32 bits, e este programa é o de 64 bits, que não pode usá-la. Use o "
                     "atualiza-produto.exe de 32 bits: o que vem fora da pasta x64.";
}

// The program as a shop has it: copied into a folder of its own; on wine's own desktop, for
// the pictures of its boxes.
class ClientLibrary : public ::testing::Test {
  protected:
    ClientLibrary() : screen_(kBuild, 96) {}
    fs::path program() {
        const fs::path copy = folder_.path() / "atualiza-produto.exe";
        if (!fs::exists(copy)) fs::copy_file(kBuild / "atualiza-produto.exe", copy);
        return copy;
    }
    void expectRefusal(const Start& run, const std::string& text) {
        EXPECT_FALSE(run.window) << run.output;
        ASSERT_EQ(run.boxes.size(), 1u) << run.output;
        EXPECT_EQ(run.boxes[0], "Application Error|" + text);
        EXPECT_EQ(run.exitCode, 1);
    }

    screenshot::WineScreen screen_;
    support::ScratchFolder folder_;
};

TEST_F(ClientLibrary, BesideTheProgramOfTheOtherKindOrTooOldIsNamedWithTheWayOut) {
    // Nothing there: the plain text.
    expectRefusal(start(program(), "error-not-found"),
                  "InterBase library gds32.dll not found in the path. Please install InterBase to "
                  "use this functionality");
    const struct {
        const char* name;  // as the DLL is put beside the program
        bool otherKind;    // the other build's DLL, else this build's (too old)
    } cases[] = {{"gds32.dll", true}, {"fbclient.dll", true}, {"gds32.dll", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.otherKind ? " of the other kind" : " too old"));
        const fs::path dll = folder_.path() / c.name;
        fs::copy_file((c.otherKind ? kOtherBuild : kBuild) / "old_client.dll", dll);
        expectRefusal(start(program(), c.otherKind ? std::string("error-other-kind-") + c.name
                                                   : "error-too-old"),
                      c.otherKind ? otherKindText(windowsName(dll))
                                  : "A biblioteca cliente do Firebird " + windowsName(dll) +
                                        " não tem a função fb_interpret, de que este programa "
                                        "precisa: é de uma versão antiga demais. Instale o "
                                        "cliente do Firebird 2.0 ou mais novo.");
        fs::remove(dll);
    }
}

// A client library that is there but that the system cannot load: the box names it and what
// stops it, a DLL it needs (itself, or through a DLL it uses) that the loader finds nowhere,
// with what brings that DLL, or else the system's own reason.
TEST_F(ClientLibrary, ThatTheSystemCannotLoadIsNamedWithTheCause) {
    const std::string runtime = k32BitProgram ? "x86" : "x64";
    const struct {
        const char* dll;         // this build's DLL, put beside the program...
        const char* name;        // ...under this name
        const char* besideIt;    // a DLL it needs, put beside it too
        const char* wineAbsent;  // wine's own DLL of that name left out
        const char* cause;       // the text after the library's name; "" for the system's
        const char* picture;     // of the box
    } cases[] = {
        {"needs_runtime.dll", "gds32.dll", nullptr, "vcruntime140=",
         " não pode ser carregada: falta a DLL vcruntime140.dll, de que ela precisa. Instale o "
         "Microsoft Visual C++ 2015-2022 Redistributable (RUNTIME), que traz essa DLL.",
         "error-missing-runtime"},
        {"needs_helper.dll", "fbclient.dll", "fbhelper.dll", "",
         " não pode ser carregada: falta a DLL fbhelper_missing.dll, de que precisa a "
         "fbhelper.dll que ela usa. Instale de novo o cliente do Firebird, que traz essa DLL, "
         "ou copie-a para a pasta deste programa.",
         "error-missing-dll"},
        {"refuses_start.dll", "gds32.dll", nullptr, "", "", "error-system-message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dll) + " as " + c.name);
        const fs::path dll = folder_.path() / c.name;
        fs::copy_file(kBuild / c.dll, dll);
        if (c.besideIt) fs::copy_file(kBuild / c.besideIt, folder_.path() / c.besideIt);
        const Start run = start(program(), c.picture, c.wineAbsent);
        const std::string library = "A biblioteca cliente do Firebird " + windowsName(dll);
        std::string cause = c.cause;
        if (const auto at = cause.find("RUNTIME"); at != std::string::npos)
            cause.replace(at, 7, runtime);
        if (cause.empty()) {
            // The system's own message for its error number, whatever its words.
            ASSERT_EQ(run.boxes.size(), 1u) << run.output;
            const std::string prefix =
                "Application Error|" + library + " não pode ser carregada (erro 1114): ";
            EXPECT_EQ(run.boxes[0].substr(0, prefix.size()), prefix);
            EXPECT_GT(run.boxes[0].size(), prefix.size() + 10) << run.boxes[0];
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_FALSE(run.window);
        } else {
            expectRefusal(run, library + cause);
        }
        fs::remove(dll);
        if (c.besideIt) fs::remove(folder_.path() / c.besideIt);
    }
}

// A file of the shared wine prefix set aside while a test runs, put back after it.
class SetAside {
  public:
    explicit SetAside(fs::path file) : file_(std::move(file)) {
        fs::rename(file_, file_.string() + ".kept");
    }
    ~SetAside() {
        fs::remove(file_);
        fs::rename(file_.string() + ".kept", file_);
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

  private:
    fs::path file_;
};

// A client installer of the other kind puts its DLL in the system folder of that kind, where
// the program's own loader never looks: the 32-bit gds32.dll in SysWOW64, the 64-bit one in
// the real System32 (which a 32-bit program reaches as Sysnative). The tests' own forwarding
// client libraries are set aside from both system folders meanwhile.
TEST_F(ClientLibrary, InTheSystemFolderOfTheOtherKindIsNamedWithTheWayOut) {
    const fs::path own = kWindowsFolder / (k32BitProgram ? "syswow64" : "system32") / "gds32.dll";
    const fs::path other = kWindowsFolder / (k32BitProgram ? "system32" : "syswow64") / "gds32.dll";
    const SetAside ownAside(own), otherAside(other);
    fs::copy_file(kOtherBuild / "old_client.dll", other);
    expectRefusal(start(program(), "error-other-kind-system-folder"),
                  otherKindText(k32BitProgram ? "C:\\windows\\Sysnative\\gds32.dll"
                                              : "C:\\windows\\syswow64\\gds32.dll"));
}

}  // namespace
