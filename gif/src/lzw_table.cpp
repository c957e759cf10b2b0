#include "lzw_table.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>

using namespace gifwriter_internal;

LzwTable *gifwriter_internal::lzwTableAlloc()
{
    auto *table = static_cast<LzwTable *>(std::malloc(sizeof(LzwTable)));
    if (table != nullptr) {
        table->usedCount = lzwUsedSlots + 1; // every slot holds garbage
        lzwTableClear(table);
    }
    return table;
}

// The pair codes, the run chunks and their codes need no clearing: each is
// read only where a bitmap bit or a longest run says it has been written
// since.
void gifwriter_internal::lzwTableClear(LzwTable *table)
{
    if (table->usedCount > lzwUsedSlots)
        std::memset(table->slot, 0xFF, sizeof table->slot);
    else
        for (uint32_t i = 0; i < table->usedCount; ++i)
            table->slot[table->usedSlot[i]] = UINT32_MAX;
    table->usedCount = 0;
    std::memset(table->pairPresent, 0, sizeof table->pairPresent);
    std::fill(std::begin(table->longestRun), std::end(table->longestRun), uint16_t{1});
    table->runChunkCount = 0;
}
