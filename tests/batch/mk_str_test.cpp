#include "console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string overflowText = "!!! Achtung interner Fehler : mkStr() Ausgabestring zu lang !!!";

TEST(MkStr, BuildsTheDriversNames)
{
    EXPECT_STREQ(mkStr("paper/news%i.mad", 99), "paper/news99.mad");
    EXPECT_STREQ(mkStr("paper/news%i_%i.gif", 7, 3), "paper/news7_3.gif");
}

TEST(MkStr, ReturnsTheOneBufferOverwrittenByEachCall)
{
    char *first = mkStr("%s", "first");
    char *second = mkStr("%d", 2);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "2");
}

// The limit is on the formatted length, whatever the arguments. In the
// sanitizer build a write past the 1024 bytes would also stop the test.
TEST(MkStr, KeepsTextsBelow1024CharactersAndReplacesLongerOnes)
{
    struct Case {
        size_t length;
        bool fits;
    };
    for (const Case c : {Case{1, true}, Case{1023, true}, Case{1024, false}, Case{1025, false},
                         Case{5000, false}}) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        EXPECT_EQ(mkStr("%s", text.c_str()), c.fits ? text : overflowText);
        // The same length reached through a field width, not the argument.
        EXPECT_EQ(mkStr("%*d", static_cast<int>(c.length), 7),
                  c.fits ? std::string(c.length - 1, ' ') + "7" : overflowText);
    }
    EXPECT_EQ(overflowText.size(), 63u);
}

} // namespace
