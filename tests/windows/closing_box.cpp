// Shows the Win32 shell's closing message box with a long text, then ends: the box on its own,
// so a test can see how it wraps a text the program's own run never shows.
#include <windows.h>

#include <string>

#include "app/win32/shell.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "Linha de texto numero " + std::to_string(i) + ". ";
    text.pop_back();
    app::showClosingMessage(text);
    return 0;
}
