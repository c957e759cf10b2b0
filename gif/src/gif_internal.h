// What the stream writer and the LZW encoder share beyond the public header.
#ifndef GIF_INTERNAL_H
#define GIF_INTERNAL_H

#include "gifwriter.h"

#include <cstdio>

// The writer's own names, kept out of the global namespace so that they
// cannot meet a program's names in the static library.
namespace gifwriter_internal {

// The prefix of an image that has no pixel yet; it cannot be a real code.
constexpr int16_t LZW_NO_PREFIX = 4097;

// The mask that keeps the low bits bits (0 to 8) of a pixel. The writer
// computes it rather than reading the exported pixelMask: a program that
// defines a pixelMask of its own replaces the exported one for everyone who
// reads it through the shared library's symbol.
constexpr uint8_t gifPixelMask(int bits) { return static_cast<uint8_t>((1u << bits) - 1); }

// Stores code in gifError and returns 0, the failure result of every operation.
inline int16_t gifFail(int16_t code)
{
    gifError = code;
    return 0;
}

// The handle's state when it is open for writing, else nullptr.
inline GifState *gifWritableState(const GifHandle *handle)
{
    if (handle == nullptr || handle->state == nullptr || (handle->state->flags & GIF_F_OPEN) == 0)
        return nullptr;
    return handle->state;
}

// Starts the image data: code size byte, encoder reset, first clear code.
// Sets gifError on a failure.
int16_t gifBeginImageData(GifHandle *handle);
// LZW-compresses count pixels, each ANDed with mask as it is read (0xFF for
// pixels already masked to the code size), and ends the image data when they
// are the image's last. Sets gifError on a failure.
int16_t gifCompress(GifHandle *handle, const uint8_t *pixels, int32_t count, uint8_t mask);

// The byte and bit levels below report a failed stream write by their result
// alone; the operation that calls them sets the error code.

// Packs a code into bytes for the sub-block buffer, then widens the codes
// when the next code to assign no longer fits.
bool gifPutCode(GifState *state, int16_t code);
// Puts the bits still waiting out as a last, zero-padded byte.
bool gifFlushBits(GifState *state);
// Adds a byte to the sub-block buffer, first writing the buffer out when it
// is full.
bool gifPutByte(FILE *stream, uint8_t *block, uint8_t value);
// Writes the last, partly filled sub-block and the block terminator.
bool gifEndSubBlocks(FILE *stream, uint8_t *block);
// Writes a 16-bit word, low byte first.
int16_t gifPutWord(int16_t value, FILE *stream);

} // namespace gifwriter_internal

#endif
