// Drives the Windows program from outside, as a user would, and reports what it sees on
// stdout, one line each (texts in UTF-8):
//   WINDOW <caption>|<left>,<top>,<width>,<height>|<button caption>|<x>,<y>,<width>,<height>
//   BOX <caption>|<text>
//   BOXINFO buttons=<captions joined by ",">;default=<caption>;icon=<0|1>;owner-disabled=<0|1>;
//           frame=<left>,<top>,<width>,<height>;text-width=<width>;screen=<width>,<height>
//   EXIT <code>
//
//   win_driver <program> [--press N] [--answer click|enter|escape]
// starts the program in the current folder, answers a box shown at start, presses "Ok" N
// times (0 by default), answers the box each press shows, closes the window and waits for the
// program to end. A bound of several minutes only guards against a hang.
//
//   win_driver <program> --interactive
// starts the program and reports its window, then takes one command a line on stdin and
// answers each with one line, for a test that acts on the database between the steps:
//   press                 posts a click on "Ok"; answers PRESSED
//   status <text>         waits until the progress text under the button is shown and holds
//                         <text>; answers STATUS <its lines joined by spaces> (GONE if the
//                         program ended)
//   rest                  answers REST button=<0|1>;status=<0|1>;progress=<0|1>: whether the
//                         button is enabled, the line under it shown and the progress bar shown
//   repaint               has the whole window drawn again and waits until the program has
//                         drawn it; answers REPAINTED
//   box                   waits for a box and answers it (BOX and BOXINFO lines); answers
//                         ANSWERED (GONE if the program ended)
//   close                 posts WM_CLOSE to the window; answers CLOSING
//   end-session           sends what Windows sends at a log-off: WM_QUERYENDSESSION, then
//                         WM_ENDSESSION (wParam TRUE), and once that has returned ends the
//                         process, as Windows may; answers ENDSESSION query=<answer>
//   exit                  waits for the program's end; answers EXIT <code>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kHangGuardMilliseconds = 300000;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::string rectangle(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
}

