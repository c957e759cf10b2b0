#include "page_export.h"

#include "console.h"
#include "page_file.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int16_t paletteSize = 0;
int16_t paletteBits = 8;

namespace {

constexpr int16_t paletteEntries = 256;

constexpr GifColor grey(int level)
{
    const auto value = static_cast<uint8_t>(level);
    return GifColor{value, value, value, 0};
}

// Black everywhere except four paper greys at 2..5, a 64-level grey ramp
// 3, 7, ..., 251, 255 at 32..95 and the one colour, red, at 208.
constexpr std::array<GifColor, paletteEntries> makePalette()
{
    std::array<GifColor, paletteEntries> colors{};
    constexpr uint8_t paperGreys[] = {130, 196, 230, 255};
    for (int i = 0; i < 4; ++i)
        colors[2 + i] = grey(paperGreys[i]);
    for (int i = 32; i <= 95; ++i)
        colors[i] = grey(4 * i - 125);
    colors[208] = GifColor{255, 36, 0, 0};
    return colors;
}

constexpr std::array<GifColor, paletteEntries> fixedPalette = makePalette();

} // namespace

void saveGIF(const char *path)
{
    paletteSize = paletteEntries;
    const size_t paletteBytes = sizeof(GifColor) * paletteSize;
    auto *colors = static_cast<GifColor *>(std::malloc(paletteBytes));
    if (colors == nullptr) {
        consoleError("\n%s: %s\n", "saveGIF", "Zu wenig Speicher.");
        std::exit(-3);
    }
    std::memcpy(colors, fixedPalette.data(), paletteBytes);
    // The writer copies the table in the screen descriptor call, so the
    // palette only has to live for this page.
    saveImage(colors, paletteBits, pageWidth, pageHeight, path);
    std::free(colors);
}

void saveImage(const GifColor *colors, int16_t bits, int16_t width, int16_t height,
               const char *path)
{
    GifHandle *handle = gifCreate(path, 0);
    if (handle == nullptr)
        gifAbort(nullptr);
    if (!gifScreenDescriptor(handle, width, height, bits, 0, bits, colors))
        gifAbort(handle);
    if (!gifImageDescriptor(handle, 0, 0, width, height, 0, bits, nullptr))
        gifAbort(handle);
    uint8_t row[pageWidth];
    for (int16_t y = 0; y < height; ++y) {
        madReadRow(y, row);
        if (!gifWritePixels(handle, row, width))
            gifAbort(handle);
    }
    // A failed close has released the handle already.
    if (!gifClose(handle))
        gifAbort(nullptr);
}

void gifAbort(GifHandle *handle)
{
    gifPrintError();
    // Closing writes the trailer behind the data so far; the incomplete file
    // stays for the user to see, and its page file stays to be rerun.
    if (handle != nullptr)
        (void)gifClose(handle);
    std::exit(1);
}
