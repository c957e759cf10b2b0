#include "lzw_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace gifwriter_internal;

// The table is released with std::free, so the default deleter, which uses delete, would not do.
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

// The home slot of a key whose prefix is kept among the hashed strings by
// its code, as the encoder computes it.
uint32_t homeOf(uint32_t key)
{
    return lzwCodeHash(key >> 8) ^ (key & 0xFF);
}

// The code of key, found as the encoder finds it, or -1.
int16_t lookUp(const LzwTable *table, uint32_t key)
{
    const uint32_t slot = table->slot[lzwTableProbeFrom(table, homeOf(key), key)];
    return (slot >> 12) == key ? static_cast<int16_t>(slot & 0xFFF) : -1;
}

// Stores key with code where the encoder stores a new string: in the slot
// at which its lookup stopped.
void store(LzwTable *table, uint32_t key, int16_t code)
{
    lzwSlotStore(table, lzwTableProbeFrom(table, homeOf(key), key), key, code);
}

// The first n keys of the encoder's range (prefix code * 256 + pixel,
// below 0xFFF00) whose home slot is home.
std::vector<uint32_t> keysWithHome(uint32_t home, size_t n)
{
    std::vector<uint32_t> keys;
    for (uint32_t key = 0; key < 0xFFF00 && keys.size() < n; ++key)
        if (homeOf(key) == home)
            keys.push_back(key);
    EXPECT_EQ(keys.size(), n) << home;
    return keys;
}

TEST(LzwTable, HashSpreadsEveryKeyOverTheSlots)
{
    std::vector<int> perSlot(lzwTableSlots);
    for (uint32_t key = 0; key < 0xFFF00; ++key) {
        const uint32_t home = homeOf(key);
        ASSERT_LT(home, uint32_t(lzwTableSlots)) << key;
        ++perSlot[home];
    }
    // The 1,048,320 keys fall evenly over the slots, give or take a sixteenth.
    const double even = double{0xFFF00} / lzwTableSlots;
    const auto [fewest, most] = std::minmax_element(perSlot.begin(), perSlot.end());
    EXPECT_GE(*fewest, even * 15 / 16);
    EXPECT_LE(*most, even * 17 / 16);
}

TEST(LzwTable, FreshAndClearedTablesFindNothing)
{
    Table table = newTable();
    for (uint32_t key : {0u, 257u, 66048u, 1048319u})
        EXPECT_EQ(lookUp(table.get(), key), -1);
    for (const uint32_t slot : table->slot)
        ASSERT_EQ(slot, 0xFFFFFFFFu);

    for (uint32_t key = 0; key < 4000; ++key)
        store(table.get(), key * 251, static_cast<int16_t>(key));
    lzwTableClear(table.get());
    for (uint32_t key = 0; key < 4000; ++key)
        ASSERT_EQ(lookUp(table.get(), key * 251), -1);
}

TEST(LzwTable, AClearEmptiesEverySlotAlsoAfterMoreStoresThanItNotes)
{
    Table table = newTable();
    for (uint32_t stores : {1u, lzwUsedSlots, lzwUsedSlots + 1, 3 * lzwUsedSlots}) {
        for (uint32_t key = 0; key < stores; ++key)
            store(table.get(), key * 67, static_cast<int16_t>(key));
        lzwTableClear(table.get());
        for (const uint32_t slot : table->slot)
            ASSERT_EQ(slot, 0xFFFFFFFFu) << stores << " stores";
    }
}

TEST(LzwTable, StoresTheLowTwelveBitsOfTheCode)
{
    Table table = newTable();
    store(table.get(), 257, 6);
    store(table.get(), 258, 0x1ABC);
    EXPECT_EQ(lookUp(table.get(), 257), 6);
    EXPECT_EQ(lookUp(table.get(), 258), 0xABC);
    EXPECT_EQ(table->slot[homeOf(257)], (257u << 12) | 6);
}

TEST(LzwTable, KeysSharingAHomeSlotProbeOnward)
{
    const auto keys = keysWithHome(1, 3);
    Table table = newTable();
    store(table.get(), keys[0], 10);
    store(table.get(), keys[1], 11);
    EXPECT_EQ(table->slot[2] >> 12, keys[1]);
    EXPECT_EQ(lookUp(table.get(), keys[0]), 10);
    EXPECT_EQ(lookUp(table.get(), keys[1]), 11);
    EXPECT_EQ(lookUp(table.get(), keys[2]), -1);
}

TEST(LzwTable, ProbingWrapsFromTheLastSlotToTheFirst)
{
    const auto keys = keysWithHome(lzwSlotMask, 2);
    Table table = newTable();
    store(table.get(), keys[0], 300);
    store(table.get(), keys[1], 301);
    EXPECT_EQ(table->slot[0], (keys[1] << 12) | 301);
    EXPECT_EQ(lookUp(table.get(), keys[1]), 301);
}

TEST(LzwTable, ExtremeEntriesCountAsOccupied)
{
    Table table = newTable();
    store(table.get(), 0, 0);
    EXPECT_EQ(table->slot[homeOf(0)], 0u);
    EXPECT_EQ(lookUp(table.get(), 0), 0);
    const uint32_t sharer = keysWithHome(homeOf(0), 2)[1]; // its home slot holds key 0
    store(table.get(), sharer, 7);
    EXPECT_EQ(table->slot[(homeOf(0) + 1) & lzwSlotMask] >> 12, sharer);

    store(table.get(), 1048319, 4094);
    EXPECT_EQ(table->slot[homeOf(1048319)] >> 12, 0xFFEFFu);
    EXPECT_EQ(lookUp(table.get(), 1048319), 4094);
}

} // namespace