std::string oneLine(std::wstring text) {
    for (auto& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    std::wstring squeezed;
    for (wchar_t c : text)
        if (!(c == L' ' && !squeezed.empty() && squeezed.back() == L' ')) squeezed += c;
    return utf8(squeezed);
}

struct Search {
    DWORD processId;
    const wchar_t* className;
    HWND found = nullptr;
};

BOOL CALLBACK findVisible(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window) &&
        className(window) == search->className) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND visibleWindow(DWORD processId, const wchar_t* name) {
    Search search{processId, name};
    EnumWindows(findVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A named CALLBACK, not a lambda: the 32-bit system calls it with __stdcall.
BOOL CALLBACK addChild(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, addChild, reinterpret_cast<LPARAM>(&found));
    return found;
}

class Driver {
  public:
    Driver(PROCESS_INFORMATION process, std::string answer)
        : process_(process), answer_(std::move(answer)), started_(GetTickCount()) {}

    bool exited() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }
    bool hung() const { return GetTickCount() - started_ > kHangGuardMilliseconds; }

    // Waits for the main window or a box, whichever comes first; answers a box.
    HWND waitForWindow() {
        while (!exited() && !hung()) {
            if (HWND box = visibleWindow(process_.dwProcessId, L"#32770")) answerBox(box);
            if (HWND form = visibleWindow(process_.dwProcessId, L"TForm1")) return form;
            Sleep(20);
        }
        return nullptr;
    }

    // Waits for the box a press shows and answers it; false when none came.
    bool waitForBox() {
        while (!exited() && !hung()) {
            if (HWND box = visibleWindow(process_.dwProcessId, L"#32770")) {
                answerBox(box);
                return true;
            }
            Sleep(20);
        }
        return false;
    }

    void reportWindow(HWND form) {
        RECT frame;
        GetWindowRect(form, &frame);
        HWND button = GetDlgItem(form, 1);
        RECT place{};
        GetWindowRect(button, &place);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&place), 2);
        std::printf("WINDOW %s|%s|%s|%s\n", utf8(windowText(form)).c_str(),
                    rectangle(frame).c_str(), utf8(windowText(button)).c_str(),
                    rectangle(place).c_str());
        std::fflush(stdout);
    }

    int waitForExit() {
        if (WaitForSingleObject(process_.hProcess, kHangGuardMilliseconds) != WAIT_OBJECT_0) {
            std::printf("HUNG\n");
            TerminateProcess(process_.hProcess, 99);
            return 99;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }

  private:
    void answerBox(HWND box) {
        // Give the box time to be laid out before it is read: wait until it has the focus.
        for (int i = 0; i < 100 && !hasFocusWithin(box); ++i) Sleep(20);
        std::wstring text;
        std::vector<std::string> buttons;
        std::string defaultButton;
        HWND firstButton = nullptr;
        bool icon = false;
        long textWidth = 0;
        for (HWND child : children(box)) {
            const std::wstring kind = className(child);
            const LONG style = GetWindowLongW(child, GWL_STYLE);
            if (_wcsicmp(kind.c_str(), L"Static") == 0) {
                if ((style & SS_TYPEMASK) == SS_ICON) {
                    icon = icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
                } else if (!windowText(child).empty()) {
                    text += (text.empty() ? L"" : L" ") + windowText(child);
                    RECT r;
                    GetWindowRect(child, &r);
                    textWidth = std::max(textWidth, r.right - r.left);
                }
            } else if (_wcsicmp(kind.c_str(), L"Button") == 0) {
                buttons.push_back(utf8(windowText(child)));
                if (firstButton == nullptr) firstButton = child;
                if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) defaultButton = buttons.back();
            }
        }
        RECT frame;
        GetWindowRect(box, &frame);
        HWND owner = GetWindow(box, GW_OWNER);
        std::string joined;
        for (const auto& b : buttons) joined += (joined.empty() ? "" : ",") + b;
        std::printf("BOX %s|%s\n", utf8(windowText(box)).c_str(), oneLine(text).c_str());
        std::printf(
            "BOXINFO buttons=%s;default=%s;icon=%d;owner-disabled=%d;frame=%s;text-width=%ld;"
            "screen=%d,%d\n",
            joined.c_str(), defaultButton.c_str(), icon ? 1 : 0,
            owner != nullptr && !IsWindowEnabled(owner) ? 1 : 0, rectangle(frame).c_str(),
            textWidth, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        std::fflush(stdout);
        if (answer_ == "enter" || answer_ == "escape") {
            // The keys go where the user's would: to the control that has the focus.
            const WPARAM key = answer_ == "enter" ? VK_RETURN : VK_ESCAPE;
            HWND target = focusWithin(box);
            if (target == nullptr) target = box;
            PostMessageW(target, WM_KEYDOWN, key, 1);
            PostMessageW(target, WM_KEYUP, key, 0xC0000001);
        } else if (firstButton != nullptr) {
            PostMessageW(firstButton, BM_CLICK, 0, 0);
        }
        // The next box is another window; wait until this one is gone.
        while (IsWindow(box) && IsWindowVisible(box) && !exited() && !hung()) Sleep(20);
    }

    HWND focusWithin(HWND box) const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info)) return nullptr;
        return info.hwndFocus != nullptr && (info.hwndFocus == box || IsChild(box, info.hwndFocus))
                   ? info.hwndFocus
                   : nullptr;
    }
    bool hasFocusWithin(HWND box) const { return focusWithin(box) != nullptr; }

    PROCESS_INFORMATION process_;
    std::string answer_;
    DWORD started_;

    friend int interactive(Driver& driver, HWND form);
};

