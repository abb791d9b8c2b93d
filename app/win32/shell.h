// The Win32 shell's services: the closing message box, the error box, the client library
// looked for under the names a shop's Windows may give it, and the start of the program.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "app/shell_rules.h"
#include "binding/client_api.h"

namespace app {

// A modal dialog with the text and one "&Ok" button (default and cancel, so Enter and Esc
// close it), centred on the screen, the main window disabled while it is open.
void showClosingMessage(const std::string& text);

// The system's message box for an error that ended a run: stop icon, one OK button, the
// title as caption and the "." rule applied to the text.
void showErrorBox(const std::string& message);

// The Firebird client library, loaded as "gds32.dll" or, when that cannot be loaded, as
// "fbclient.dll" (the name Firebird 3 and later install). Throws the error of "gds32.dll".
std::shared_ptr<const binding::ClientApi> loadClientLibrary();

// Creates the main window, shows it and runs the message loop. Returns the exit code: 0, or 1
// when the window cannot be created (the reason is shown in an "Application Error" box).
int runProgram(HINSTANCE instance);

}  // namespace app
