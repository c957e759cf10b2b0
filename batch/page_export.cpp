#include "page_export.h"

#include "console.h"
#include "encoded_page.h"
#include "file_failure.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

// Rows y to y + rows - 1 of a width x height image of the page, one after
// the other into pixels.
void imageRows(const PageSource &source, int32_t y, int32_t rows, int16_t width, uint8_t *pixels)
{
    for (int32_t r = 0; r < rows; ++r)
        imageRow(source, y + r, width, pixels + r * width);
}

// The screen, with colors as its global table, and one image filling it.
bool describeImage(GifHandle *handle, const GifColor *colors, int16_t bits, int16_t width,
                   int16_t height)
{
    return gifScreenDescriptor(handle, width, height, bits, 0, bits, colors) &&
           gifImageDescriptor(handle, 0, 0, width, height, 0, bits, nullptr);
}

// Writes the page as a width x height image through handle, as many whole
// rows to a call as a page's pixels take: a page-sized image in one call.
// What lies outside the page is written as 0. Closes handle; a failure ends
// the process with the writer's message.
void writeImageThrough(GifHandle *handle, const PageSource &source, const GifColor *colors,
                       int16_t bits, int16_t width, int16_t height, const char *path)
{
    if (!describeImage(handle, colors, bits, width, height))
        gifAbort(handle, path);
    uint8_t pixels[pageBytes];
    const int32_t rowsPerCall = pageBytes / width;
    for (int32_t y = 0; y < height; y += rowsPerCall) {
        const int32_t rows = std::min<int32_t>(rowsPerCall, height - y);
        imageRows(source, y, rows, width, pixels);
        // The buffer is the converter's own: nothing needs it masked.
        if (!gifWriteConstPixels(handle, pixels, rows * width))
            gifAbort(handle, path);
    }
    // A failed close has released the handle already.
    if (!gifClose(handle))
        gifAbort(nullptr, path);
}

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
    writeImageThrough(handle, source, colors, bits, width, height, path);
    if (outputs != nullptr)
        startWriteBack(*outputs);
}

// The writes of a handle that the driver makes again on a page's file: the
// first `written` are on the disk already, the next one failed there with
// error, and the rest go to the file. With `written` -1, all go to the file.
struct Replay {
    int fd;
    int16_t written;
    int16_t calls;
    int error;
};

int replayWrite(void *context, const void *data, size_t size)
{
    auto &replay = *static_cast<Replay *>(context);
    const int16_t call = replay.calls++;
    if (call < replay.written)
        return 1;
    if (call == replay.written) {
        errno = replay.error;
        return 0;
    }
    return writeFully(replay.fd, data, size) ? 1 : 0;
}

// The stream behind a sink handle is the same as a file's, so the writer
// that sees the same write fail in the same place goes on exactly as it
// would have in a run of one thread: the bytes it still writes, the trailer,
// the message and the status all come from the writer itself.
[[noreturn]] void failAsTheWriter(const PageSource &source, const char *path, int fd,
                                  int16_t failedWrite, int error)
{
    Replay replay{fd, failedWrite, 0, error};
    GifHandle *handle = gifOpenSink(replayWrite, &replay);
    if (handle != nullptr)
        writeImageThrough(handle, source, fixedPalette.data(), paletteBits, pageWidth,
                          pageHeight, path);
    // Without a handle the failure is reported as the write's; a handle
    // that saw the failure has ended the process already.
    errno = error;
    gifError = GIF_ERR_DISK_FULL;
    gifAbort(nullptr, path);
}

// A fresh copy of the palette for one page, or null.
GifColor *newPalette()
{
    auto *colors = static_cast<GifColor *>(std::malloc(sizeof fixedPalette));
    if (colors != nullptr)
        std::memcpy(colors, fixedPalette.data(), sizeof fixedPalette);
    return colors;
}

[[noreturn]] void failForPalette()
{
    consoleError("\n%s: %s\n", "saveGIF", "Zu wenig Speicher.");
    std::exit(-3);
}

// Ends the process as the writer's failure with code on path would, errno
// holding its reason.
[[noreturn]] void failWithWriterCode(int16_t code, const char *path)
{
    gifError = code;
    gifAbort(nullptr, path);
}

// The worker's page failed: its code and reason go with the page.
void recordFailure(EncodedPage &page)
{
    page.failure = gifError;
    page.error = errno;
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
    GifColor *colors = newPalette();
    if (colors == nullptr)
        failForPalette();
    // The writer copies the table in the screen descriptor call, so the
    // palette only has to live for this page.
    writeImage(source, colors, paletteBits, pageWidth, pageHeight, path, outputs);
    std::free(colors);
}

void encodePage(const PageSource &source, uint8_t *pixels, EncodedPage &page)
{
    restartEncodedPage(page);
    GifColor *colors = newPalette();
    if (colors == nullptr) {
        page.paletteMissing = true;
        return;
    }
    GifHandle *handle = gifOpenSink(appendToEncodedPage, &page);
    if (handle == nullptr) {
        recordFailure(page);
        std::free(colors);
        return;
    }
    bool written = describeImage(handle, colors, paletteBits, pageWidth, pageHeight);
    if (written) {
        imageRows(source, 0, pageHeight, pageWidth, pixels);
        written = gifWriteConstPixels(handle, pixels, pageBytes) != 0;
    }
    if (!written)
        recordFailure(page);
    // The trailer goes behind what was written, as when a failure ends the
    // run in the writer.
    if (!gifClose(handle) && written)
        recordFailure(page);
    std::free(colors);
}

void saveEncodedPage(const EncodedPage &page, const PageSource &source, const char *path,
                     DurableOutputs *outputs)
{
    if (page.paletteMissing)
        failForPalette();
    // As gifCreate(path, 1) creates it: exclusively, readable and writable
    // by everyone less the umask.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        failWithWriterCode(GIF_ERR_OPEN, path);
    if (outputs != nullptr && !keepOutput(*outputs, fd, path)) {
        const int error = errno;
        // What a handle closed at once leaves: the signature and trailer.
        Replay all{fd, -1, 0, 0};
        GifHandle *handle = gifOpenSink(replayWrite, &all);
        if (handle != nullptr)
            (void)gifClose(handle);
        (void)close(fd);
        failOnFile(outputNotHeld, path, error);
    }
    // A page whose encoding failed leaves what it had, and its failure.
    if (page.failure != GIF_OK) {
        (void)writeEncodedPage(page, fd);
        (void)close(fd);
        errno = page.error;
        failWithWriterCode(page.failure, path);
    }
    const int16_t failedWrite = writeEncodedPage(page, fd);
    if (failedWrite >= 0)
        failAsTheWriter(source, path, fd, failedWrite, errno);
    if (close(fd) != 0)
        failWithWriterCode(GIF_ERR_CLOSE, path);
    if (outputs != nullptr)
        startWriteBack(*outputs);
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
