#include <windows.h>

#include "platform/text.h"

namespace platform {

std::size_t firstCharacterLength(const std::string& text) {
    if (text.empty()) return 0;
    // In a double-byte code page a lead byte and the byte after it are one character.
    if (text.size() > 1 && IsDBCSLeadByte(static_cast<BYTE>(text[0]))) return 2;
    return 1;
}

std::string lowerCase(const std::string& text) {
    // The system lower-cases by the rules of the ANSI code page the names are written in.
    std::string lowered = text;
    if (!lowered.empty()) CharLowerBuffA(lowered.data(), static_cast<DWORD>(lowered.size()));
    return lowered;
}

}  // namespace platform
