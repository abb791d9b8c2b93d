/*
 * Turns 24-bit BMP screenshots into PNG files and sets up wine's screen for the tests that take
 * them. toPng reads the bitmap, reorders its rows and pixels, deflates them with zlib and writes
 * the PNG chunks itself with appendChunk. WineScreen changes wine's registry for its lifetime: its
 * constructor sets the requested DPI and a 1280x1024 desktop of its own, and its destructor puts
 * back 96 DPI and no desktop.
 */
#include "screenshot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace screenshot {
namespace {

// Builds the value from its last byte down, so the bytes 0x36 0x00 0x00 0x00 read as 54; at()
// throws when the field runs past the data.
std::uint32_t readLittle(const std::vector<unsigned char>& data, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data.at(at + i);
    return value;
}

void appendBig(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xFF);
}

// A PNG chunk is its data length (big-endian), its four-letter kind, the data, then a CRC-32 over
// the kind and data only.
void appendChunk(std::vector<unsigned char>& out, const char* kind,
                 const std::vector<unsigned char>& data) {
    appendBig(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBig(out, static_cast<std::uint32_t>(
                       crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::filesystem::path folder() {
    const std::filesystem::path path = ATUALIZA_SCREENSHOT_DIR;
    std::filesystem::create_directories(path);
    return path;
}

bool toPng(const std::filesystem::path& bmp, const std::filesystem::path& png) {
    std::ifstream in(bmp, std::ios::binary);
    const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), {}};
    // Only an uncompressed "BM" file of 24 bits per pixel (the word at byte 28) is taken; anything
    // else returns false.
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M' || readLittle(data, 28, 2) != 24)
        return false;
    const std::uint32_t offset = readLittle(data, 10, 4);
    const auto width = static_cast<std::int32_t>(readLittle(data, 18, 4));
    const auto height = static_cast<std::int32_t>(readLittle(data, 22, 4));  // bottom-up
    // Each BMP row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to
    // 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    if (width <= 0 || height <= 0 || data.size() < offset + stride * height) return false;
    // Each row top first, led by its filter byte (none), its pixels from BGR to RGB.
    std::vector<unsigned char> raw;
    raw.reserve((static_cast<std::size_t>(width) * 3 + 1) * height);
    // BMP stores its last row first, so rows are read from height - 1 down to 0. A negative
    // (top-down) height was already refused.
    for (std::int32_t y = height - 1; y >= 0; --y) {
        raw.push_back(0);
        const unsigned char* row = data.data() + offset + stride * y;
        for (std::int32_t x = 0; x < width; ++x) {
            raw.push_back(row[3 * x + 2]);
            raw.push_back(row[3 * x + 1]);
            raw.push_back(row[3 * x]);
        }
    }
    // compressBound gives room for the worst case; packedSize then shrinks to what compress2
    // wrote.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK)
        return false;
    packed.resize(packedSize);
    std::vector<unsigned char> header;
    appendBig(header, static_cast<std::uint32_t>(width));
    appendBig(header, static_cast<std::uint32_t>(height));
    // Bit depth, colour type, compression, filter, interlace.
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, no interlace
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", {});
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // The bitmap is removed only once the PNG has been written.
    std::filesystem::remove(bmp);
    return true;
}

WineScreen::WineScreen(std::filesystem::path build, int dpi) : build_(std::move(build)) {
    set(dpi, true);
}

WineScreen::~WineScreen() { set(96, false); }

void WineScreen::wine(const std::string& arguments) const {
    const std::string command =
        "'" ATUALIZA_WINE_RUN "' '" + build_.string() + "' " + arguments + " >/dev/null 2>&1";
    // A failing command is recorded as a test failure, but the caller goes on.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

void WineScreen::set(int dpi, bool ownDesktop) const {
    wine("reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d " +
         std::to_string(dpi) + " /f");
    if (ownDesktop) {
        wine("reg add 'HKCU\\Software\\Wine\\Explorer\\Desktops' /v Default /d 1280x1024 /f");
        wine("reg add 'HKCU\\Software\\Wine\\Explorer' /v Desktop /d Default /f");
    } else {
        wine("reg delete 'HKCU\\Software\\Wine\\Explorer' /v Desktop /f");
    }
    // Wine restarts so the new DPI and desktop take effect.
    wine("--restart");
}

}  // namespace screenshot
