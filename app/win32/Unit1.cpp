#include "app/win32/Unit1.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "app/win32/dpi.h"
#include "app/win32/shell.h"
#include "app/window_description.h"
#include "platform/platform.h"

namespace {

// The window's outer size, frame and caption included, and the button's place in its client
// area, at the design resolution of 96 pixels per inch.
constexpr int kOuterWidth = 544;
constexpr int kOuterHeight = 375;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
constexpr RECT kButtonPlace{232, 160, 232 + 75, 160 + 25};
// The line that shows a run's progress, and what the run did after it: under the button,
// across the window, room for three lines of text (a static control wraps long ones).
constexpr RECT kStatusPlace{16, 200, 16 + 496, 200 + 48};
// The progress bar during a run: under that line, as wide.
constexpr RECT kProgressPlace{16, 256, 16 + 496, 256 + 16};
// "MS Sans Serif", 8 points at 96 pixels per inch: 11 pixels of character height.
constexpr int kFontHeight = 11;

const wchar_t* const kCaption =
    L"Atualiza\u00e7\u00e3o da tabela produto de acordo com o cor_prod (Firebird)";
// What Windows shows for the program when the session ends while a run works.
const wchar_t* const kShutdownReason = L"Atualizando produtos";

// The client area the outer size leaves at 96 pixels per inch, which scales with the monitor's
// resolution as the controls and the font do.
SIZE designClientSize() {
    const SIZE frame = app::outerSize(SIZE{0, 0}, kStyle, kExStyle, app::kDesignDpi);
    return SIZE{kOuterWidth - frame.cx, kOuterHeight - frame.cy};
}

void registerWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (GetClassInfoExW(instance, TForm1::kClassName, &windowClass)) return;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The program's own icon (its resources), at the sizes the title bar and the taskbar take.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = TForm1::kClassName;
    if (RegisterClassExW(&windowClass) == 0)
        throw std::runtime_error("The main window's class cannot be registered");
}

// The run's texts come in UTF-8; the window takes the system's UTF-16.
SIZE scaledSize(SIZE size, int dpi) {
    return SIZE{app::scaled(size.cx, dpi), app::scaled(size.cy, dpi)};
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

}  // namespace

TForm1::TForm1(HINSTANCE instance, std::shared_ptr<const binding::ClientApi> api) {
    components_ = binding::Components::create(app::componentDescription(), std::move(api));
    rebuild_ = std::make_unique<rebuild::StockRebuild>(*components_);
    run_ = std::make_unique<app::RunController>(*rebuild_,
                                                static_cast<app::RunController::Shell&>(*this));
    surroundings_ = rebuild::Surroundings::fromSystem();

    registerWindowClass(instance, &TForm1::windowProcedure);
    // Made (hidden) on the primary screen, where show() centres it: it is laid out for that
    // screen's resolution from the start.
    window_.reset(CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, 0, 0, kOuterWidth,
                                  kOuterHeight, nullptr, nullptr, instance, this));
    if (!window_) throw std::runtime_error("The main window cannot be created");
    handle_ = window_.get();
    taskbar_.attach(handle_);
    button_ = CreateWindowExW(
        0, L"BUTTON", L"Ok", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
        window_.get(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButton1Id)), instance,
        nullptr);
    // Hidden at rest, so the window looks as it always has until a run starts.
    status_ = CreateWindowExW(
        0, L"STATIC", L"", WS_CHILD | SS_CENTER | SS_NOPREFIX, 0, 0, 0, 0, window_.get(),
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusId)), instance, nullptr);
    INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&commonControls);
    progress_ = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD, 0, 0, 0, 0, window_.get(),
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressId)),
                                instance, nullptr);
    if (button_ == nullptr || status_ == nullptr || progress_ == nullptr)
        throw std::runtime_error("The main window cannot be created");
    // Laid out for the monitor the window is on; again when it moves to one of another
    // resolution (WM_DPICHANGED).
    const int dpi = app::windowDpi(window_.get());
    const SIZE outer = app::outerSize(scaledSize(designClientSize(), dpi), kStyle, kExStyle, dpi);
    SetWindowPos(window_.get(), nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    layOut(dpi);
}

