// The main window on Windows: the caption, the "Ok" button that runs the stock rebuild, and the
// stock database components it owns for the whole run of the program.
#pragma once

#include <windows.h>

#include <memory>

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

    HWND handle() const { return window_; }
    // Shows the window centred on the primary screen.
    void show();

    // The click handler: one whole stock rebuild pass.
    void Button1Click();

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    // Runs the click handler; an error that escapes it goes to the error box.
    void dispatchClick();

    // Constant after construction; the components go before the window's handles.
    std::unique_ptr<binding::Components> components_;
    std::unique_ptr<rebuild::StockRebuild> rebuild_;
    rebuild::Surroundings surroundings_;
    HFONT font_ = nullptr;
    HWND window_ = nullptr;
    HWND button_ = nullptr;
};
