#include "console_charset.h"

#include <iconv.h>
#include <langinfo.h>

namespace {

// What nl_langinfo names the character set of the C and POSIX locales.
constexpr const char *asciiCodeset = "ANSI_X3.4-1968";

// Room for the longest transliteration of one character, several letters.
constexpr size_t bytesPerCharacter = 4;

} // namespace

std::string inLocaleCharset(const char *text)
{
    const std::string codeset = nl_langinfo(CODESET);
    if (codeset == asciiCodeset)
        return text;
    const iconv_t toLocale = iconv_open((codeset + "//TRANSLIT").c_str(), "CP437");
    if (toLocale == reinterpret_cast<iconv_t>(-1))
        return text;
    std::string input = text;
    std::string output(bytesPerCharacter * input.size(), '\0');
    char *in = input.data(), *out = output.data();
    size_t inLeft = input.size(), outLeft = output.size();
    // The second call ends the output in the initial shift state.
    const bool whole = iconv(toLocale, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) &&
                       iconv(toLocale, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
    iconv_close(toLocale);
    if (!whole)
        return text;
    output.resize(output.size() - outLeft);
    return output;
}
