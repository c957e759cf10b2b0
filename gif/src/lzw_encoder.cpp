// LZW compression of image data into GIF data sub-blocks.
#include "gif_internal.h"
#include "lzw_table.h"

#include <algorithm>
#include <climits>
#include <cstring>

using namespace gifwriter_internal;

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t lastCode = 4095; // never assigned: the codes run out below it

// Takes count pixels (0: the image width) off the current image, refusing
// what it cannot take. Without an image descriptor no pixel is expected and
// the encoder fields mean nothing yet: the handle is not open for pixels,
// which is the state test, before the arguments.
GifState *acceptPixels(GifHandle *handle, int32_t &count, bool haveBuffer)
{
    GifState *state = gifWritableState(handle);
    if (state == nullptr || (state->flags & GIF_F_ID) == 0) {
        gifFail(GIF_ERR_NOT_WRITABLE);
        return nullptr;
    }
    if (count == 0)
        count = handle->width;
    if (count < 0 || !haveBuffer) {
        gifFail(GIF_ERR_ARGUMENT);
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
// move them between the two. In the packer up to 31 bits wait, so that the
// bytes go to the block four at a time; in the state at most 7, as they
// always did (flushBytes puts the rest into the block).
struct Packer {
    GifState *state; // for the stream and the sub-block buffer
    uint32_t fill;   // block[0], written back to the block before it leaves
    uint32_t bitCount;
    uint64_t bitBuffer;
    uint32_t codeBits; // codeLimit is 1 << codeBits, not kept apart
    uint32_t nextCode;
};

Packer loadPacker(GifState *state)
{
    return Packer{state,
                  state->block[0],
                  static_cast<uint32_t>(state->bitCount),
                  state->bitBuffer,
                  static_cast<uint32_t>(state->codeBits),
                  static_cast<uint32_t>(state->nextCode)};
}

void storePacker(GifState *state, const Packer &packer)
{
    state->block[0] = static_cast<uint8_t>(packer.fill);
    state->bitCount = static_cast<int16_t>(packer.bitCount);
    state->bitBuffer = static_cast<uint32_t>(packer.bitBuffer);
    state->codeBits = static_cast<int16_t>(packer.codeBits);
    state->codeLimit = static_cast<int16_t>(1 << packer.codeBits);
    state->nextCode = static_cast<int16_t>(packer.nextCode);
}

void restartCodes(GifState *state, Packer &packer)
{
    packer.nextCode = static_cast<uint32_t>(state->endCode) + 1;
    packer.codeBits = static_cast<uint32_t>(state->rootBits) + 1;
}

// Adds a byte to the sub-block, first writing the block out when it is full.
// A block that cannot be written stays full, and the byte is lost.
inline bool appendByte(FILE *stream, uint8_t *block, uint32_t &fill, uint8_t value)
{
    if (fill == 255) {
        block[0] = 255;
        if (std::fwrite(block, 1, 256, stream) != 256)
            return false;
        fill = 0;
    }
    block[++fill] = value;
    return true;
}

// Packs a code where the sub-block has room for four more bytes: stores the
// buffer's low four bytes and keeps them once all 32 bits are complete, with
// no branch on whether they are.
inline void packCodeInBlock(Packer &packer, uint32_t code)
{
    packer.bitBuffer |= uint64_t{code} << packer.bitCount;
    packer.bitCount += packer.codeBits;
    uint8_t *to = packer.state->block + packer.fill + 1;
    const auto low = static_cast<uint32_t>(packer.bitBuffer);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(to, &low, 4);
#else
    for (int k = 0; k < 4; ++k)
        to[k] = static_cast<uint8_t>(low >> 8 * k);
#endif
    const uint32_t complete = packer.bitCount & 32;
    packer.fill += complete / 8;
    packer.bitBuffer >>= complete;
    packer.bitCount -= complete;
}

// Puts the complete bytes waiting in the packer into the sub-block, one by
// one; a failed byte does not stop them, the bits are consumed all the same.
bool flushBytes(Packer &packer)
{
    bool written = true;
    for (; packer.bitCount >= 8; packer.bitCount -= 8, packer.bitBuffer >>= 8)
        written &= appendByte(packer.state->stream, packer.state->block, packer.fill,
                              static_cast<uint8_t>(packer.bitBuffer));
    return written;
}

// Packs a code, least significant bit first.
bool packCode(Packer &packer, uint32_t code)
{
    bool written = true;
    if (packer.fill <= 251) {
        packCodeInBlock(packer, code);
    } else {
        packer.bitBuffer |= uint64_t{code} << packer.bitCount;
        packer.bitCount += packer.codeBits;
        written = flushBytes(packer);
    }
    // Widen once the next code to assign no longer fits.
    if ((packer.nextCode >> packer.codeBits) != 0)
        ++packer.codeBits;
    return written;
}

// The pixels of a write as the loop reads them: as they are, or, for a
// buffer that the writer may not mask in place, masked as they are read.
template <bool Masked>
struct PixelReader {
    const uint8_t *data;
    uint8_t mask;
    uint32_t operator[](uint32_t i) const { return Masked ? data[i] & mask : data[i]; }
    PixelReader from(uint32_t i) const { return PixelReader{data + i, mask}; }
    // The bits of eight pixels in a word that count.
    uint64_t wordMask() const { return Masked ? mask * UINT64_C(0x0101010101010101) : ~UINT64_C(0); }
};

// How many pixels of the block at pixels[n] equal colour before the first
// that does not: runBlock when all do. A block is compared at once, 16
// pixels with SSE2, else 8 in a 64-bit word (LZW_PORTABLE_RUN_COUNT picks
// the word where SSE2 is there too, so that the tests run it).
#if defined(__SSE2__) && !defined(LZW_PORTABLE_RUN_COUNT)
constexpr uint32_t runBlock = 16;

template <bool Masked>
inline uint32_t equalInBlock(PixelReader<Masked> pixels, uint32_t n, uint32_t colour)
{
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels.data + n));
    if (Masked)
        block = _mm_and_si128(block, _mm_set1_epi8(static_cast<char>(pixels.mask)));
    const auto equal = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(colour)))));
    // The bit above the block's stops the count when all are equal.
    return static_cast<uint32_t>(__builtin_ctz(~equal));
}
#else
constexpr uint32_t runBlock = 8;

