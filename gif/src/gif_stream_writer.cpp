// Everything in a GIF file except the compressed pixels: signature,
// descriptors, colour tables, extensions, data blocks and trailer.
#include "gif_internal.h"
#include "lzw_table.h"
#include "platform_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace gifwriter_internal;

namespace {

constexpr size_t streamBufferSize = 16384;
constexpr int maxBits = 8;
constexpr int16_t maxBlockLength = 255;

bool writeAll(FILE *stream, const void *data, size_t size)
{
    return std::fwrite(data, 1, size, stream) == size;
}

// The writer's own copy of a caller's table of 1 << bits entries, or nullptr.
GifColor *copyColorTable(const GifColor *palette, int16_t bits)
{
    const size_t size = sizeof(GifColor) << bits;
    auto *copy = static_cast<GifColor *>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, palette, size);
    return copy;
}

// Red, green and blue of every entry, in one write; false when the table is
// not written whole.
bool writeColorTable(FILE *stream, const GifColor *palette, int16_t bits)
{
    uint8_t rgb[3 << maxBits];
    for (int i = 0; i < 1 << bits; ++i) {
        rgb[3 * i] = palette[i].red;
        rgb[3 * i + 1] = palette[i].green;
        rgb[3 * i + 2] = palette[i].blue;
    }
    return writeAll(stream, rgb, size_t{3} << bits);
}

// Puts a new copy in place of the handle's old one; no copy keeps the old.
void replaceCopy(GifColor *&held, GifColor *copy)
{
    if (copy == nullptr)
        return;
    std::free(held);
    held = copy;
}

bool bitsInRange(int16_t bits) { return bits >= 1 && bits <= maxBits; }

// Sets up a handle on a stream just made for it, with the writer's buffer,
// and writes the signature. The stream is closed when that fails.
GifHandle *openOnStream(FILE *stream, int16_t fd)
{
    // Without its buffer the stream still writes, only unbuffered.
    char *buffer = static_cast<char *>(std::malloc(streamBufferSize));
    std::setvbuf(stream, buffer, buffer ? _IOFBF : _IONBF, streamBufferSize);

    int16_t code = GIF_ERR_NO_MEMORY;
    GifState *state = nullptr;
    auto *handle = static_cast<GifHandle *>(std::calloc(1, sizeof(GifHandle)));
    if (handle != nullptr) {
        const size_t signatureLength = std::strlen(gifSignature);
        if (!writeAll(stream, gifSignature, signatureLength))
            code = GIF_ERR_WRITE;
        else if ((state = static_cast<GifState *>(std::calloc(1, sizeof(GifState)))) != nullptr) {
            handle->state = state;
            state->fd = fd;
            state->stream = stream;
            state->streamBuffer = buffer;
            state->flags = GIF_F_OPEN;
            state->table = lzwTableAlloc();
            if (state->table != nullptr) {
                gifError = GIF_OK;
                return handle;
            }
        }
    }
    // The reason of the failed allocation or write, not of the clean-up.
    const int error = errno;
    std::free(state);
    std::free(handle);
    std::fclose(stream);
    std::free(buffer);
    errno = error;
    gifError = code;
    return nullptr;
}

// Attaches a stream to fd and sets up a handle on it. A descriptor that gets
// no stream is closed only when closeWithoutStream says it is ours.
GifHandle *openOnDescriptor(int16_t fd, bool closeWithoutStream)
{
    platformSetUntranslated(fd);
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        if (closeWithoutStream)
            close(fd);
        errno = error;
        gifError = GIF_ERR_OPEN;
        return nullptr;
    }
    return openOnStream(stream, fd);
}

bool subBlocksInRange(int16_t count, const GifSubBlock *blocks)
{
    if (count < 0 || (count > 0 && blocks == nullptr))
        return false;
    for (int16_t i = 0; i < count; ++i)
        if (blocks[i].length < 1 || blocks[i].length > maxBlockLength || blocks[i].data == nullptr)
            return false;
    return true;
}

