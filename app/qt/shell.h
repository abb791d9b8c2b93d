// The application shell's services: the program's title, the closing message box, the
// error box and the fatal start-up box, and the start of the program itself.
#pragma once

#include <memory>
#include <string>

#include "app/shell_rules.h"
#include "binding/client_api.h"

class QApplication;
class QWidget;

namespace app {

// A modal box with the text and one "&Ok" button (default and cancel), centred on the
// screen; returns when it is closed.
void showClosingMessage(const std::string& text);

// The box for an error that ended a run: stop icon, one OK button.
void showErrorBox(const std::string& message);

// Creates the main window, shows it and runs the message loop. Returns the exit code: 0,
// or 1 when the window cannot be created (the reason is shown in a box first).
int runProgram(QApplication& application, std::shared_ptr<const binding::ClientApi> api = nullptr);

}  // namespace app