template <bool Masked>
inline uint32_t equalInBlock(PixelReader<Masked> pixels, uint32_t n, uint32_t colour)
{
    uint64_t word;
    std::memcpy(&word, pixels.data + n, sizeof word);
    word = (word ^ colour * UINT64_C(0x0101010101010101)) & pixels.wordMask();
    if (word == 0)
        return runBlock;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<uint32_t>(__builtin_clzll(word)) / 8;
#else
    return static_cast<uint32_t>(__builtin_ctzll(word)) / 8;
#endif
}
#endif

// How many of the pixels, at most limit, equal colour from the first on;
// available pixels can be read. A block of pixels is compared at a time,
// also when fewer are wanted, so that a short run costs one test rather
// than one per pixel.
template <bool Masked>
inline uint32_t countRun(PixelReader<Masked> pixels, uint32_t available, uint32_t limit,
                         uint32_t colour)
{
    uint32_t n = 0;
    for (; n + runBlock <= available; n += runBlock) {
        const uint32_t equal = equalInBlock(pixels, n, colour);
        if (equal != runBlock)
            return std::min(n + equal, limit);
        if (n + runBlock >= limit)
            return limit;
    }
    while (n < available && n < limit && pixels[n] == colour)
        ++n;
    return n;
}

// The string pending between writes: its code and, while it is a run of one
// colour, that colour and its length; once it is not, the hash its
// continuations start from.
struct Match {
    uint32_t code;
    uint32_t colour;
    uint32_t run; // length in pixels; 0 when the string is no run
    uint32_t hash;
};

// What the slow end of a string did with the new string's code, and the
// packer after it.
enum class Ending { failed, assign, cleared };
struct SlowEnd {
    Packer packer;
    Ending ending;
};

// The end of a string where the sub-block is nearly full, the codes widen or
// the codes run out: writes the code, and when the codes are used up, a clear
// code, emptying the table. Out of line, so that the loop around the common
// end stays small. The packer goes by value: were the loop's copy passed by
// reference, every store to the table might change it, and the compiler
// would keep it in memory rather than in registers (4 to 11 % slower on
// realistic pages).
[[gnu::noinline]] SlowEnd endStringSlowly(Packer packer, uint32_t code)
{
    // The code goes out before the new string is added, so the width rule
    // sees nextCode as it was.
    if (!packCode(packer, code))
        return SlowEnd{packer, Ending::failed};
    if (packer.nextCode < lastCode)
        return SlowEnd{packer, Ending::assign};
    GifState *state = packer.state;
    if (!packCode(packer, static_cast<uint32_t>(state->clearCode)))
        return SlowEnd{packer, Ending::failed};
    restartCodes(state, packer);
    lzwTableClear(state->table);
    return SlowEnd{packer, Ending::cleared};
}

