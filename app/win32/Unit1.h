// The main window on Windows: the caption, the "Ok" button that runs the stock rebuild, and the
// stock database components it owns for the whole run of the program.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

#include "binding/components.h"
#include "rebuild/stock_rebuild.h"

class TForm1 {
  public:
    // The window's class name and the button's control id, as other programs find them.
    static constexpr const wchar_t* kClassName = L"TForm1";
    static constexpr int kButton1Id = 1;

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

    // The click handler: one whole stock rebuild pass.
    void Button1Click();

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    // Runs the click handler; an error that escapes it goes to the error box.
    void dispatchClick();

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

    // Constant after construction. The window goes first (its button with it), then the font
    // it used, then the components: tables, transaction, connection.
    std::unique_ptr<binding::Components> components_;
    std::unique_ptr<rebuild::StockRebuild> rebuild_;
    rebuild::Surroundings surroundings_;
    std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font_;
    std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter> window_;  // released once destroyed
    HWND button_ = nullptr;                                               // owned by the window
};