// Introducer, label, the sub-blocks and the block terminator. Every byte is
// offered to the stream even after one was refused, so the result only
// tells whether all of them went.
bool writeExtension(FILE *stream, int16_t label, int16_t count, const GifSubBlock *blocks)
{
    const uint8_t header[2] = {0x21, static_cast<uint8_t>(label)};
    bool written = writeAll(stream, header, sizeof header);
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t length = static_cast<uint8_t>(blocks[i].length);
        written &= writeAll(stream, &length, 1);
        written &= writeAll(stream, blocks[i].data, length);
    }
    const uint8_t terminator = 0;
    written &= writeAll(stream, &terminator, 1);
    return written;
}

bool wordInRange(int32_t value) { return value >= 0 && value <= UINT16_MAX; }

// An image that has not received exactly its pixels: its data are still
// under way, or cannot be completed after a refused overrun.
bool imageActive(const GifState *state)
{
    return (state->flags & GIF_F_ID) && state->pixelsLeft != 0;
}

// The state of a handle whose file may take a block between images now, or
// nullptr with the code. Decoders read the seven bytes after the signature as
// the screen descriptor, whatever they hold, and a block written while an
// image is active would land inside its LZW data.
GifState *stateForBlock(GifHandle *handle)
{
    GifState *state = gifWritableState(handle);
    if (state == nullptr)
        gifFail(GIF_ERR_NOT_WRITABLE);
    else if ((state->flags & GIF_F_SD) == 0)
        gifFail(GIF_ERR_BLOCK_BEFORE_SD);
    else if (imageActive(state))
        gifFail(GIF_ERR_ID_ACTIVE);
    else
        return state;
    return nullptr;
}

} // namespace

int16_t gifwriter_internal::gifPutWord(int16_t value, FILE *stream)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return writeAll(stream, bytes, sizeof bytes) ? 1 : 0;
}

GifHandle *gifCreate(const char *path, int16_t exclusive)
{
    bool created = false;
    const int fd = path ? platformOpenForWriting(path, exclusive != 0, created) : -1;
    // The state keeps the descriptor in a 16-bit word. One that does not fit
    // is refused before an existing file is cut, and a file made only for it
    // goes again, so that a refused call leaves the disk as it found it.
    if (fd >= 0 && fd <= INT16_MAX && (created || platformTruncate(fd)))
        return openOnDescriptor(static_cast<int16_t>(fd), true);
    // The reason is the open's or the cut's; a descriptor that does not fit
    // has run out of the descriptors the handle can name.
    const int error = path == nullptr ? EINVAL : fd > INT16_MAX ? EMFILE : errno;
    if (fd >= 0) {
        close(fd);
        if (created)
            platformRemove(path);
    }
    errno = error;
    gifError = GIF_ERR_OPEN;
    return nullptr;
}

GifHandle *gifOpenFd(int16_t fd) { return openOnDescriptor(fd, false); }

GifHandle *gifOpenSink(GifWriteFunc write, void *context)
{
    if (write == nullptr) {
        errno = EINVAL;
        gifError = GIF_ERR_OPEN;
        return nullptr;
    }
    FILE *stream = platformOpenSinkStream(write, context);
    if (stream == nullptr) {
        gifError = GIF_ERR_OPEN;
        return nullptr;
    }
    return openOnStream(stream, -1);
}

void gifSetVersion(const char *version)
{
    // The version is the first three characters, as it always was; only the
    // two that decoders know make a signature they take.
    if (version == nullptr ||
        (std::strncmp(version, "87a", 3) != 0 && std::strncmp(version, "89a", 3) != 0)) {
        gifError = GIF_ERR_VERSION;
        return;
    }
    std::memcpy(gifSignature + 3, version, 3);
}

