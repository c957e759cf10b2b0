#include "console_charset.h"

#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace {

// What nl_langinfo names the character set of the C and POSIX locales.
constexpr char asciiCodeset[] = "ANSI_X3.4-1968";

// Room for "<codeset>//TRANSLIT".
constexpr size_t targetNameSize = 128;

const iconv_t noConversion = reinterpret_cast<iconv_t>(-1);

// The locale is set once, at the start, so one conversion serves the run.
// Made on first use: a run in the C locale never asks for one.
iconv_t toLocale()
{
    static bool opened = false;
    static iconv_t conversion = noConversion;
    if (!opened) {
        opened = true;
        const char *codeset = nl_langinfo(CODESET);
        char target[targetNameSize];
        if (std::strcmp(codeset, asciiCodeset) != 0 &&
            std::strlen(codeset) + sizeof "//TRANSLIT" <= sizeof target) {
            std::strcpy(target, codeset);
            std::strcat(target, "//TRANSLIT");
            conversion = iconv_open(target, "CP437");
        }
    }
    return conversion;
}

} // namespace

bool inLocaleCharset(const char *text, char *converted, size_t size)
{
    const iconv_t conversion = toLocale();
    if (conversion == noConversion || size == 0)
        return false;
    char *in = const_cast<char *>(text);
    char *out = converted;
    size_t inLeft = std::strlen(text), outLeft = size - 1;
    // Back to the initial state first; the last call ends the output in it.
    (void)iconv(conversion, nullptr, nullptr, nullptr, nullptr);
    const size_t failed = static_cast<size_t>(-1);
    if (iconv(conversion, &in, &inLeft, &out, &outLeft) == failed ||
        iconv(conversion, nullptr, nullptr, &out, &outLeft) == failed)
        return false;
    *out = '\0';
    return true;
}
