// LZW compression of image data into GIF data sub-blocks.
#include "gif_internal.h"
#include "lzw_table.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int16_t lastCode = 4095; // never assigned: the codes run out below it

// Takes count pixels (0: the image width) off the current image, refusing
// what it cannot take. Without an image descriptor no pixel is expected and
// the encoder fields mean nothing yet.
GifState *acceptPixels(GifHandle *handle, int16_t &count, bool haveBuffer)
{
    GifState *state = gifWritableState(handle);
    if (state == nullptr) {
        gifFail(GIF_ERR_NOT_WRITABLE);
        return nullptr;
    }
    if (count == 0)
        count = handle->width;
    if ((state->flags & GIF_F_ID) == 0 || count < 0 || !haveBuffer) {
        gifFail(GIF_ERR_TOO_MANY_PIXELS);
        return nullptr;
    }
    const int64_t left = int64_t{state->pixelsLeft} - count;
    state->pixelsLeft = static_cast<int32_t>(std::max<int64_t>(left, INT32_MIN));
    if (left < 0) {
        gifFail(GIF_ERR_TOO_MANY_PIXELS);
        return nullptr;
    }
    return state;
}

void restartCodes(GifState *state)
{
    state->nextCode = state->endCode + 1;
    state->codeBits = state->rootBits + 1;
    state->codeLimit = 1 << state->codeBits;
}

} // namespace

int16_t gifWritePixels(GifHandle *handle, uint8_t *pixels, int16_t count)
{
    GifState *state = acceptPixels(handle, count, pixels != nullptr);
    if (state == nullptr)
        return 0;
    const uint8_t mask = pixelMask[state->rootBits];
    for (int16_t i = 0; i < count; ++i)
        pixels[i] &= mask;
    return gifCompress(handle, pixels, count);
}

int16_t gifWritePixel(GifHandle *handle, int16_t pixel)
{
    int16_t count = 1;
    GifState *state = acceptPixels(handle, count, true);
    if (state == nullptr)
        return 0;
    const uint8_t masked = static_cast<uint8_t>(pixel) & pixelMask[state->rootBits];
    return gifCompress(handle, &masked, 1);
}

int16_t gifBeginImageData(GifHandle *handle)
{
    GifState *state = handle->state;
    int16_t bits;
    if (handle->localColors != nullptr)
        bits = handle->imageBits;
    else if (handle->globalColors != nullptr)
        bits = handle->screenBits;
    else
        return gifFail(GIF_ERR_NO_COLORTABLE);
    bits = std::max<int16_t>(bits, 2);

    // The code size byte precedes the sub-blocks, so it bypasses the buffer.
    const uint8_t codeSize = static_cast<uint8_t>(bits);
    (void)std::fwrite(&codeSize, 1, 1, state->stream);

    state->block[0] = 0;
    state->rootBits = bits;
    state->clearCode = 1 << bits;
    state->endCode = state->clearCode + 1;
    restartCodes(state);
    state->prefix = LZW_NO_PREFIX;
    state->bitCount = 0;
    state->bitBuffer = 0;
    lzwTableClear(state->table);

    if (!gifPutCode(state, state->clearCode))
        return gifFail(GIF_ERR_DISK_FULL);
    return 1;
}

int16_t gifCompress(GifHandle *handle, const uint8_t *pixels, int16_t count)
{
    GifState *state = handle->state;
    int16_t i = 0;
    int16_t code = state->prefix;
    if (code == LZW_NO_PREFIX && count > 0)
        code = pixels[i++];

    for (; i < count; ++i) {
        const uint8_t pixel = pixels[i];
        const uint32_t key = static_cast<uint32_t>(code) * 256 + pixel;
        const int16_t found = lzwTableLookup(state->table, key);
        if (found >= 0) {
            code = found;
            continue;
        }
        // The code goes out before the new string is added, so the width
        // rule in gifPutCode sees nextCode as it was.
        if (!gifPutCode(state, code))
            return gifFail(GIF_ERR_DISK_FULL);
        code = pixel;
        if (state->nextCode < lastCode) {
            lzwTableInsert(state->table, key, state->nextCode);
            ++state->nextCode;
        } else {
            if (!gifPutCode(state, state->clearCode))
                return gifFail(GIF_ERR_DISK_FULL);
            restartCodes(state);
            lzwTableClear(state->table);
        }
    }
    // The pending string carries over, so the output does not depend on
    // how the pixels are split into writes.
    state->prefix = code;

    if (state->pixelsLeft != 0)
        return 1;
    if (!gifPutCode(state, code) || !gifPutCode(state, state->endCode) ||
        !gifPutCode(state, LZW_FLUSH))
        return gifFail(GIF_ERR_DISK_FULL);
    return 1;
}

int16_t gifPutCode(GifState *state, int16_t code)
{
    bool written = true;
    if (code != LZW_FLUSH) {
        state->bitBuffer |= static_cast<uint32_t>(code) << state->bitCount;
        state->bitCount += state->codeBits;
        for (; state->bitCount >= 8; state->bitCount -= 8, state->bitBuffer >>= 8)
            written &= gifPutByte(state->stream, state->block, state->bitBuffer & 0xFF) != 0;
    } else {
        for (; state->bitCount > 0; state->bitCount -= 8, state->bitBuffer >>= 8)
            written &= gifPutByte(state->stream, state->block, state->bitBuffer & 0xFF) != 0;
        state->bitCount = 0;
        written &= gifPutByte(state->stream, state->block, LZW_FLUSH) != 0;
    }
    // Widen once the next code to assign no longer fits; never after a flush.
    if (state->nextCode >= state->codeLimit && code <= lastCode) {
        ++state->codeBits;
        state->codeLimit = 1 << state->codeBits;
    }
    return written ? 1 : 0;
}

int16_t gifPutByte(FILE *stream, uint8_t *block, int16_t value)
{
    if (value != LZW_FLUSH) {
        if (block[0] == 255) {
            if (std::fwrite(block, 1, 256, stream) != 256)
                return gifFail(GIF_ERR_WRITE); // the full block stays, the byte is lost
            block[0] = 0;
        }
        block[++block[0]] = static_cast<uint8_t>(value);
        return 1;
    }
    if (block[0] != 0) {
        const size_t size = size_t{block[0]} + 1;
        if (std::fwrite(block, 1, size, stream) != size)
            return gifFail(GIF_ERR_WRITE);
    }
    block[0] = 0; // doubles as the block terminator
    if (std::fwrite(block, 1, 1, stream) != 1)
        return gifFail(GIF_ERR_WRITE);
    return 1;
}
