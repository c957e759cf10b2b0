// The LZW string table: an open-addressed hash table of 8192 32-bit slots,
// each holding a 20-bit key (prefix code * 256 + pixel) over a 12-bit code.
#ifndef LZW_TABLE_H
#define LZW_TABLE_H

#include <cstdint>

constexpr int lzwTableSlots = 8192;

struct LzwTable {
    uint32_t slot[lzwTableSlots];
};

// A new, cleared table from the heap, or nullptr. Released with free().
LzwTable *lzwTableAlloc();
void lzwTableClear(LzwTable *table);
void lzwTableInsert(LzwTable *table, uint32_t key, int16_t code);
// The code stored for key, or -1.
int16_t lzwTableLookup(const LzwTable *table, uint32_t key);
uint32_t lzwHash(uint32_t key);

#endif
