/*
 * Answers the monitor's resolution and the system measures, caption font and frame size at it.
 * Each uses the newest Windows call present and, where that call is absent or fails, the older
 * call that knows only the system's one resolution. The newer calls are found by name at run time,
 * each looked up once into a function-local static, so the program never links against them.
 */
#include "app/win32/dpi.h"

namespace app {
namespace {

// A call of a newer Windows, looked up once; null where the running Windows lacks it, so
// the program still starts on the oldest one it serves.
template <typename Function>
Function newerCall(const wchar_t* library, const char* name) {
    // A library the process already holds is used as it is; only otherwise is it loaded. A library
    // that cannot be had, or a name it lacks, yields null.
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr) module = LoadLibraryW(library);
    return module == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using GetSystemMetricsForDpiCall = int(WINAPI*)(int, UINT);
using SystemParametersInfoForDpiCall = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

}  // namespace

int windowDpi(HWND window) {
    // Windows 10 from 1607.
    static const auto forWindow = newerCall<GetDpiForWindowCall>(L"user32.dll", "GetDpiForWindow");
    // A null window, or a result of 0, drops to the next way.
    if (forWindow != nullptr && window != nullptr) {
        if (const UINT dpi = forWindow(window); dpi > 0) return static_cast<int>(dpi);
    }
    // Windows 8.1.
    static const auto forMonitor =
        newerCall<GetDpiForMonitorCall>(L"shcore.dll", "GetDpiForMonitor");
    if (forMonitor != nullptr) {
        UINT x = 0, y = 0;
        // Without a window, the monitor asked is the one holding the point (0, 0), else the
        // primary one.
        const HMONITOR monitor = window != nullptr
                                     ? MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                                     : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        if (SUCCEEDED(forMonitor(monitor, kEffectiveDpi, &x, &y)) && y > 0)
            return static_cast<int>(y);
    }
    // Before: one resolution for the whole system.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A screen that reports 0 counts as 96, so scaled() never multiplies by zero.
    return dpi > 0 ? dpi : kDesignDpi;
}

// Before Windows 10's calls for a given resolution, the system's measures are those of its
// one resolution.
int systemMetric(int index, int dpi) {
    static const auto forDpi =
        newerCall<GetSystemMetricsForDpiCall>(L"user32.dll", "GetSystemMetricsForDpi");
    return forDpi != nullptr ? forDpi(index, static_cast<UINT>(dpi)) : GetSystemMetrics(index);
}

LOGFONTW captionFont(int dpi) {
    static const auto forDpi =
        newerCall<SystemParametersInfoForDpiCall>(L"user32.dll", "SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // The older call also serves when the per-resolution call exists but fails.
    if (forDpi == nullptr ||
        !forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi)))
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return metrics.lfCaptionFont;
}

SIZE outerSize(SIZE client, DWORD style, DWORD exStyle, int dpi) {
    static const auto forDpi =
        newerCall<AdjustWindowRectExForDpiCall>(L"user32.dll", "AdjustWindowRectExForDpi");
    // A client rectangle at the origin grows by the frame on every side, leaving left and top
    // negative; the outer size is its width and height.
    RECT outer{0, 0, client.cx, client.cy};
    if (forDpi == nullptr || !forDpi(&outer, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    return SIZE{outer.right - outer.left, outer.bottom - outer.top};
}

}  // namespace app
