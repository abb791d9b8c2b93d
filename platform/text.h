// Characters of the system's own text: file names are UTF-8 on POSIX systems and in the ANSI
// code page on Windows, so how a name is split into characters and lower-cased differs by side.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The number of bytes the text's first character takes (0 for an empty text). A byte that
// does not start a well-formed character counts as one character of its own.
std::size_t firstCharacterLength(const std::string& text);

// The text with every character lower-cased by the rules of the characters themselves (so
// "ÇÃ" becomes "çã", not only "A" to "Z"). Bytes that form no character are kept as they are.
std::string lowerCase(const std::string& text);

}  // namespace platform