void TForm1::layOut(int dpi) {
    const auto scaledPlace = [dpi](const RECT& place) {
        return RECT{app::scaled(place.left, dpi), app::scaled(place.top, dpi),
                    app::scaled(place.right, dpi), app::scaled(place.bottom, dpi)};
    };
    // Each control and its place at 96 pixels per inch, top to bottom.
    const struct {
        HWND control;
        RECT place;
    } controls[] = {
        {button_, kButtonPlace},
        {status_, kStatusPlace},
        {progress_, kProgressPlace},
    };
    // The font at this resolution; the one it replaces goes once no control uses it.
    std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font(
        CreateFontW(-app::scaled(kFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif"));
    for (const auto& [control, place] : controls) {
        const RECT at = scaledPlace(place);
        MoveWindow(control, at.left, at.top, at.right - at.left, at.bottom - at.top, TRUE);
        if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    if (font) font_ = std::move(font);
}

TForm1::~TForm1() = default;

void TForm1::show() {
    // Centred once, at the first show, on the primary screen; never off its top or left.
    RECT outer;
    GetWindowRect(window_.get(), &outer);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    const int left = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    const int top = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    SetWindowPos(window_.get(), nullptr, left, top, 0, 0,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    ShowWindow(window_.get(), SW_SHOWNORMAL);
    UpdateWindow(window_.get());
    SetFocus(button_);
}

void TForm1::Button1Click() {
    // One run at a time: the button is off while one works, and the controller refuses too.
    if (!run_ || !run_->start(surroundings_)) return;
    EnableWindow(button_, FALSE);
    // A session's end now waits for the product under way: Windows says why.
    ShutdownBlockReasonCreate(window_.get(), kShutdownReason);
    showRun();
}

void TForm1::dispatchClick() {
    try {
        Button1Click();
    } catch (const std::exception& error) {
        app::showErrorBox(error.what());
    }
}

void TForm1::runChanged() { PostMessageW(handle_, kRunChanged, 0, 0); }

void TForm1::showStatus(const std::string& text) {
    // A static control breaks its lines at "\r\n".
    std::wstring lines;
    for (wchar_t c : wide(text)) {
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    SetWindowTextW(status_, lines.c_str());
    ShowWindow(status_, text.empty() ? SW_HIDE : SW_SHOWNA);
}

void TForm1::showProgress(const app::RunState& state) {
    if (state.running) {
        // Empty while the products are being counted.
        const auto scale = [](std::int64_t count) {
            return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX));
        };
        SendMessageW(progress_, PBM_SETRANGE32, 0, std::max(1, scale(state.total)));
        SendMessageW(
            progress_, PBM_SETPOS,
            static_cast<WPARAM>(std::max(0, std::min(scale(state.done), scale(state.total)))), 0);
    }
    ShowWindow(progress_, state.running ? SW_SHOWNA : SW_HIDE);
}

void TForm1::showRun() {
    if (!run_) return;  // the session has ended
    const app::RunState state = run_->take();
    if (!state.ended) {
        if (state.running) {
            showStatus(state.statusText);
            taskbar_.showProgress(state.done, state.total, state.waiting);
            showProgress(state);
        }
        return;
    }
    // At rest again: the button as before the press, the line telling what the run did.
    showStatus(state.statusText);
    showProgress(state);
    EnableWindow(button_, TRUE);
    ShutdownBlockReasonDestroy(window_.get());
    if (closing_) {
        // The window has gone from the screen already: an error that ended the run instead
        // of the stop goes to standard error and the exit code, as at the program's end.
        if (*state.ended == app::RunEnd::Failed) {
            std::cerr << state.endText << std::endl;
            exitCode_ = 1;
        }
        DestroyWindow(window_.get());
        return;
    }
    SetFocus(button_);
    taskbar_.showEnd();
    if (*state.ended == app::RunEnd::Failed) app::showErrorBox(state.endText);
    if (*state.ended == app::RunEnd::Finished) app::showClosingMessage(state.endText);
}

void TForm1::close() {
    if (run_ && run_->running()) {
        // The window goes at once; the program ends once the run has stopped.
        closing_ = true;
        ShowWindow(window_.get(), SW_HIDE);
        run_->requestStop();
        // A run that cannot stop (a call a stalled server or network never answers) must not
        // keep a program with no window alive: it ends on the spot once the grace is over.
        SetTimer(
            window_.get(), kEndGraceTimer,
            static_cast<UINT>(std::chrono::milliseconds(app::RunController::kEndGrace).count()),
            nullptr);
        return;
    }
    DestroyWindow(window_.get());
}

void TForm1::queryEndSession() {
    // Asked now, while Windows waits for every program's answer, so that the product under
    // way is done (or the wait ended) by the time the session's end is confirmed. Should the
    // end be cancelled, the run has stopped as at a close: the next press goes on.
    if (run_ && run_->running()) run_->requestStop();
}

void TForm1::endSession() {
    closing_ = true;
    if (run_) exitCode_ = run_->finishWithin(app::RunController::kEndGrace);
    // The run has ended; now the components, as at the program's end: the tables, the
    // transaction (committed) and the connection (detached).
    run_.reset();
    rebuild_.reset();
    components_.reset();
    DestroyWindow(window_.get());
}

LRESULT CALLBACK TForm1::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == app::TaskbarButton::createdMessage() && form != nullptr) {
        form->taskbar_.buttonCreated();
        return 0;
    }
    switch (message) {
        case WM_COMMAND:
            if (form != nullptr && LOWORD(wParam) == kButton1Id && HIWORD(wParam) == BN_CLICKED) {
                form->dispatchClick();
                return 0;
            }
            break;
        case kRunChanged:
            if (form != nullptr) form->showRun();
            return 0;
        case WM_CLOSE:
            if (form == nullptr) break;
            form->close();
            return 0;
        case WM_TIMER:
            // The run's end, posted before the grace was over, has been shown already.
            if (form != nullptr && wParam == kEndGraceTimer && form->closing_ && form->run_ &&
                form->run_->running())
                platform::endOnTheSpot();
            return 0;
        case WM_QUERYENDSESSION:
            if (form != nullptr) form->queryEndSession();
            return TRUE;  // the program can always end; WM_ENDSESSION waits for the run
        case WM_DPICHANGED:
            // Moved to a monitor of another resolution (or its scale changed): laid out again,
            // in the place Windows proposes.
            if (form != nullptr) {
                const auto* proposed = reinterpret_cast<const RECT*>(lParam);
                form->layOut(HIWORD(wParam));
                SetWindowPos(window, nullptr, proposed->left, proposed->top,
                             proposed->right - proposed->left, proposed->bottom - proposed->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        case WM_ENDSESSION:
            if (form != nullptr && wParam == TRUE) form->endSession();
            return 0;
        case WM_DESTROY:
            if (form != nullptr) form->window_.release();  // the system has destroyed it
            PostQuitMessage(form != nullptr ? form->exitCode_ : 0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
