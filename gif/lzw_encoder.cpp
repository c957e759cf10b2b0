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

// The encoder's code state and the sub-block buffer's fill, held in locals
// while a run is compressed, so that the loop keeps them in registers rather
// than going through the state for every code. loadPacker and storePacker
// move them between the two.
struct Packer {
    FILE *stream;
    uint8_t *block;
    int32_t fill; // block[0], written back to the block before it leaves
    int32_t bitCount;
    uint32_t bitBuffer;
    int32_t codeBits;
    int32_t codeLimit;
    int32_t nextCode;
};

Packer loadPacker(GifState *state)
{
    return Packer{state->stream,   state->block,    state->block[0],  state->bitCount,
                  state->bitBuffer, state->codeBits, state->codeLimit, state->nextCode};
}

void storePacker(GifState *state, const Packer &packer)
{
    state->block[0] = static_cast<uint8_t>(packer.fill);
    state->bitCount = static_cast<int16_t>(packer.bitCount);
    state->bitBuffer = packer.bitBuffer;
    state->codeBits = static_cast<int16_t>(packer.codeBits);
    state->codeLimit = static_cast<int16_t>(packer.codeLimit);
    state->nextCode = static_cast<int16_t>(packer.nextCode);
}

void restartCodes(GifState *state, Packer &packer)
{
    packer.nextCode = state->endCode + 1;
    packer.codeBits = state->rootBits + 1;
    packer.codeLimit = 1 << packer.codeBits;
}

// Adds a byte to the sub-block, first writing the block out when it is full.
// A block that cannot be written stays full, and the byte is lost.
inline bool appendByte(FILE *stream, uint8_t *block, int32_t &fill, uint8_t value)
{
    if (fill == 255) {
        block[0] = 255;
        if (std::fwrite(block, 1, 256, stream) != 256) {
            gifError = GIF_ERR_WRITE;
            return false;
        }
        fill = 0;
    }
    block[++fill] = value;
    return true;
}

// Packs a code, least significant bit first; a failed byte does not stop
// the packing, the bits are consumed all the same.
inline bool packCode(Packer &packer, int16_t code)
{
    bool written = true;
    packer.bitBuffer |= static_cast<uint32_t>(code) << packer.bitCount;
    packer.bitCount += packer.codeBits;
    for (; packer.bitCount >= 8; packer.bitCount -= 8, packer.bitBuffer >>= 8)
        written &= appendByte(packer.stream, packer.block, packer.fill,
                              static_cast<uint8_t>(packer.bitBuffer));
    // Widen once the next code to assign no longer fits.
    if (packer.nextCode >= packer.codeLimit && code <= lastCode) {
        ++packer.codeBits;
        packer.codeLimit = 1 << packer.codeBits;
    }
    return written;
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

    state->rootBits = bits;
    state->clearCode = 1 << bits;
    state->endCode = state->clearCode + 1;
    state->prefix = LZW_NO_PREFIX;
    Packer packer{state->stream, state->block, 0, 0, 0, 0, 0, 0};
    restartCodes(state, packer);
    storePacker(state, packer);
    lzwTableClear(state->table);

    if (!gifPutCode(state, state->clearCode))
        return gifFail(GIF_ERR_DISK_FULL);
    return 1;
}

int16_t gifCompress(GifHandle *handle, const uint8_t *pixels, int16_t count)
{
    GifState *state = handle->state;
    LzwTable *table = state->table;
    Packer packer = loadPacker(state);
    int32_t i = 0;
    // Held as the 32 bits of the key's prefix part (prefix codes are never
    // negative once the first pixel has arrived).
    uint32_t code = static_cast<uint32_t>(state->prefix);
    if (state->prefix == LZW_NO_PREFIX && count > 0)
        code = pixels[i++];

    for (; i < count; ++i) {
        const uint8_t pixel = pixels[i];
        const uint32_t key = code * 256 + pixel;
        // The probe stops at the key or at an empty slot; a key of the
        // encoder can never look like an empty one.
        const uint32_t at = lzwTableProbe(table, key);
        const uint32_t slot = table->slot[at];
        if ((slot >> 12) == key) {
            code = slot & 0xFFF;
            continue;
        }
        // The code goes out before the new string is added, so the width
        // rule sees nextCode as it was.
        if (!packCode(packer, static_cast<int16_t>(code))) {
            storePacker(state, packer);
            return gifFail(GIF_ERR_DISK_FULL);
        }
        code = pixel;
        if (packer.nextCode < lastCode) {
            // The lookup stopped at the first empty slot of the key's probe
            // sequence, which is where inserting the key would put it.
            table->slot[at] = lzwSlotWord(key, static_cast<int16_t>(packer.nextCode));
            ++packer.nextCode;
        } else {
            if (!packCode(packer, state->clearCode)) {
                storePacker(state, packer);
                return gifFail(GIF_ERR_DISK_FULL);
            }
            restartCodes(state, packer);
            lzwTableClear(table);
        }
    }
    storePacker(state, packer);
    // The pending string carries over, so the output does not depend on
    // how the pixels are split into writes.
    state->prefix = static_cast<int16_t>(code);

    if (state->pixelsLeft != 0)
        return 1;
    if (!gifPutCode(state, state->prefix) || !gifPutCode(state, state->endCode) ||
        !gifPutCode(state, LZW_FLUSH))
        return gifFail(GIF_ERR_DISK_FULL);
    return 1;
}

int16_t gifPutCode(GifState *state, int16_t code)
{
    Packer packer = loadPacker(state);
    bool written = true;
    if (code != LZW_FLUSH) {
        written = packCode(packer, code);
        storePacker(state, packer);
        return written ? 1 : 0;
    }
    for (; packer.bitCount > 0; packer.bitCount -= 8, packer.bitBuffer >>= 8)
        written &= appendByte(packer.stream, packer.block, packer.fill,
                              static_cast<uint8_t>(packer.bitBuffer));
    packer.bitCount = 0;
    storePacker(state, packer);
    written &= gifPutByte(state->stream, state->block, LZW_FLUSH) != 0;
    return written ? 1 : 0;
}

int16_t gifPutByte(FILE *stream, uint8_t *block, int16_t value)
{
    if (value != LZW_FLUSH) {
        int32_t fill = block[0];
        const bool written = appendByte(stream, block, fill, static_cast<uint8_t>(value));
        block[0] = static_cast<uint8_t>(fill);
        return written ? 1 : 0;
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
