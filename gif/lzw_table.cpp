#include "lzw_table.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>

LzwTable *lzwTableAlloc()
{
    auto *table = static_cast<LzwTable *>(std::malloc(sizeof(LzwTable)));
    if (table != nullptr)
        lzwTableClear(table);
    return table;
}

// The pair codes, the run chunks and their codes need no clearing: each is
// read only where a bitmap bit or a longest run says it has been written
// since.
void lzwTableClear(LzwTable *table)
{
    std::memset(table->slot, 0xFF, sizeof table->slot);
    std::memset(table->pairPresent, 0, sizeof table->pairPresent);
    std::fill(std::begin(table->longestRun), std::end(table->longestRun), uint16_t{1});
    table->runChunkCount = 0;
}
