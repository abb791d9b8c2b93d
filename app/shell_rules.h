// What the program's boxes show, whichever window shell draws them: the title that captions
// them and the text of the error box. Both shells call these; neither holds a rule of its own.
#pragma once

#include <string>

namespace app {

// The title captioning the program's boxes: the executable's file name without its folder,
// cut before its first ".", its first character as it is and every other lower-cased by the
// rules of the system's own characters.
std::string applicationTitle(const std::string& executablePath);
std::string applicationTitle();

// The text the error box shows: a "." is added unless the text is empty or its last
// character is "." or sorts before it.
std::string errorBoxText(const std::string& message);

}  // namespace app
