// The writer's messages in the character set of the program's locale, held
// against the C library's own code page 437 converter, which shares nothing
// with the writer.
#include "code_page_437.h"
#include "writer_fixture.h"

#include <clocale>
#include <iconv.h>

namespace {

std::string iconvUtf8(const std::string &cp437)
{
    iconv_t cd = iconv_open("UTF-8", "CP437");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = cp437, out(3 * cp437.size(), '\0');
    char *from = in.data(), *to = out.data();
    size_t fromLeft = in.size(), toLeft = out.size();
    EXPECT_EQ(iconv(cd, &from, &fromLeft, &to, &toLeft), size_t{0});
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

std::string printed(int16_t code)
{
    gifError = code;
    return captureStderr([] { gifPrintError(); });
}

// Each test sets the locale it needs; the others expect "C", the locale of
// a program that never calls setlocale.
struct MessageCharsetTest : WriterTest {
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST(CodePage437, EveryByteConvertsAsTheCLibraryDoes)
{
    std::string all;
    for (int byte = 1; byte <= 0xFF; ++byte)
        all.push_back(static_cast<char>(byte));
    const std::string expected = iconvUtf8(all);
    ASSERT_EQ(cp437Utf8Size(all.c_str()), expected.size() + 1);
    std::string out(expected.size() + 1, 'x');
    ASSERT_EQ(cp437ToUtf8(all.c_str(), out.data(), out.size()), 1);
    EXPECT_EQ(out, expected + '\0');

    // One byte short: refused, and nothing written.
    std::string shorter(expected.size(), 'x');
    EXPECT_EQ(cp437ToUtf8(all.c_str(), shorter.data(), shorter.size()), 0);
    EXPECT_EQ(shorter, std::string(expected.size(), 'x'));
}

TEST_F(MessageCharsetTest, PrintErrorFollowsTheLocaleAndErrorMessageIsUtf8)
{
    // Past the last code, wherever the table ends.
    for (int16_t code = -1; code <= 20; ++code) {
        SCOPED_TRACE(code);
        ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
        const std::string cp437 = printed(code);
        const char *utf8 = gifErrorMessage(code);
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        EXPECT_EQ(printed(code), iconvUtf8(cp437));
        EXPECT_EQ(gifError, code);
        EXPECT_EQ(gifErrorMessage(code), utf8); // the same text, whatever the locale
        if (code >= GIF_ERR_OPEN && code <= GIF_ERR_NOT_WRITABLE) {
            ASSERT_NE(utf8, nullptr);
        }
        if (utf8 == nullptr)
            EXPECT_EQ(cp437, "\nGIF-Fehler(undefiniert) " + std::to_string(code) + ".\n");
        else
            EXPECT_EQ(iconvUtf8(cp437), "\nGIF-Fehler: " + std::string(utf8) + ".\n");
    }
}

TEST_F(MessageCharsetTest, UmlautsAndSharpS)
{
    EXPECT_STREQ(gifErrorMessage(GIF_ERR_OPEN), "Konnte Datei nicht \xC3\xB6" "ffnen");
    EXPECT_STREQ(gifErrorMessage(GIF_ERR_CLOSE), "Konnte Datei nicht schlie\xC3\x9F" "en");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(printed(GIF_ERR_DISK_FULL), "\nGIF-Fehler: Schreiben nicht m\xC3\xB6glich (Platte voll?).\n");
}

} // namespace
