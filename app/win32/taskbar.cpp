/*
 * Shows a run on the window's taskbar button through the shell's ITaskbarList3. COM must first be
 * started in the constructor, and the interface is made only when buttonCreated is called on the
 * button-created message. Until then, and after any failing step, every method returns without
 * effect.
 */
#include "app/win32/taskbar.h"

#include <shobjidl.h>

namespace app {

TaskbarButton::TaskbarButton() {
    // A failed start, such as a thread already in another apartment, leaves comStarted_ false, so
    // no COM object is ever made.
    comStarted_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

TaskbarButton::~TaskbarButton() {
    // The interface is released before COM ends, because its release needs COM.
    if (taskbar_ != nullptr) taskbar_->Release();
    if (comStarted_) CoUninitialize();
}

UINT TaskbarButton::createdMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

void TaskbarButton::buttonCreated() {
    // Later creation messages, once the interface is held, keep the one already made.
    if (taskbar_ != nullptr || !comStarted_) return;
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&taskbar))))
        return;
    if (FAILED(taskbar->HrInit())) {
        taskbar->Release();
        return;
    }
    taskbar_ = taskbar;
}

void TaskbarButton::showProgress(std::int64_t done, std::int64_t total, bool waiting) {
    if (taskbar_ == nullptr) return;
    if (total < 0) {
        taskbar_->SetProgressState(window_, TBPF_INDETERMINATE);
        return;
    }
    taskbar_->SetProgressState(window_, waiting ? TBPF_PAUSED : TBPF_NORMAL);
    // An empty table is done as soon as it is counted.
    taskbar_->SetProgressValue(window_, static_cast<ULONGLONG>(total > 0 ? done : 1),
                               static_cast<ULONGLONG>(total > 0 ? total : 1));
}

void TaskbarButton::showEnd() {
    if (taskbar_ != nullptr) taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
    if (window_ == nullptr || GetForegroundWindow() == window_) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window_;
    flash.dwFlags = FLASHW_TRAY;
    flash.uCount = 1;
    FlashWindowEx(&flash);
}

}  // namespace app
