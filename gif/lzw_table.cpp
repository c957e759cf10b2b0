#include "lzw_table.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t slotMask = lzwTableSlots - 1;
// A slot is empty while its key field has all bits set. Keys stay below
// 0xFFEFF because codes never exceed 4094, so no stored entry looks empty.
constexpr uint32_t emptyKey = 0xFFFFF;

bool slotEmpty(uint32_t slot) { return (slot >> 12) == emptyKey; }

} // namespace

uint32_t lzwHash(uint32_t key) { return (key ^ (key >> 12)) & slotMask; }

LzwTable *lzwTableAlloc()
{
    auto *table = static_cast<LzwTable *>(std::malloc(sizeof(LzwTable)));
    if (table != nullptr)
        lzwTableClear(table);
    return table;
}

void lzwTableClear(LzwTable *table) { std::memset(table->slot, 0xFF, sizeof table->slot); }

void lzwTableInsert(LzwTable *table, uint32_t key, int16_t code)
{
    uint32_t i = lzwHash(key);
    while (!slotEmpty(table->slot[i]))
        i = (i + 1) & slotMask;
    table->slot[i] = (key << 12) | (static_cast<uint32_t>(code) & 0xFFF);
}

int16_t lzwTableLookup(const LzwTable *table, uint32_t key)
{
    for (uint32_t i = lzwHash(key);; i = (i + 1) & slotMask) {
        uint32_t slot = table->slot[i];
        if (slotEmpty(slot))
            return -1;
        if ((slot >> 12) == key)
            return static_cast<int16_t>(slot & 0xFFF);
    }
}
