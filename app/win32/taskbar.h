// The program's button on the taskbar during a run: its progress, paused while the run waits
// for a product another terminal holds, and one flash at the end when the window is not in
// front, as Windows programs that work for minutes do. Does nothing where Windows has no
// such taskbar (before Windows 7) or refuses it.
#pragma once

#include <windows.h>

#include <cstdint>

struct ITaskbarList3;

namespace app {

class TaskbarButton {
  public:
    // For the window's thread; COM is started for it here (as a single-threaded apartment)
    // and ended with the object.
    TaskbarButton();
    ~TaskbarButton();
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    // The window whose button this is.
    void attach(HWND window) { window_ = window; }
    // The message Windows sends a window when its taskbar button exists (again, after
    // Explorer restarts): the button takes progress only from then on.
    static UINT createdMessage();
    void buttonCreated();

    // How far a run is: `total` < 0 while the products are being counted (the button shows
    // that something is under way, not how far); `waiting` while it waits for another
    // terminal (the bar turns yellow).
    void showProgress(std::int64_t done, std::int64_t total, bool waiting);
    // At rest again: no bar; and, when the window is not the one in front, one flash of the
    // button, which then stays lit until the user comes back to the window.
    void showEnd();

  private:
    HWND window_ = nullptr;
    ITaskbarList3* taskbar_ = nullptr;
    bool comStarted_ = false;
};

}  // namespace app