int16_t gifScreenDescriptor(GifHandle *handle, int16_t width, int16_t height, int16_t colorRes,
                            int16_t background, int16_t bits, const GifColor *palette)
{
    if (handle == nullptr || handle->state == nullptr)
        return gifFail(GIF_ERR_NOT_WRITABLE);
    GifState *state = handle->state;
    if (state->flags & GIF_F_SD)
        return gifFail(GIF_ERR_SD_SET);
    if ((state->flags & GIF_F_OPEN) == 0)
        return gifFail(GIF_ERR_NOT_WRITABLE);
    if (width < 0 || height < 0 || !bitsInRange(colorRes) || !bitsInRange(bits))
        return gifFail(GIF_ERR_ARGUMENT);
    GifColor *copy = nullptr;
    if (palette != nullptr && (copy = copyColorTable(palette, bits)) == nullptr)
        return gifFail(GIF_ERR_NO_MEMORY);

    handle->screenWidth = width;
    handle->screenHeight = height;
    handle->colorRes = colorRes;
    handle->screenBits = bits;
    handle->background = background;
    replaceCopy(handle->globalColors, copy);

    FILE *stream = state->stream;
    gifPutWord(width, stream);
    gifPutWord(height, stream);
    const uint8_t fields[3] = {
        static_cast<uint8_t>((palette ? 0x80 : 0) | (colorRes - 1) << 4 | (bits - 1)),
        static_cast<uint8_t>(background), 0};
    (void)writeAll(stream, fields, sizeof fields);
    if (palette != nullptr && !writeColorTable(stream, palette, bits))
        return gifFail(GIF_ERR_WRITE);

    state->flags |= GIF_F_SD;
    return 1;
}

int16_t gifImageDescriptor(GifHandle *handle, int16_t left, int16_t top, int16_t width,
                           int16_t height, int16_t interlace, int16_t bits, const GifColor *palette)
{
    if (handle == nullptr || handle->state == nullptr)
        return gifFail(GIF_ERR_NOT_WRITABLE);
    GifState *state = handle->state;
    // A new descriptor would land in the middle of an active image's data.
    if (imageActive(state))
        return gifFail(GIF_ERR_ID_ACTIVE);
    if ((state->flags & GIF_F_OPEN) == 0)
        return gifFail(GIF_ERR_NOT_WRITABLE);
    if ((state->flags & GIF_F_SD) == 0)
        return gifFail(GIF_ERR_ID_BEFORE_SD);
    if (width < 1 || height < 1 || !bitsInRange(bits))
        return gifFail(GIF_ERR_ARGUMENT);
    // An image without any colour table cannot be decoded; its descriptor
    // must not reach the file, or a retry with a table would follow it.
    if (palette == nullptr && handle->globalColors == nullptr && handle->localColors == nullptr)
        return gifFail(GIF_ERR_NO_COLORTABLE);
    GifColor *copy = nullptr;
    if (palette != nullptr && (copy = copyColorTable(palette, bits)) == nullptr)
        return gifFail(GIF_ERR_NO_MEMORY);

    handle->left = left;
    handle->top = top;
    handle->width = width;
    handle->height = height;
    handle->imageBits = bits;
    handle->interlace = interlace;
    replaceCopy(handle->localColors, copy);

    FILE *stream = state->stream;
    const uint8_t separator = 0x2C;
    (void)writeAll(stream, &separator, 1);
    gifPutWord(left, stream);
    gifPutWord(top, stream);
    gifPutWord(width, stream);
    gifPutWord(height, stream);
    const uint8_t packed =
        static_cast<uint8_t>((palette ? 0x80 : 0) | (interlace ? 0x40 : 0) | (bits - 1));
    (void)writeAll(stream, &packed, 1);
    if (palette != nullptr && !writeColorTable(stream, palette, bits))
        return gifFail(GIF_ERR_WRITE);

    state->flags |= GIF_F_ID;
    state->pixelsLeft = int32_t{width} * int32_t{height};
    // Cannot fail here: a colour table exists, and the first code fits
    // into the empty sub-block buffer.
    gifBeginImageData(handle);
    return 1;
}

int16_t gifWriteExtension(GifHandle *handle, int16_t label, int16_t length, const void *data)
{
    GifState *state = stateForBlock(handle);
    if (state == nullptr)
        return 0;
    const GifSubBlock block{data, length};
    if (label < 0 || label > 255 || !subBlocksInRange(1, &block))
        return gifFail(GIF_ERR_ARGUMENT);
    // A failed write is the close's to report, as it has always been here.
    (void)writeExtension(state->stream, label, 1, &block);
    return 1;
}

int16_t gifWriteExtensionBlocks(GifHandle *handle, int16_t label, int16_t count,
                                const GifSubBlock *blocks)
{
    GifState *state = stateForBlock(handle);
    if (state == nullptr)
        return 0;
    if (label < 0 || label > 255 || !subBlocksInRange(count, blocks))
        return gifFail(GIF_ERR_ARGUMENT);
    if (!writeExtension(state->stream, label, count, blocks))
        return gifFail(GIF_ERR_WRITE);
    return 1;
}

