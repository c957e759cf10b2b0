#include "lzw_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

struct TableDeleter {
    void operator()(LzwTable *table) const { std::free(table); }
};
using Table = std::unique_ptr<LzwTable, TableDeleter>;

Table newTable()
{
    Table table(lzwTableAlloc());
    EXPECT_NE(table, nullptr);
    return table;
}

TEST(LzwTable, HashFoldsKeyBitsTwelveToNineteenIntoThirteenBits)
{
    const struct {
        uint32_t key, slot;
    } cases[] = {{0, 0}, {257, 257}, {8191, 8190}, {8192, 2}, {66048, 528}, {1048319, 7680}};
    for (const auto &c : cases)
        EXPECT_EQ(lzwHash(c.key), c.slot) << c.key;
}

TEST(LzwTable, FreshAndClearedTablesFindNothing)
{
    Table table = newTable();
    for (uint32_t key : {0u, 257u, 66048u, 1048319u})
        EXPECT_EQ(lzwTableLookup(table.get(), key), -1);
    for (const uint32_t slot : table->slot)
        ASSERT_EQ(slot, 0xFFFFFFFFu);

    for (uint32_t key = 0; key < 4000; ++key)
        lzwTableInsert(table.get(), key * 251, static_cast<int16_t>(key));
    lzwTableClear(table.get());
    for (uint32_t key = 0; key < 4000; ++key)
        ASSERT_EQ(lzwTableLookup(table.get(), key * 251), -1);
}

TEST(LzwTable, StoresTheLowTwelveBitsOfTheCode)
{
    Table table = newTable();
    lzwTableInsert(table.get(), 257, 6);
    lzwTableInsert(table.get(), 258, 0x1ABC);
    EXPECT_EQ(lzwTableLookup(table.get(), 257), 6);
    EXPECT_EQ(lzwTableLookup(table.get(), 258), 0xABC);
    EXPECT_EQ(table->slot[257], (257u << 12) | 6);
}

TEST(LzwTable, KeysSharingAHomeSlotProbeOnward)
{
    // 1, 0x2003 and 0x4005 all hash to slot 1.
    Table table = newTable();
    lzwTableInsert(table.get(), 1, 10);
    lzwTableInsert(table.get(), 0x2003, 11);
    EXPECT_EQ(table->slot[2] >> 12, 0x2003u);
    EXPECT_EQ(lzwTableLookup(table.get(), 1), 10);
    EXPECT_EQ(lzwTableLookup(table.get(), 0x2003), 11);
    EXPECT_EQ(lzwTableLookup(table.get(), 0x4005), -1);
}

TEST(LzwTable, ProbingWrapsFromTheLastSlotToTheFirst)
{
    // 8190 and 0x3FFC both hash to slot 8191.
    Table table = newTable();
    lzwTableInsert(table.get(), 8190, 300);
    lzwTableInsert(table.get(), 0x3FFC, 301);
    EXPECT_EQ(table->slot[0], (0x3FFCu << 12) | 301);
    EXPECT_EQ(lzwTableLookup(table.get(), 0x3FFC), 301);
}

TEST(LzwTable, ExtremeEntriesCountAsOccupied)
{
    Table table = newTable();
    lzwTableInsert(table.get(), 0, 0);
    EXPECT_EQ(table->slot[0], 0u);
    EXPECT_EQ(lzwTableLookup(table.get(), 0), 0);
    lzwTableInsert(table.get(), 0x2002, 7); // home slot 0, taken by key 0
    EXPECT_EQ(table->slot[1] >> 12, 0x2002u);

    lzwTableInsert(table.get(), 1048319, 4094);
    EXPECT_EQ(table->slot[7680] >> 12, 0xFFEFFu);
    EXPECT_EQ(lzwTableLookup(table.get(), 1048319), 4094);
}

} // namespace
