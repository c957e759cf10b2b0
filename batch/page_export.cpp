#include "page_export.h"

#include "console.h"
#include "file_failure.h"

#include <algorithm>
#include <array>
#include <cerrno>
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

// Row y of a width x height image of the page: the page's row where there
// is one, 0 beyond it.
void imageRow(const PageSource &source, int32_t y, int16_t width, uint8_t *row)
{
    if (y >= pageHeight) {
        std::memset(row, 0, size_t(width));
        return;
    }
    if (width >= pageWidth) {
        readPageRow(source, static_cast<int16_t>(y), row);
        std::memset(row + pageWidth, 0, size_t(width - pageWidth));
        return;
    }
    uint8_t pageRow[pageWidth];
    readPageRow(source, static_cast<int16_t>(y), pageRow);
    std::memcpy(row, pageRow, size_t(width));
}

// Writes the page as a width x height image, as many whole rows to a call
// as a page's pixels take: a page-sized image in one call. What lies outside
// the page is written as 0.
void writeImage(const PageSource &source, const GifColor *colors, int16_t bits, int16_t width,
                int16_t height, const char *path, DurableOutputs *outputs)
{
    // Exclusive: the old file was deleted just before, so a file or a link
    // that appears at the name now is refused rather than written through.
    GifHandle *handle = gifCreate(path, 1);
    if (handle == nullptr)
        gifAbort(nullptr, path);
    if (outputs != nullptr && !keepOutput(*outputs, handle->state->fd, path)) {
        const int error = errno;
        (void)gifClose(handle);
        failOnFile(outputNotHeld, path, error);
    }
    if (!gifScreenDescriptor(handle, width, height, bits, 0, bits, colors))
        gifAbort(handle, path);
    if (!gifImageDescriptor(handle, 0, 0, width, height, 0, bits, nullptr))
        gifAbort(handle, path);
    uint8_t pixels[pageBytes];
    const int32_t rowsPerCall = pageBytes / width;
    for (int32_t y = 0; y < height; y += rowsPerCall) {
        const int32_t rows = std::min<int32_t>(rowsPerCall, height - y);
        for (int32_t r = 0; r < rows; ++r)
            imageRow(source, y + r, width, pixels + r * width);
        // The buffer is the converter's own: nothing needs it masked.
        if (!gifWriteConstPixels(handle, pixels, rows * width))
            gifAbort(handle, path);
    }
    // A failed close has released the handle already.
    if (!gifClose(handle))
        gifAbort(nullptr, path);
    if (outputs != nullptr)
        startWriteBack(*outputs);
}

// The failures that come from a system call or an allocation, and so
// leave their reason in errno.
bool hasSystemReason(int16_t code)
{
    return code == GIF_ERR_OPEN || code == GIF_ERR_NO_MEMORY || code == GIF_ERR_WRITE ||
           code == GIF_ERR_DISK_FULL || code == GIF_ERR_CLOSE;
}

} // namespace

void savePage(const PageSource &source, const char *path, DurableOutputs *outputs)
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
    writeImage(source, colors, paletteBits, pageWidth, pageHeight, path, outputs);
    std::free(colors);
}

void saveGIF(const char *path)
{
    savePage(PageSource{madFile, madPage}, path, nullptr);
}

void saveImage(const GifColor *colors, int16_t bits, int16_t width, int16_t height,
               const char *path)
{
    writeImage(PageSource{madFile, madPage}, colors, bits, width, height, path, nullptr);
}

void gifAbort(GifHandle *handle, const char *path)
{
    // Taken before anything else can change it.
    const int error = errno;
    gifPrintError();
    // The writer's message says what failed, but not on which file, nor
    // why: a full disk, a device error and a read-only file system read
    // alike.
    if (hasSystemReason(gifError))
        consoleError("%s: %s\n", path, std::strerror(error));
    else
        consoleError("%s\n", path);
    // Closing writes the trailer behind the data so far; the incomplete file
    // stays for the user to see, and its page file stays to be rerun.
    if (handle != nullptr)
        (void)gifClose(handle);
    std::exit(1);
}