// The current string, code, has no continuation with the next pixel: writes
// the code and has the new string stored by store(nextCode), unless the codes
// were used up and the table emptied instead.
template <typename Store>
inline bool endString(Packer &packer, uint32_t code, Store store)
{
    // Commonly the block has room for the code's bytes, and the next code
    // needs no wider code and is not the last: (nextCode + 1) >> codeBits is
    // 0 below 1 << codeBits less one, which at 12 bits is lastCode. The one
    // code before each widening, which needs none yet, takes the slow way
    // too.
    if (packer.fill <= 251 && ((packer.nextCode + 1) >> packer.codeBits) == 0) {
        packCodeInBlock(packer, code);
    } else {
        const SlowEnd end = endStringSlowly(packer, code);
        packer = end.packer;
        if (end.ending != Ending::assign)
            return end.ending == Ending::cleared;
    }
    store(packer.nextCode++);
    return true;
}

// Matches pixels[0, count) on from the string in match, writing the code of
// every string that ends, and leaves the string pending at the end in match.
// False when a code could not be written. A state machine: the string is a
// single pixel, a run of one colour, or a hashed string, and every string
// that ends leaves the next pixel as a single one, so each state goes on in
// a loop of its own and jumps straight to the next.
template <bool Masked>
bool matchPixels(GifState *state, Packer &packer, Match &match, PixelReader<Masked> pixels,
                 uint32_t count)
{
    LzwTable *table = state->table;
    uint32_t i = 0;
    uint32_t code = match.code;
    uint32_t colour = match.colour;
    uint32_t run = match.run;
    uint32_t hash = match.hash;
    uint32_t pixel = 0;
    if (run == 0)
        goto hashed;
    if (run > 1)
        goto counted;

single:
    // The string is the pixel colour alone.
    for (;;) {
        if (i == count) {
            match = Match{colour, colour, 1, 0};
            return true;
        }
        pixel = pixels[i];
        if (pixel == colour) {
            code = colour;
            run = 1;
            goto counted;
        }
        ++i;
        // One pixel followed by another: the direct table.
        const int32_t pair = lzwPairLookup(table, colour, pixel);
        if (pair >= 0) {
            code = static_cast<uint32_t>(pair);
            hash = lzwCodeHash(code);
            goto hashed;
        }
        if (!endString(packer, colour,
                       [&](uint32_t next) { lzwPairInsert(table, colour, pixel, next); }))
            return false;
        colour = pixel;
    }

counted:
    // The string is the run of colour of length run, code. It goes on
    // without lookups up to the longest run of its colour; one pixel more of
    // it is a new string.
    {
        const uint32_t longest = table->longestRun[colour];
        const uint32_t ahead = countRun(pixels.from(i), count - i, longest - run + 1, colour);
        if (run + ahead > longest) {
            if (longest > run)
                code = lzwRunCode(table, colour, longest);
            i += longest - run + 1;
            if (!endString(packer, code,
                           [&](uint32_t next) { lzwRunAdd(table, colour, next); }))
                return false;
            goto single;
        }
        if (ahead != 0) {
            run += ahead;
            code = lzwRunCode(table, colour, run);
            i += ahead;
        }
        if (i == count) {
            match = Match{code, colour, run, 0};
            return true;
        }
        // Another colour follows a run of two or more: a string for the hash.
        hash = lzwCodeHash(code);
    }

hashed:
    // Only the hashed strings can continue a string of two colours. The
    // probe stops at the key or at an empty slot, which is where the key
    // goes when it is new.
    for (;;) {
        if (i == count) {
            match = Match{code, 0, 0, hash};
            return true;
        }
        pixel = pixels[i++];
        const uint32_t key = code * 256 + pixel;
        const uint32_t at = lzwTableProbeFrom(table, hash ^ pixel, key);
        const uint32_t slot = table->slot[at];
        if ((slot >> 12) == key) {
            code = slot & 0xFFF;
            hash = lzwSlotHash(at);
            continue;
        }
        if (!endString(packer, code, [&](uint32_t next) {
                lzwSlotStore(table, at, key, static_cast<int16_t>(next));
            }))
            return false;
        colour = pixel;
        goto single;
    }
}

} // namespace

int16_t gifWritePixels(GifHandle *handle, uint8_t *pixels, int32_t count)
{
    GifState *state = acceptPixels(handle, count, pixels != nullptr);
    if (state == nullptr)
        return 0;
    // At 8 bits the mask keeps every bit: nothing to do.
    const uint8_t mask = gifPixelMask(state->rootBits);
    if (mask != 0xFF)
        for (int32_t i = 0; i < count; ++i)
            pixels[i] &= mask;
    return gifCompress(handle, pixels, count, 0xFF);
}

int16_t gifWriteConstPixels(GifHandle *handle, const uint8_t *pixels, int32_t count)
{
    GifState *state = acceptPixels(handle, count, pixels != nullptr);
    if (state == nullptr)
        return 0;
    return gifCompress(handle, pixels, count, gifPixelMask(state->rootBits));
}

