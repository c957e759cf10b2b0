// The writer's messages in the character set of the program's locale, held
// against the C library's own code page 437 converter, which shares nothing
// with the writer.
#include "code_page_437.h"
#include "iconv_seam.h"
#include "writer_fixture.h"

#include <clocale>
#include <cstdlib>
#include <iconv.h>
#include <langinfo.h>
#include <memory>

namespace {

using namespace gifwriter_internal;

// The C library's conversion of the code page 437 text to the character set
// named, as the calling locale's transliteration has it.
std::string iconvTo(const std::string &charset, const std::string &cp437)
{
    iconv_t cd = iconv_open(charset.c_str(), "CP437");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    std::string in = cp437, out(4 * cp437.size(), '\0');
    char *from = in.data(), *to = out.data();
    size_t fromLeft = in.size(), toLeft = out.size();
    EXPECT_NE(iconv(cd, &from, &fromLeft, &to, &toLeft), size_t(-1)) << charset;
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

std::string iconvUtf8(const std::string &cp437) { return iconvTo("UTF-8", cp437); }

// Sets the locale, a name such as de_DE.ISO-8859-1. One that the machine
// lacks is made with localedef, from the sources of Debian's locales
// package, into a directory of its own that LOCPATH then names first: the
// C library remembers a failed search of the directories it had.
bool useLocale(const std::string &name)
{
    if (std::setlocale(LC_ALL, name.c_str()) != nullptr)
        return true;
    static const auto made = std::make_unique<TempDir>();
    const std::string directory = made->file(name);
    const size_t dot = name.find('.');
    const std::string command = "mkdir " + directory + " && localedef -i " + name.substr(0, dot) +
                                " -f " + name.substr(dot + 1) + " " + directory + "/" + name +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    const char *searched = std::getenv("LOCPATH");
    setenv("LOCPATH", (directory + ":" + (searched ? searched : "/usr/lib/locale")).c_str(), 1);
    return std::setlocale(LC_ALL, name.c_str()) != nullptr;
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
        // Every code of the header has a message, and nothing past the last.
        EXPECT_EQ(utf8 != nullptr, code >= GIF_ERR_OPEN && code <= GIF_ERR_ARGUMENT);
        if (utf8 == nullptr)
            EXPECT_EQ(cp437, "\nGIF-Fehler(undefiniert) " + std::to_string(code) + ".\n");
        else
            EXPECT_EQ(iconvUtf8(cp437), "\nGIF-Fehler: " + std::string(utf8) + ".\n");
    }
}

// Under a locale of another character set than ASCII or UTF-8 the message
// is converted as iconv converts it, umlauts and sharp s transliterated
// where the set lacks them.
TEST_F(MessageCharsetTest, PrintErrorConvertsToOtherCharacterSets)
{
    const struct {
        const char *locale;
        const char *charset;
        const char *open;  // GIF_ERR_OPEN's message
        const char *close; // GIF_ERR_CLOSE's
        const char *incomplete;
        const char *argument; // GIF_ERR_ARGUMENT's
    } cases[] = {
        {"de_DE.ISO-8859-1", "ISO-8859-1", "Konnte Datei nicht \xF6" "ffnen",
         "Konnte Datei nicht schlie\xDF" "en", "Bild unvollst\xE4ndig", "Argument au\xDF" "erhalb des Bereichs"},
        {"ru_RU.ISO-8859-5", "ISO-8859-5", "Konnte Datei nicht offnen", "Konnte Datei nicht schliessen",
         "Bild unvollstandig", "Argument ausserhalb des Bereichs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_TRUE(useLocale(c.locale));
        ASSERT_STREQ(nl_langinfo(CODESET), c.charset);
        EXPECT_EQ(printed(GIF_ERR_OPEN), "\nGIF-Fehler: " + std::string(c.open) + ".\n");
        EXPECT_EQ(printed(GIF_ERR_CLOSE), "\nGIF-Fehler: " + std::string(c.close) + ".\n");
        EXPECT_EQ(printed(GIF_ERR_IMAGE_INCOMPLETE), "\nGIF-Fehler: " + std::string(c.incomplete) + ".\n");
        EXPECT_EQ(printed(GIF_ERR_ARGUMENT), "\nGIF-Fehler: " + std::string(c.argument) + ".\n");
        for (int16_t code = -1; code <= 20; ++code) {
            ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
            const std::string cp437 = printed(code);
            ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
            EXPECT_EQ(printed(code), iconvTo(std::string(c.charset) + "//TRANSLIT", cp437)) << code;
            EXPECT_EQ(gifError, code);
        }
    }
    // The C and POSIX locales keep the code page 437 bytes.
    for (const char *locale : {"C", "POSIX"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        EXPECT_EQ(printed(GIF_ERR_OPEN), "\nGIF-Fehler: Konnte Datei nicht \x94" "ffnen.\n") << locale;
    }
}

TEST_F(MessageCharsetTest, PrintErrorGivesAsciiStandInsWhereIconvCannotBeHad)
{
    ASSERT_TRUE(useLocale("de_DE.ISO-8859-1"));
    failIconvOpens(true);
    const std::string open = printed(GIF_ERR_OPEN), close = printed(GIF_ERR_CLOSE);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string utf8 = printed(GIF_ERR_OPEN);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::string cp437 = printed(GIF_ERR_OPEN);
    failIconvOpens(false);
    EXPECT_EQ(open, "\nGIF-Fehler: Konnte Datei nicht offnen.\n");
    EXPECT_EQ(close, "\nGIF-Fehler: Konnte Datei nicht schliessen.\n");
    // Neither UTF-8 nor the code page needs iconv.
    EXPECT_EQ(utf8, "\nGIF-Fehler: Konnte Datei nicht \xC3\xB6" "ffnen.\n");
    EXPECT_EQ(cp437, "\nGIF-Fehler: Konnte Datei nicht \x94" "ffnen.\n");
}

TEST_F(MessageCharsetTest, UmlautsAndSharpS)
{
    EXPECT_STREQ(gifErrorMessage(GIF_ERR_OPEN), "Konnte Datei nicht \xC3\xB6" "ffnen");
    EXPECT_STREQ(gifErrorMessage(GIF_ERR_CLOSE), "Konnte Datei nicht schlie\xC3\x9F" "en");
    EXPECT_STREQ(gifErrorMessage(GIF_ERR_ARGUMENT), "Argument au\xC3\x9F" "erhalb des Bereichs");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(printed(GIF_ERR_DISK_FULL), "\nGIF-Fehler: Schreiben nicht m\xC3\xB6glich (Platte voll?).\n");
    EXPECT_EQ(printed(GIF_ERR_ARGUMENT), "\nGIF-Fehler: Argument au\xC3\x9F" "erhalb des Bereichs.\n");
}

} // namespace