bool waitUntil(Driver& driver, const std::function<bool()>& condition) {
    while (!condition()) {
        if (driver.exited() || driver.hung()) return false;
        Sleep(20);
    }
    return true;
}

// The commands of --interactive, until stdin ends or "exit".
int interactive(Driver& driver, HWND form) {
    HWND button = GetDlgItem(form, 1);
    HWND status = GetDlgItem(form, 2);
    HWND progress = GetDlgItem(form, 3);
    char line[512];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        const auto space = command.find(' ');
        const std::string verb = command.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : command.substr(space + 1);
        if (verb == "press") {
            PostMessageW(button, BM_CLICK, 0, 0);
            std::printf("PRESSED\n");
        } else if (verb == "status") {
            std::string text;
            const bool seen = waitUntil(driver, [&] {
                if (!IsWindowVisible(status)) return false;
                text = oneLine(windowText(status));
                return !text.empty() && text.find(argument) != std::string::npos;
            });
            std::printf(seen ? "STATUS %s\n" : "GONE\n", text.c_str());
        } else if (verb == "rest") {
            std::printf("REST button=%d;status=%d;progress=%d\n", IsWindowEnabled(button) ? 1 : 0,
                        IsWindowVisible(status) ? 1 : 0, IsWindowVisible(progress) ? 1 : 0);
        } else if (verb == "repaint") {
            // The system keeps what is to be drawn again until the program's thread draws it.
            RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            const bool drawn =
                waitUntil(driver, [&] { return !GetUpdateRect(form, nullptr, FALSE); });
            std::printf(drawn ? "REPAINTED\n" : "GONE\n");
        } else if (verb == "box") {
            std::printf(driver.waitForBox() ? "ANSWERED\n" : "GONE\n");
        } else if (verb == "close") {
            PostMessageW(form, WM_CLOSE, 0, 0);
            std::printf("CLOSING\n");
        } else if (verb == "end-session") {
            DWORD_PTR query = 0;
            SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                kHangGuardMilliseconds, &query);
            DWORD_PTR ignored = 0;
            if (query != 0)
                SendMessageTimeoutW(form, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                    kHangGuardMilliseconds, &ignored);
            // Windows may end the process as soon as every window has answered.
            TerminateProcess(driver.process_.hProcess, 0);
            std::printf("ENDSESSION query=%d\n", query != 0 ? 1 : 0);
        } else if (verb == "exit") {
            break;
        } else {
            std::printf("UNKNOWN %s\n", command.c_str());
        }
        std::fflush(stdout);
    }
    if (std::feof(stdin)) {
        // The test gave up half-way: the program goes with it.
        TerminateProcess(driver.process_.hProcess, 99);
    }
    // A box shown on the way out (an error) is reported and answered.
    while (!driver.exited() && !driver.hung()) {
        if (HWND box = visibleWindow(driver.process_.dwProcessId, L"#32770")) driver.answerBox(box);
        Sleep(20);
    }
    std::printf("EXIT %d\n", driver.waitForExit());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: win_driver <program> [--press N] [--answer click|enter|escape]\n");
        return 2;
    }
    int presses = 0;
    std::string answer = "click";
    const bool commands = argc > 2 && std::strcmp(argv[2], "--interactive") == 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--press") == 0) presses = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--answer") == 0) answer = argv[i + 1];
    }
    std::string commandLine = std::string("\"") + argv[1] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start %s: error %lu\n", argv[1], GetLastError());
        return 2;
    }
    Driver driver(process, answer);
    if (HWND form = driver.waitForWindow()) {
        driver.reportWindow(form);
        if (commands) {
            interactive(driver, form);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return 0;
        }
        for (int i = 0; i < presses; ++i) {
            PostMessageW(GetDlgItem(form, 1), BM_CLICK, 0, 0);
            if (!driver.waitForBox()) break;
        }
        PostMessageW(form, WM_CLOSE, 0, 0);
    }
    std::printf("EXIT %d\n", driver.waitForExit());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
