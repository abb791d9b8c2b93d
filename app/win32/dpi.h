// The screen resolution the program's windows are drawn at. The program is per-monitor
// aware (its manifest): each window is laid out for the pixels per inch of the monitor it is
// on, through the calls the running Windows has (10, 8.1, or the system's one resolution
// before those).
#pragma once

#include <windows.h>

namespace app {

// The resolution everything is designed at: sizes in the code are pixels at 96 per inch.
constexpr int kDesignDpi = 96;

// The pixels per inch of the monitor `window` is on.
int windowDpi(HWND window);

// A length designed at 96 pixels per inch, at `dpi`.
inline int scaled(int value, int dpi) { return MulDiv(value, dpi, kDesignDpi); }

// A system measure (GetSystemMetrics) at `dpi`.
int systemMetric(int index, int dpi);
// The font of the windows' captions at `dpi`.
LOGFONTW captionFont(int dpi);

// The window's outer size (frame and caption included) for a client area of `client`, with
// the frame Windows draws at `dpi`.
SIZE outerSize(SIZE client, DWORD style, DWORD exStyle, int dpi);

}  // namespace app
