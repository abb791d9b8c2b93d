// Pictures of the Windows program for its read-me, as win_driver.exe draws them (24-bit BMP)
// turned into PNG files, kept in one folder of the build (ATUALIZA_SCREENSHOT_DIR); and the
// wine screen they are drawn on.
#pragma once

#include <filesystem>
#include <string>

namespace screenshot {

// The folder the pictures go to, made when missing.
std::filesystem::path folder();
// Turns the BMP file `bmp` into the PNG file `png` and removes it; false (and the BMP kept)
// when it is not a 24-bit BMP.
bool toPng(const std::filesystem::path& bmp, const std::filesystem::path& png);

// The screen's resolution of the Windows builds' wine prefix (its LogPixels) for one test,
// with wine's own desktop, which draws the windows' frames and captions as Windows does (no
// window manager runs on the tests' display); both put back after it. Wine reads them when
// its server starts, so that server is ended at each change (tools/wine-run.sh --restart).
class WineScreen {
  public:
    WineScreen(std::filesystem::path build, int dpi);
    ~WineScreen();
    WineScreen(const WineScreen&) = delete;
    WineScreen& operator=(const WineScreen&) = delete;

  private:
    void set(int dpi, bool ownDesktop) const;
    void wine(const std::string& arguments) const;

    std::filesystem::path build_;
};

}  // namespace screenshot
