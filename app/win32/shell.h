// The Win32 shell's services: the closing message box, the error box and the start of the
// program.
#pragma once

#include <windows.h>

#include <string>

#include "app/shell_rules.h"

namespace app {

// A modal dialog with the text and one "&Ok" button (default and cancel, so Enter and Esc
// close it), centred on the screen, the main window disabled while it is open.
void showClosingMessage(const std::string& text);

// The system's message box for an error that ended a run: stop icon, one OK button, the
// title as caption and the "." rule applied to the text.
void showErrorBox(const std::string& message);

// Creates the main window, shows it and runs the message loop. Returns the exit code: 0, or 1
// when the window cannot be created (the reason is shown in an "Application Error" box).
int runProgram(HINSTANCE instance);

}  // namespace app
