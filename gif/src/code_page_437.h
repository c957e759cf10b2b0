// The writer's messages are kept as code page 437 bytes, the DOS console's
// character set, and printed in the character set of the current locale.
// The conversion to UTF-8 is constexpr, so that the messages can be
// converted once, when the writer is compiled, and need no lock when threads
// ask for them; other character sets are converted as they are printed.
#ifndef CODE_PAGE_437_H
#define CODE_PAGE_437_H

#include <cstddef>
#include <cstdint>

namespace gifwriter_internal {

// The writer's message for code as code page 437 bytes, for a program of
// the project that prints it in a character set of its own choosing; null
// for a code that has none.
const char *cp437ErrorMessage(int code);

// True when the character set of the current locale is UTF-8. The library
// never sets the locale; a program that wants its user's locale calls
// setlocale first.
bool localeIsUtf8();

// Writes the code page 437 text, zero-terminated, into out in the character
// set of the current locale, converted by iconv with the transliteration it
// gives for characters that the set lacks, or in ASCII stand-ins where
// iconv cannot be had. Returns 0 when the text is to be printed as it is:
// under ASCII, the set of the C and POSIX locales, where the texts go out
// as the DOS console showed them, or when out's size bytes are too few.
int cp437ToLocaleCharset(const char *text, char *out, size_t size);

// Unicode code points of the bytes 0x80 to 0xFF; the lower half is ASCII.
inline constexpr char16_t cp437UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ASCII stand-ins for the bytes 0x80 to 0xFF, for a character set that
// iconv cannot convert into (its modules cannot be loaded under a low
// limit of descriptors or memory): a letter without its accent, as iconv's
// transliteration gives it, and "?" for a sign ASCII has no likeness of.
// Every character set a locale may have holds ASCII.
inline constexpr const char *cp437AsciiStandIns[128] = {
    "C",  "u",  "e",  "a",  "a",  "a",  "a",  "c",  "e",  "e",  "e",  "i",  "i",  "i",  "A",  "A",
    "E",  "ae", "AE", "o",  "o",  "o",  "u",  "u",  "y",  "O",  "U",  "c",  "L",  "Y",  "Pts", "f",
    "a",  "i",  "o",  "u",  "n",  "N",  "a",  "o",  "?",  "-",  "-",  "1/2", "1/4", "!", "<<", ">>",
    "?",  "?",  "?",  "|",  "+",  "+",  "+",  "+",  "+",  "+",  "|",  "+",  "+",  "+",  "+",  "+",
    "+",  "+",  "+",  "+",  "-",  "+",  "+",  "+",  "+",  "+",  "+",  "+",  "+",  "=",  "+",  "+",
    "+",  "+",  "+",  "+",  "+",  "+",  "+",  "+",  "+",  "+",  "+",  "?",  "?",  "?",  "?",  "?",
    "a",  "ss", "G",  "p",  "S",  "s",  "u",  "t",  "F",  "T",  "O",  "d",  "?",  "f",  "e",  "?",
    "=",  "+-", ">=", "<=", "?",  "?",  "/",  "~",  "o",  ".",  ".",  "?",  "n",  "2",  "?",  " ",
};

// Writes the code page 437 text as zero-terminated ASCII into out, each
// byte of the upper half as its stand-in. Returns 0, and writes nothing
// certain, when out's size bytes are too few.
int cp437ToAscii(const char *text, char *out, size_t size);

// Every code point of the table lies below U+10000: two or three bytes.
constexpr size_t cp437Utf8Length(uint8_t byte)
{
    if (byte < 0x80)
        return 1;
    return cp437UpperHalf[byte - 0x80] < 0x800 ? 2 : 3;
}

// Bytes that the UTF-8 form of the code page 437 text needs, with its
// terminating zero.
constexpr size_t cp437Utf8Size(const char *text)
{
    size_t size = 1;
    for (const char *c = text; *c != '\0'; ++c)
        size += cp437Utf8Length(static_cast<uint8_t>(*c));
    return size;
}

// Writes the code page 437 text as zero-terminated UTF-8 into out. Returns
// 0, and writes nothing, when out's size bytes are too few.
constexpr int cp437ToUtf8(const char *text, char *out, size_t size)
{
    if (cp437Utf8Size(text) > size)
        return 0;
    for (const char *c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<uint8_t>(*c);
        if (byte < 0x80) {
            *out++ = *c;
            continue;
        }
        const char16_t point = cp437UpperHalf[byte - 0x80];
        if (point < 0x800) {
            *out++ = static_cast<char>(0xC0 | point >> 6);
        } else {
            *out++ = static_cast<char>(0xE0 | point >> 12);
            *out++ = static_cast<char>(0x80 | (point >> 6 & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    }
    *out = '\0';
    return 1;
}

} // namespace gifwriter_internal

#endif
