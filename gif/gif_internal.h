// What the stream writer and the LZW encoder share beyond the public header.
#ifndef GIF_INTERNAL_H
#define GIF_INTERNAL_H

#include "gifwriter.h"

#include <cstdio>

// Stand-ins for a code in the encoder; neither can be a real code.
constexpr int16_t LZW_FLUSH = 4096;     // write out everything pending and end the data
constexpr int16_t LZW_NO_PREFIX = 4097; // no pixel of the image has arrived yet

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
int16_t gifBeginImageData(GifHandle *handle);
// LZW-compresses count pixels that are already masked to the code size.
int16_t gifCompress(GifHandle *handle, const uint8_t *pixels, int16_t count);
// Packs a code (or LZW_FLUSH) into bytes for the sub-block buffer.
int16_t gifPutCode(GifState *state, int16_t code);
// Adds a byte to the sub-block buffer, writing it out when full (or LZW_FLUSH).
int16_t gifPutByte(FILE *stream, uint8_t *block, int16_t value);
// Writes a 16-bit word, low byte first.
int16_t gifPutWord(int16_t value, FILE *stream);

#endif
