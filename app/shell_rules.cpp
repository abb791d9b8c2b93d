/*
 * Derives the boxes' caption from the executable's path, and the error box's text with its closing
 * full stop.
 */
#include "app/shell_rules.h"

#include "platform/platform.h"
#include "platform/text.h"

namespace app {

std::string applicationTitle(const std::string& executablePath) {
    const auto slash = executablePath.find_last_of("/\\");
    std::string name =
        slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    // A name with no "." is kept whole, since find returns npos and substr takes that as the end.
    name = name.substr(0, name.find('.'));
    const std::size_t first = platform::firstCharacterLength(name);
    return name.substr(0, first) + platform::lowerCase(name.substr(first));
}

std::string applicationTitle() { return applicationTitle(platform::executablePath()); }

std::string errorBoxText(const std::string& message) {
    // Compared unsigned, so a non-ASCII last byte counts as above "."; "ok!" stays as it is,
    // because "!" sorts below ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace app
