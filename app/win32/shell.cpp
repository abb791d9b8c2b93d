#include "app/win32/shell.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "app/win32/Unit1.h"
#include "app/win32/client_library.h"
#include "app/win32/dpi.h"
#include "platform/platform.h"

namespace app {
namespace {

// The window the boxes belong to, so that they disable it while they are open.
HWND mainWindow = nullptr;

constexpr int kMessageId = 100;
// Pixels at 96 per inch, scaled to the dialog's monitor: around the text and the button, and
// the button's size.
constexpr int kMargin = 12;
constexpr SIZE kButtonSize{75, 25};

// A dialog template held in memory: a caption, a text and one button. The dialog lays its
// controls out itself once it knows the text's size (see closingDialogProcedure).
class ClosingDialogTemplate {
  public:
    ClosingDialogTemplate() {
        DLGTEMPLATE dialog{};
        dialog.style = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        dialog.cdit = 2;
        appendStruct(dialog);
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the system's dialog class
        words_.push_back(0);  // caption set when shown
        words_.push_back(8);  // point size
        appendText(L"MS Sans Serif");
        appendItem(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kMessageId, 0x0082);
        appendItem(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 0x0080, L"&Ok");
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    template <typename T>
    void appendStruct(const T& value) {
        static_assert(sizeof(T) % sizeof(WORD) == 0);
        const std::size_t at = words_.size();
        words_.resize(at + sizeof(T) / sizeof(WORD));
        std::memcpy(words_.data() + at, &value, sizeof(T));
    }
    void appendText(const wchar_t* text) {
        for (; *text != 0; ++text) words_.push_back(static_cast<WORD>(*text));
        words_.push_back(0);
    }
    void appendItem(DWORD style, WORD id, WORD systemClass, const wchar_t* text = L"") {
        if (words_.size() % 2 != 0) words_.push_back(0);  // items start on a DWORD boundary
        DLGITEMTEMPLATE item{};
        item.style = style;
        item.id = id;
        appendStruct(item);
        words_.push_back(0xFFFF);
        words_.push_back(systemClass);
        appendText(text);
        words_.push_back(0);  // no creation data
    }
    std::vector<WORD> words_;
};

struct ClosingDialogText {
    std::string caption;
    std::string text;
};

// The width of the caption's text in the captions' font.
int captionTextWidth(HWND window, const std::string& caption, int dpi) {
    const LOGFONTW description = captionFont(dpi);
    HFONT font = CreateFontIndirectW(&description);
    HDC context = GetDC(window);
    HGDIOBJ previous = SelectObject(context, font);
    SIZE extent{};
    GetTextExtentPoint32A(context, caption.c_str(), static_cast<int>(caption.size()), &extent);
    SelectObject(context, previous);
    ReleaseDC(window, context);
    DeleteObject(font);
    return extent.cx;
}

// Sizes the text to at most half the screen's width, word-wrapped, puts the button under it
// and the dialog in the middle of the screen.
void layOutClosingDialog(HWND dialog, const ClosingDialogText& content) {
    SetWindowTextA(dialog, content.caption.c_str());
    HWND message = GetDlgItem(dialog, kMessageId);
    HWND button = GetDlgItem(dialog, IDOK);
    SetWindowTextA(message, content.text.c_str());

    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT textArea{0, 0, std::max(1, screenWidth / 2), 0};
    HDC context = GetDC(message);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(message, WM_GETFONT, 0, 0));
    HGDIOBJ previous = SelectObject(context, font);
    DrawTextA(context, content.text.c_str(), static_cast<int>(content.text.size()), &textArea,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    SelectObject(context, previous);
    ReleaseDC(message, context);

    const int dpi = windowDpi(dialog);
    const int margin = scaled(kMargin, dpi);
    const SIZE buttonSize{scaled(kButtonSize.cx, dpi), scaled(kButtonSize.cy, dpi)};
    const int textWidth = textArea.right - textArea.left;
    const int textHeight = textArea.bottom - textArea.top;
    // Wide enough for its caption too, beside the close box.
    const int captionWidth =
        captionTextWidth(dialog, content.caption, dpi) + systemMetric(SM_CXSIZE, dpi) + margin;
    const int clientWidth = std::max(
        {textWidth + 2 * margin, static_cast<int>(buttonSize.cx) + 2 * margin, captionWidth});
    const int clientHeight = margin + textHeight + margin + buttonSize.cy + margin;
    MoveWindow(message, margin, margin, textWidth, textHeight, FALSE);
    MoveWindow(button, (clientWidth - buttonSize.cx) / 2, 2 * margin + textHeight, buttonSize.cx,
               buttonSize.cy, FALSE);

    const SIZE outer = outerSize(SIZE{clientWidth, clientHeight},
                                 static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)),
                                 static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)), dpi);
    const int width = outer.cx;
    const int height = outer.cy;
    SetWindowPos(dialog, nullptr, std::max(0, (screenWidth - width) / 2),
                 std::max(0, (screenHeight - height) / 2), width, height, SWP_NOZORDER);
}

INT_PTR CALLBACK closingDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            layOutClosingDialog(dialog, *reinterpret_cast<const ClosingDialogText*>(lParam));
            return TRUE;  // the default button takes the focus
        case WM_COMMAND:
            // Enter presses the default button (IDOK); Esc and the close box send IDCANCEL.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// Sees every message sent to the window: closing it, and the session's end, bound the
// program's end from then on (a server that no longer answers cannot hold up the detach).
LRESULT CALLBACK watchEndRequests(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->hwnd == mainWindow &&
        (call->message == WM_CLOSE || (call->message == WM_ENDSESSION && call->wParam)))
        platform::endWithinGrace();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void showClosingMessage(const std::string& text) {
    static const ClosingDialogTemplate dialogTemplate;
    const ClosingDialogText content{applicationTitle(), text};
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate.get(), mainWindow,
                            &closingDialogProcedure, reinterpret_cast<LPARAM>(&content));
}

void showErrorBox(const std::string& message) {
    MessageBoxA(mainWindow, errorBoxText(message).c_str(), applicationTitle().c_str(),
                MB_ICONSTOP | MB_OK);
}

int runProgram(HINSTANCE instance) {
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(instance, loadClientLibrary());
    } catch (const std::exception& error) {
        MessageBoxA(nullptr, error.what(), "Application Error", MB_ICONSTOP | MB_OK);
        return 1;
    }
    mainWindow = form->handle();
    // Ctrl-C and the console's close, when the program has a console, close the window: a
    // run under way stops after its product, as when the user closes it.
    platform::watchTerminationRequests(
        [window = mainWindow] { PostMessageW(window, WM_CLOSE, 0, 0); });
    SetWindowsHookExW(WH_CALLWNDPROC, watchEndRequests, nullptr, GetCurrentThreadId());
    form->show();
    MSG message;
    int result;
    while ((result = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        if (message.hwnd == mainWindow && message.message == WM_CLOSE) platform::endWithinGrace();
        if (IsDialogMessageW(mainWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    mainWindow = nullptr;
    platform::endWithinGrace();  // however the message loop was left
    form.reset();                // components go with the window: tables, transaction, connection
    return result == 0 ? static_cast<int>(message.wParam) : 1;
}

}  // namespace app
