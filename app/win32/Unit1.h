// The main window on Windows: the caption, the "Ok" button that runs the stock rebuild, the line
// that shows how far a run is, and the stock database components it owns for the whole run of
// the program. A run works on a thread of its own (app::RunController), so the window stays
// live; closing the window, or the session's end, stops it after the product under way.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "app/run_controller.h"
#include "app/win32/taskbar.h"
#include "binding/components.h"
#include "rebuild/stock_rebuild.h"

class TForm1 : private app::RunController::Shell {
  public:
    // The window's class name and its controls' ids, as other programs find them: the button,
    // and the line under it that shows a run's progress (hidden at rest).
    static constexpr const wchar_t* kClassName = L"TForm1";
    static constexpr int kButton1Id = 1;
    static constexpr int kStatusId = 2;
    // Under that line during a run: the common-controls progress bar.
    static constexpr int kProgressId = 3;

    // Creates the components, closed, then the window, hidden. Throws binding::Error when
    // the description cannot be read and std::runtime_error when the system refuses the
    // window.
    TForm1(HINSTANCE instance, std::shared_ptr<const binding::ClientApi> api);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND handle() const { return window_.get(); }
    // Shows the window centred on the primary screen.
    void show();

    // The click handler: starts one whole stock rebuild pass, unless one is under way. The
    // pass's end shows "Acabou" or the error box, on the window's thread.
    void Button1Click();

  private:
    // Posted by the run's thread when there is something new to show.
    static constexpr UINT kRunChanged = WM_APP + 1;
    // The timer that ends the program on the spot when a run has not stopped in time after
    // the window was closed.
    static constexpr UINT_PTR kEndGraceTimer = 1;

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    // Runs the click handler; an error that escapes it goes to the error box.
    void dispatchClick();
    // The run's thread: has the window's thread call showRun().
    void runChanged() override;
    // What the run has to show: its progress, or its end (the boxes, or the close it waited
    // for).
    void showRun();
    void showStatus(const std::string& text);
    // Places the controls and sets their font for a monitor of `dpi` pixels per inch: every
    // place is designed at 96 and scaled in proportion.
    void layOut(int dpi);
    // The progress bar: shown with how many products are done of the total while a run works.
    void showProgress(const app::RunState& state);
    // The window's close: during a run, hides the window, stops the run and closes once it
    // has ended.
    void close();
    // Windows asks whether the session may end: it may; a run under way is asked to stop
    // after its product.
    void queryEndSession();
    // The session ends: the run under way stops after its product (or its wait), and the
    // components go (the connection detaches) before this returns, since the system may end
    // the process as soon as the window has answered.
    void endSession();

    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };
    // The window stops calling back into the form before it goes, so that a form being
    // destroyed (or never finished) is not reached from its window's last messages.
    struct WindowDeleter {
        void operator()(HWND window) const {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
    };

    // Constant after construction, but for the session's end, which lets them go early, and
    // the font, made again for each resolution. The window goes first (its controls with
    // it), then the font it used, the taskbar button, then the run (which has ended by then),
    // then the components: tables, transaction, connection.
    std::unique_ptr<binding::Components> components_;
    std::unique_ptr<rebuild::StockRebuild> rebuild_;
    std::unique_ptr<app::RunController> run_;
    rebuild::Surroundings surroundings_;
    app::TaskbarButton taskbar_;  // starts COM on the window's thread, ends it last
    std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font_;
    std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter> window_;  // released once destroyed
    HWND button_ = nullptr;                                               // owned by the window
    HWND status_ = nullptr;                                               // owned by the window
    HWND progress_ = nullptr;                                             // owned by the window
    // The window as the run's thread addresses it; a message to it once it is gone is lost.
    HWND handle_ = nullptr;

    // The window's thread only.
    bool closing_ = false;  // the window closes once the run under way has ended
    // 0, or 1 when an error other than the stop ended the run the close waited for.
    int exitCode_ = 0;
};
