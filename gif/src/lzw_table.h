// The LZW string table. The encoder asks it, for nearly every pixel, which
// code belongs to the current string followed by that pixel; the answer
// never depends on where a string is kept, only on which strings are in the
// table, so strings are kept where they are cheapest to find:
//
// - Runs of one colour. Starting from c, the table only ever grows the run
//   c, cc, ccc... one pixel at a time, so for every colour it holds exactly
//   the runs up to the longest one made so far. Their codes are kept by
//   colour and length, and the encoder finds the code of a run by counting
//   pixels, without a lookup.
// - Strings of one pixel followed by another (ab, a != b), in a direct
//   256 x 256 array with a presence bitmap, so that a clear only has to
//   empty the bitmap.
// - All other strings, in an open-addressed hash table of 32768 32-bit slots,
//   each holding a 20-bit key (prefix code * 256 + pixel) over a 12-bit code.
//   The lookup of a string's continuations starts from a hash of the slot
//   the string itself is kept in (of its code, when it is a run or a pair),
//   so that the next address is computed from the last one while the slot's
//   load is still under way, rather than waiting for it.
//
// The encoder consults the table inline, so the lookups are here rather
// than a call away.
#ifndef LZW_TABLE_H
#define LZW_TABLE_H

#include <cstdint>

namespace gifwriter_internal {

constexpr int lzwTableSlots = 32768;
constexpr uint32_t lzwSlotMask = lzwTableSlots - 1;
// A slot is empty while its key field has all bits set. Keys stay below
// 0xFFEFF because codes never exceed 4094, so no stored entry looks empty.
constexpr uint32_t lzwEmptyKey = 0xFFFFF;
// More strings than the codes between two clears can number.
constexpr uint32_t lzwUsedSlots = 4096;

// Run codes are kept in chunks of 64 lengths, handed out as runs grow. A
// colour takes a chunk at its first run of two and one more per 64 lengths;
// between two clears at most 4089 runs are made, so 256 first chunks and
// 4089 / 63 further ones cover every image.
constexpr int lzwRunChunkLength = 64;
constexpr int lzwRunChunksPerColour = 4096 / lzwRunChunkLength;
constexpr int lzwRunChunks = 256 + 4089 / (lzwRunChunkLength - 1);

} // namespace gifwriter_internal

// Named in the public header, so it lives beside it.
struct LzwTable {
    uint32_t slot[gifwriter_internal::lzwTableSlots];
    // The slots filled since the last clear, so that a clear empties those
    // alone; past gifwriter_internal::lzwUsedSlots of them, it empties every slot.
    uint32_t usedCount;
    uint16_t usedSlot[gifwriter_internal::lzwUsedSlots];
    uint64_t pairPresent[256 * 256 / 64];
    uint16_t pairCode[256 * 256]; // valid where pairPresent has the bit set
    uint16_t longestRun[256];     // in pixels; 1 while only the colour itself is known
    uint16_t runChunkCount;
    uint16_t runChunkOf[256][gifwriter_internal::lzwRunChunksPerColour]; // valid up to longestRun
    uint16_t runCode[gifwriter_internal::lzwRunChunks][gifwriter_internal::lzwRunChunkLength];
    // Whether the string pending between two writes is a run, and of what:
    // its length in pixels (0: no run) and its colour; else the hash its
    // continuations start from.
    uint16_t pendingRun;
    uint8_t pendingColour;
    uint16_t pendingHash;
};

namespace gifwriter_internal {

// A new, cleared table from the heap, or nullptr. Released with free().
LzwTable *lzwTableAlloc();
void lzwTableClear(LzwTable *table);

// The hash of a prefix code: the top 15 bits of the code times a large odd
// constant, which spreads the neighbouring codes of a page.
inline uint32_t lzwCodeHash(uint32_t code) { return (code * 0x9E3779B1u) >> 17; }

// The hash that the continuations of the string kept in slot at start from:
// the same spreading, applied to the slot instead of the code.
inline uint32_t lzwSlotHash(uint32_t at) { return lzwCodeHash(at); }

inline uint32_t lzwSlotWord(uint32_t key, int16_t code)
{
    return (key << 12) | (static_cast<uint32_t>(code) & 0xFFF);
}

// The slot at which a lookup of key, starting at slot home, stops: the one
// that holds key, or the first empty one. For a key that is not in the
// table, that empty slot is where the encoder stores it (lzwSlotStore).
// The home of a string's continuations is the hash of its code or of its
// slot, with the pixel XORed into the low bits, so that the continuations
// of one string never share a home slot.
inline uint32_t lzwTableProbeFrom(const LzwTable *table, uint32_t home, uint32_t key)
{
    uint32_t i = home;
    for (uint32_t stored = table->slot[i] >> 12; stored != key && stored != lzwEmptyKey;
         stored = table->slot[i] >> 12)
        i = (i + 1) & lzwSlotMask;
    return i;
}

// Stores key with the low 12 bits of code in slot at.
inline void lzwSlotStore(LzwTable *table, uint32_t at, uint32_t key, int16_t code)
{
    table->slot[at] = lzwSlotWord(key, code);
    table->usedSlot[table->usedCount++ % lzwUsedSlots] = static_cast<uint16_t>(at);
}

// The string of pixel a followed by pixel b (a != b): its code, or -1.
inline int32_t lzwPairLookup(const LzwTable *table, uint32_t a, uint32_t b)
{
    const uint32_t at = a * 256 + b;
    if (((table->pairPresent[at / 64] >> (at % 64)) & 1) == 0)
        return -1;
    return table->pairCode[at];
}

inline void lzwPairInsert(LzwTable *table, uint32_t a, uint32_t b, uint32_t code)
{
    const uint32_t at = a * 256 + b;
    table->pairPresent[at / 64] |= uint64_t{1} << (at % 64);
    table->pairCode[at] = static_cast<uint16_t>(code);
}

// The code of the run of colour of the given length, 2 to longestRun[colour].
inline uint32_t lzwRunCode(const LzwTable *table, uint32_t colour, uint32_t length)
{
    return table->runCode[table->runChunkOf[colour][length / lzwRunChunkLength]]
                         [length % lzwRunChunkLength];
}

// Records code as the run of colour one pixel longer than the longest so far.
inline void lzwRunAdd(LzwTable *table, uint32_t colour, uint32_t code)
{
    const uint32_t length = ++table->longestRun[colour];
    if (length == 2 || length % lzwRunChunkLength == 0)
        table->runChunkOf[colour][length / lzwRunChunkLength] = table->runChunkCount++;
    table->runCode[table->runChunkOf[colour][length / lzwRunChunkLength]]
                  [length % lzwRunChunkLength] = static_cast<uint16_t>(code);
}

} // namespace gifwriter_internal

#endif