int16_t gifWritePixel(GifHandle *handle, int16_t pixel)
{
    int32_t count = 1;
    GifState *state = acceptPixels(handle, count, true);
    if (state == nullptr)
        return 0;
    const uint8_t masked = static_cast<uint8_t>(pixel) & gifPixelMask(state->rootBits);
    return gifCompress(handle, &masked, 1, 0xFF);
}

int16_t gifwriter_internal::gifBeginImageData(GifHandle *handle)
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
    Packer packer{state, 0, 0, 0, 0, 0};
    restartCodes(state, packer);
    storePacker(state, packer);
    lzwTableClear(state->table);

    if (!gifPutCode(state, state->clearCode))
        return gifFail(GIF_ERR_DISK_FULL);
    return 1;
}

namespace {

// Compresses a write's pixels on from the string pending between writes and
// leaves the string pending at their end, so that the output does not
// depend on how the pixels are split into writes. One function for each way
// of reading, kept out of line: inlined into its caller, the loop is split
// off by the compiler all the same, at a cost of a few per cent.
template <bool Masked>
[[gnu::noinline]] bool compressPixels(GifState *state, PixelReader<Masked> pixels, uint32_t count)
{
    LzwTable *table = state->table;
    Packer packer = loadPacker(state);
    Match match{static_cast<uint32_t>(state->prefix), table->pendingColour, table->pendingRun,
                table->pendingHash};
    // The first pixel of an image is its first string, with no lookup.
    if (state->prefix == LZW_NO_PREFIX) {
        const uint32_t pixel = pixels[0];
        match = Match{pixel, pixel, 1, 0};
        pixels = pixels.from(1), --count;
    }
    bool written = matchPixels(state, packer, match, pixels, count);
    written = flushBytes(packer) && written;
    storePacker(state, packer);
    if (!written) {
        // prefix keeps its value, but the table may have been cleared
        // since: the run that prefix was may be gone. Taken for a hashed
        // string, it still leads every later lookup to a table entry.
        table->pendingRun = 0;
        table->pendingHash = static_cast<uint16_t>(lzwCodeHash(static_cast<uint32_t>(state->prefix)));
        return false;
    }
    state->prefix = static_cast<int16_t>(match.code);
    table->pendingColour = static_cast<uint8_t>(match.colour);
    table->pendingRun = static_cast<uint16_t>(match.run);
    table->pendingHash = static_cast<uint16_t>(match.hash);
    return true;
}

} // namespace

int16_t gifwriter_internal::gifCompress(GifHandle *handle, const uint8_t *pixels, int32_t count,
                                        uint8_t mask)
{
    GifState *state = handle->state;
    if (count > 0) {
        const auto n = static_cast<uint32_t>(count);
        const bool written = mask == 0xFF
                                 ? compressPixels(state, PixelReader<false>{pixels, mask}, n)
                                 : compressPixels(state, PixelReader<true>{pixels, mask}, n);
        if (!written)
            return gifFail(GIF_ERR_DISK_FULL);
    }
    if (state->pixelsLeft != 0)
        return 1;
    if (!gifPutCode(state, state->prefix) || !gifPutCode(state, state->endCode) ||
        !gifFlushBits(state) || !gifEndSubBlocks(state->stream, state->block))
        return gifFail(GIF_ERR_DISK_FULL);
    return 1;
}

bool gifwriter_internal::gifPutCode(GifState *state, int16_t code)
{
    Packer packer = loadPacker(state);
    bool written = packCode(packer, static_cast<uint16_t>(code));
    written = flushBytes(packer) && written;
    storePacker(state, packer);
    return written;
}

bool gifwriter_internal::gifFlushBits(GifState *state)
{
    // Between codes at most 7 bits wait: one byte at most.
    const bool written = state->bitCount == 0 ||
                         gifPutByte(state->stream, state->block, static_cast<uint8_t>(state->bitBuffer));
    state->bitCount = 0;
    state->bitBuffer = 0;
    return written;
}

bool gifwriter_internal::gifPutByte(FILE *stream, uint8_t *block, uint8_t value)
{
    uint32_t fill = block[0];
    const bool written = appendByte(stream, block, fill, value);
    block[0] = static_cast<uint8_t>(fill);
    return written;
}

bool gifwriter_internal::gifEndSubBlocks(FILE *stream, uint8_t *block)
{
    if (block[0] != 0) {
        const size_t size = size_t{block[0]} + 1;
        if (std::fwrite(block, 1, size, stream) != size)
            return false;
    }
    block[0] = 0; // doubles as the block terminator
    return std::fwrite(block, 1, 1, stream) == 1;
}
