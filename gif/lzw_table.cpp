#include "lzw_table.h"

#include <cstdlib>
#include <cstring>

LzwTable *lzwTableAlloc()
{
    auto *table = static_cast<LzwTable *>(std::malloc(sizeof(LzwTable)));
    if (table != nullptr)
        lzwTableClear(table);
    return table;
}

void lzwTableClear(LzwTable *table) { std::memset(table->slot, 0xFF, sizeof table->slot); }
