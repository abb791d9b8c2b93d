// The stored description of the main window's components (Unit1.components), compiled into
// the program so that both window shells create the same components from the same text.
#pragma once

#include <string>

namespace app {

// The description's whole text, as written in app/Unit1.components.
const std::string& componentDescription();

}  // namespace app
