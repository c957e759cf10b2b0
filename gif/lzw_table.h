// The LZW string table: an open-addressed hash table of 8192 32-bit slots,
// each holding a 20-bit key (prefix code * 256 + pixel) over a 12-bit code.
//
// The encoder asks the table once for every pixel, so the probing is inline
// here rather than a call away.
#ifndef LZW_TABLE_H
#define LZW_TABLE_H

#include <cstdint>

constexpr int lzwTableSlots = 8192;
constexpr uint32_t lzwSlotMask = lzwTableSlots - 1;
// A slot is empty while its key field has all bits set. Keys stay below
// 0xFFEFF because codes never exceed 4094, so no stored entry looks empty.
constexpr uint32_t lzwEmptyKey = 0xFFFFF;

struct LzwTable {
    uint32_t slot[lzwTableSlots];
};

// A new, cleared table from the heap, or nullptr. Released with free().
LzwTable *lzwTableAlloc();
void lzwTableClear(LzwTable *table);

inline uint32_t lzwHash(uint32_t key) { return (key ^ (key >> 12)) & lzwSlotMask; }

inline bool lzwSlotEmpty(uint32_t slot) { return (slot >> 12) == lzwEmptyKey; }

inline uint32_t lzwSlotWord(uint32_t key, int16_t code)
{
    return (key << 12) | (static_cast<uint32_t>(code) & 0xFFF);
}

// The slot at which a lookup of key stops: the one that holds key, or the
// first empty one. For a key that is not in the table, that empty slot is
// also where lzwTableInsert would store it.
inline uint32_t lzwTableProbe(const LzwTable *table, uint32_t key)
{
    uint32_t i = lzwHash(key);
    for (uint32_t stored = table->slot[i] >> 12; stored != key && stored != lzwEmptyKey;
         stored = table->slot[i] >> 12)
        i = (i + 1) & lzwSlotMask;
    return i;
}

// The code stored for key, or -1.
inline int16_t lzwTableLookup(const LzwTable *table, uint32_t key)
{
    const uint32_t slot = table->slot[lzwTableProbe(table, key)];
    return lzwSlotEmpty(slot) ? -1 : static_cast<int16_t>(slot & 0xFFF);
}

// Stores key with the low 12 bits of code in the first empty slot from its
// home slot on; it does not look for the key itself.
inline void lzwTableInsert(LzwTable *table, uint32_t key, int16_t code)
{
    uint32_t i = lzwHash(key);
    while (!lzwSlotEmpty(table->slot[i]))
        i = (i + 1) & lzwSlotMask;
    table->slot[i] = lzwSlotWord(key, code);
}

#endif