int16_t gifWriteLoop(GifHandle *handle, int32_t repeatCount)
{
    if (stateForBlock(handle) == nullptr)
        return 0;
    if (!wordInRange(repeatCount))
        return gifFail(GIF_ERR_ARGUMENT);
    // The application's identifier and authentication code, then its data:
    // sub-block number 1, the count low byte first.
    static const char application[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const uint8_t loop[3] = {1, static_cast<uint8_t>(repeatCount),
                             static_cast<uint8_t>(repeatCount >> 8)};
    const GifSubBlock blocks[2] = {{application, sizeof application}, {loop, sizeof loop}};
    return gifWriteExtensionBlocks(handle, 0xFF, 2, blocks);
}

int16_t gifWriteGraphicsControl(GifHandle *handle, int32_t delay, int16_t disposal,
                                int16_t transparent)
{
    if (stateForBlock(handle) == nullptr)
        return 0;
    if (!wordInRange(delay) || disposal < GIF_DISPOSE_UNSPECIFIED ||
        disposal > GIF_DISPOSE_PREVIOUS || transparent < GIF_NO_TRANSPARENT || transparent > 255)
        return gifFail(GIF_ERR_ARGUMENT);
    const bool hasTransparent = transparent != GIF_NO_TRANSPARENT;
    const uint8_t control[4] = {
        static_cast<uint8_t>(disposal << 2 | (hasTransparent ? 1 : 0)),
        static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
        static_cast<uint8_t>(hasTransparent ? transparent : 0)};
    const GifSubBlock block{control, sizeof control};
    return gifWriteExtensionBlocks(handle, 0xF9, 1, &block);
}

int16_t gifWriteComment(GifHandle *handle, const char *text)
{
    // One character past the limit is enough to have the text refused.
    const size_t length = text ? strnlen(text, maxBlockLength + 1) : 0;
    return gifWriteExtension(handle, 0xFE, static_cast<int16_t>(length), text);
}

int16_t gifWriteDataBlock(GifHandle *handle, int16_t, const uint8_t *block)
{
    GifState *state = gifWritableState(handle);
    if (state == nullptr)
        return gifFail(GIF_ERR_NOT_WRITABLE);
    if (block != nullptr) {
        if (!writeAll(state->stream, block, size_t{block[0]} + 1))
            return gifFail(GIF_ERR_WRITE);
        return 1;
    }
    const uint8_t terminator = 0;
    if (!writeAll(state->stream, &terminator, 1))
        return gifFail(GIF_ERR_WRITE);
    state->pixelsLeft = 0;
    return 1;
}

int16_t gifClose(GifHandle *handle)
{
    if (handle == nullptr)
        return 0;
    GifState *state = gifWritableState(handle);
    if (state == nullptr)
        return gifFail(GIF_ERR_NOT_WRITABLE);
    // The trailer goes out all the same, so that the data written so far is
    // a file to look at, but an image that did not get exactly its pixels
    // lacks the end of its data, and the file is not reported complete.
    // After a refused overrun the count alone cannot tell whether the image
    // had been complete before, so any count other than 0 counts.
    const bool incomplete = imageActive(state);
    FILE *stream = state->stream;
    char *buffer = state->streamBuffer;
    const uint8_t trailer = 0x3B;
    (void)writeAll(stream, &trailer, 1);

    std::free(handle->localColors);
    std::free(handle->globalColors);
    std::free(state->table);
    std::free(state);
    std::free(handle);

    // A buffer that failed to go out during an unchecked write leaves only
    // the error indicator behind; the close alone would then succeed.
    const bool bytesLost = std::ferror(stream) != 0;
    const bool closed = std::fclose(stream) == 0;
    std::free(buffer);
    // Lost bytes come first: the file is then not even what the writer put
    // out, whatever the state of its image.
    if (!closed || bytesLost)
        return gifFail(GIF_ERR_CLOSE);
    if (incomplete)
        return gifFail(GIF_ERR_IMAGE_INCOMPLETE);
    return 1;
}
