#include "vga_dac.h"

#include <gtest/gtest.h>

namespace {

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb &o) const { return red == o.red && green == o.green && blue == o.blue; }
};

std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << int{c.red} << ' ' << int{c.green} << ' ' << int{c.blue};
}

// Loads entries first.. through the write index and data port, as a
// program sets the hardware palette.
void loadDac(uint8_t first, std::initializer_list<Rgb> colors)
{
    dacPortWrite(dacWriteIndexPort, first);
    for (const Rgb &c : colors) {
        dacPortWrite(dacDataPort, c.red);
        dacPortWrite(dacDataPort, c.green);
        dacPortWrite(dacDataPort, c.blue);
    }
}

Rgb dacColor(int16_t index)
{
    Rgb c{};
    getDacColor(index, &c.red, &c.green, &c.blue);
    return c;
}

TEST(GetDacColor, ScalesSixBitLevelsTo0To252)
{
    loadDac(10, {{0, 1, 2}, {31, 32, 33}, {61, 62, 63}});
    EXPECT_EQ(dacColor(10), (Rgb{0, 4, 8}));
    EXPECT_EQ(dacColor(11), (Rgb{124, 128, 132}));
    EXPECT_EQ(dacColor(12), (Rgb{244, 248, 252}));
}

TEST(GetDacColor, ReadsAnyEntryInAnyOrder)
{
    loadDac(254, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}); // the third wraps to entry 0
    EXPECT_EQ(dacColor(0), (Rgb{28, 32, 36}));
    EXPECT_EQ(dacColor(255), (Rgb{16, 20, 24}));
    EXPECT_EQ(dacColor(254), (Rgb{4, 8, 12}));
    EXPECT_EQ(dacColor(0), (Rgb{28, 32, 36}));
}

TEST(GetDacColor, StartsAtRedEvenAfterAnUnfinishedRead)
{
    loadDac(40, {{5, 6, 7}, {9, 10, 11}, {12, 13, 14}});
    dacPortWrite(dacReadIndexPort, 40);
    EXPECT_EQ(dacPortRead(dacDataPort), 5);
    EXPECT_EQ(dacColor(41), (Rgb{36, 40, 44}));
    // The read cursor goes on to the next entry after blue.
    EXPECT_EQ(dacPortRead(dacDataPort), 12);
    dacPortWrite(dacReadIndexPort, 40);
    for (const uint8_t level : {5, 6, 7, 9, 10, 11})
        EXPECT_EQ(dacPortRead(dacDataPort), level);
}

TEST(GetDacColor, SeesOnlyTheSixBitsTheDacKeeps)
{
    loadDac(7, {{0x40, 0x7F, 0xFF}});
    EXPECT_EQ(dacColor(7), (Rgb{0, 252, 252}));
    // Scaled, a seventh or eighth bit would wrap back to 252; the port
    // itself shows what was kept.
    dacPortWrite(dacReadIndexPort, 7);
    for (const uint8_t level : {0x00, 0x3F, 0x3F})
        EXPECT_EQ(dacPortRead(dacDataPort), level);
}

} // namespace
