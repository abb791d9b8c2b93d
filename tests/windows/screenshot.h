// Pictures of the Windows program for its read-me, as win_driver.exe draws them (24-bit BMP)
// turned into PNG files, kept in one folder of the build (ATUALIZA_SCREENSHOT_DIR).
#pragma once

#include <filesystem>
#include <string>

namespace screenshot {

// The folder the pictures go to, made when missing.
std::filesystem::path folder();
// Turns the BMP file `bmp` into the PNG file `png` and removes it; false (and the BMP kept)
// when it is not a 24-bit BMP.
bool toPng(const std::filesystem::path& bmp, const std::filesystem::path& png);

}  // namespace screenshot
