// Drives the Windows program from outside, as a user would, and reports what it sees on
// stdout, one line each (texts in UTF-8):
//   WINDOW <caption>|<left>,<top>,<width>,<height>|<button caption>|<x>,<y>,<width>,<height>
//   BOX <caption>|<text>
//   BOXINFO buttons=<captions joined by ",">;default=<caption>;icon=<0|1>;owner-disabled=<0|1>;
//           frame=<left>,<top>,<width>,<height>;text-width=<width>;screen=<width>,<height>;
//           caption-fits=<0|1> (the caption's whole text shown beside the close box)
//   EXIT <code>
//
//   win_driver <program> [--press N] [--answer click|enter|escape]
// starts the program in the current folder, answers a box shown at start, presses "Ok" N
// times (0 by default), answers the box each press shows, closes the window and waits for the
// program to end. A bound of several minutes only guards against a hang. With
// ATUALIZA_BOX_SHOT=<file> in the environment, the first box is drawn into <file> (as shot)
// before it is answered.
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
//   wait-rest             waits until the button is enabled again; then answers as rest
//   layout [<dpi>]        answers LAYOUT dpi=<d>;client=<w>,<h>;button=<x>,<y>,<w>,<h>;
//                         button-text=<w>,<h>;status=<x>,<y>,<w>,<h>;status-text=<w>,<h>: the
//                         window's resolution, its client area, each control's place and the
//                         extent of its text (the line's as it wraps) in the window's font as
//                         designed ("MS Sans Serif", 8 points at that resolution, or at <dpi>)
//   shot <file>           draws the window (and a box over it) from the screen into <file>,
//                         a 24-bit BMP; answers SHOT <width>,<height>
//   box-shot <file>       waits for a box and draws it as shot does, then answers it as box
//   dpi-changed <dpi>     sends what Windows sends when the window moves to a monitor of
//                         <dpi> pixels per inch (WM_DPICHANGED, the window's size at that
//                         resolution proposed); answers DPICHANGED
//   repaint               has the whole window drawn again and waits until the program has
//                         drawn it; answers REPAINTED
//   box                   waits for a box and answers it (BOX and BOXINFO lines); answers
//                         ANSWERED (GONE if the program ended)
//   close                 posts WM_CLOSE to the window; answers CLOSING
//   end-session           sends what Windows sends at a log-off: WM_QUERYENDSESSION, then
//                         WM_ENDSESSION (wParam TRUE), and once that has returned ends the
//                         process, as Windows may; answers ENDSESSION query=<answer>
//   query-end-session     sends WM_QUERYENDSESSION alone (another program then calls the
//                         session's end off); answers QUERYENDSESSION answer=<answer>
//   exit                  waits for the program's end; answers EXIT <code>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The screen's pixels in `area`, as a 24-bit bottom-up BMP file.
bool writeScreenArea(const RECT& area, const char* file) {
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageSize;
    bool written = false;
    if (FILE* out = std::fopen(file, "wb")) {
        written = std::fwrite(&header, sizeof header, 1, out) == 1 &&
                  std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                  std::fwrite(bits, imageSize, 1, out) == 1;
        written = std::fclose(out) == 0 && written;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return written;
}

// The rectangle that holds both.
RECT unionOf(const RECT& a, const RECT& b) {
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// The window's resolution as the program sees it (Windows 10's call, where wine has it too).
int windowDpi(HWND window) {
    using Call = UINT(WINAPI*)(HWND);
    static const auto call = reinterpret_cast<Call>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (call != nullptr) return static_cast<int>(call(window));
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

std::string size(const SIZE& s) { return std::to_string(s.cx) + "," + std::to_string(s.cy); }

// The LAYOUT line of the layout command, at the window's resolution or `dpi` when given.
std::string layout(HWND form, int dpi) {
    if (dpi <= 0) dpi = windowDpi(form);
    HFONT font = CreateFontW(-MulDiv(11, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    HDC context = GetDC(form);
    HGDIOBJ previous = SelectObject(context, font);
    const auto place = [form](HWND control) {
        RECT r{};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    HWND button = GetDlgItem(form, 1);
    HWND status = GetDlgItem(form, 2);
    const std::wstring caption = windowText(button);
    SIZE buttonText{};
    GetTextExtentPoint32W(context, caption.c_str(), static_cast<int>(caption.size()), &buttonText);
    const RECT statusPlace = place(status);
    const std::wstring lines = windowText(status);
    RECT statusText{0, 0, statusPlace.right - statusPlace.left, 0};
    if (!lines.empty())
        DrawTextW(context, lines.c_str(), static_cast<int>(lines.size()), &statusText,
                  DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    else
        statusText.right = 0;
    SelectObject(context, previous);
    ReleaseDC(form, context);
    DeleteObject(font);
    RECT client{};
    GetClientRect(form, &client);
    return "LAYOUT dpi=" + std::to_string(dpi) +
           ";client=" + size(SIZE{client.right, client.bottom}) +
           ";button=" + rectangle(place(button)) + ";button-text=" + size(buttonText) +
           ";status=" + rectangle(statusPlace) +
           ";status-text=" + size(SIZE{statusText.right, statusText.bottom});
}

// Whether the window's caption shows its whole text beside the close box.
bool captionFits(HWND window) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HDC context = GetDC(window);
    HGDIOBJ previous = SelectObject(context, font);
    const std::wstring caption = windowText(window);
    SIZE extent{};
    GetTextExtentPoint32W(context, caption.c_str(), static_cast<int>(caption.size()), &extent);
    SelectObject(context, previous);
    ReleaseDC(window, context);
    DeleteObject(font);
    RECT frame{};
    GetWindowRect(window, &frame);
    return extent.cx + GetSystemMetrics(SM_CXSIZE) + 2 * GetSystemMetrics(SM_CXFIXEDFRAME) <=
           frame.right - frame.left;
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
            if (HWND box = visibleWindow(process_.dwProcessId, L"#32770"))
                answerBox(box, std::getenv("ATUALIZA_BOX_SHOT"));
            if (HWND form = visibleWindow(process_.dwProcessId, L"TForm1")) return form;
            Sleep(20);
        }
        return nullptr;
    }

    // Waits for the box a press shows and answers it, drawn into `shot` first when given;
    // false when none came.
    bool waitForBox(const char* shot = nullptr) {
        while (!exited() && !hung()) {
            if (HWND box = visibleWindow(process_.dwProcessId, L"#32770")) {
                answerBox(box, shot);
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

    // Draws the box, with the main window under it when there is one, into `file`.
    void shotOf(HWND box, const char* file) {
        RECT area{};
        GetWindowRect(box, &area);
        if (HWND owner = GetWindow(box, GW_OWNER); owner != nullptr && IsWindowVisible(owner)) {
            RECT under{};
            GetWindowRect(owner, &under);
            area = unionOf(area, under);
        }
        Sleep(300);  // the box's first drawing, which the focus comes before
        writeScreenArea(area, file);
    }

  private:
    void answerBox(HWND box, const char* shot = nullptr) {
        // Give the box time to be laid out before it is read: wait until it has the focus.
        for (int i = 0; i < 100 && !hasFocusWithin(box); ++i) Sleep(20);
        if (shot != nullptr && *shot != 0) shotOf(box, shot);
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
            "screen=%d,%d;caption-fits=%d\n",
            joined.c_str(), defaultButton.c_str(), icon ? 1 : 0,
            owner != nullptr && !IsWindowEnabled(owner) ? 1 : 0, rectangle(frame).c_str(),
            textWidth, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
            captionFits(box) ? 1 : 0);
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
        } else if (verb == "rest" || verb == "wait-rest") {
            if (verb == "wait-rest")
                waitUntil(driver, [&] { return IsWindowEnabled(button) != 0; });
            std::printf("REST button=%d;status=%d;progress=%d\n", IsWindowEnabled(button) ? 1 : 0,
                        IsWindowVisible(status) ? 1 : 0, IsWindowVisible(progress) ? 1 : 0);
        } else if (verb == "layout") {
            std::printf("%s\n", layout(form, std::atoi(argument.c_str())).c_str());
        } else if (verb == "shot") {
            // Drawn first: what the screen shows is what the program has drawn.
            RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            waitUntil(driver, [&] { return !GetUpdateRect(form, nullptr, FALSE); });
            Sleep(300);
            RECT area{};
            GetWindowRect(form, &area);
            writeScreenArea(area, argument.c_str());
            std::printf("SHOT %s\n", rectangle(area).c_str());
        } else if (verb == "box-shot") {
            std::printf(driver.waitForBox(argument.c_str()) ? "ANSWERED\n" : "GONE\n");
        } else if (verb == "dpi-changed") {
            // The proposed place lives in the program's memory, as Windows' own would.
            const int dpi = std::atoi(argument.c_str());
            RECT proposed{};
            GetWindowRect(form, &proposed);
            const int from = windowDpi(form);
            proposed.right = proposed.left + MulDiv(proposed.right - proposed.left, dpi, from);
            proposed.bottom = proposed.top + MulDiv(proposed.bottom - proposed.top, dpi, from);
            void* remote = VirtualAllocEx(driver.process_.hProcess, nullptr, sizeof proposed,
                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            WriteProcessMemory(driver.process_.hProcess, remote, &proposed, sizeof proposed,
                               nullptr);
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                                reinterpret_cast<LPARAM>(remote), SMTO_BLOCK,
                                kHangGuardMilliseconds, &ignored);
            VirtualFreeEx(driver.process_.hProcess, remote, 0, MEM_RELEASE);
            std::printf("DPICHANGED\n");
        } else if (verb == "query-end-session") {
            DWORD_PTR answer = 0;
            SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                kHangGuardMilliseconds, &answer);
            std::printf("QUERYENDSESSION answer=%d\n", answer != 0 ? 1 : 0);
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
    // Sizes and places in the screen's own pixels, whatever its resolution.
    SetProcessDPIAware();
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
