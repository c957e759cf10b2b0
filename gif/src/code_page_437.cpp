#include "code_page_437.h"

#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

using namespace gifwriter_internal;

bool gifwriter_internal::localeIsUtf8()
{
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

int gifwriter_internal::cp437ToLocaleCharset(const char *text, char *out, size_t size)
{
    const char *codeset = nl_langinfo(CODESET);
    char target[64];
    const int length = std::snprintf(target, sizeof target, "%s//TRANSLIT", codeset);
    // A codeset name over 53 characters would lose part of the suffix, so it is refused too.
    if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || length < 0 || size_t(length) >= sizeof target)
        return 0;
    iconv_t converter = iconv_open(target, "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return cp437ToAscii(text, out, size);
    // One byte stays for the terminating zero; the call without input puts
    // the output back into its initial shift state.
    char *from = const_cast<char *>(text), *to = out;
    size_t fromLeft = std::strlen(text), toLeft = size - 1;
    const size_t failed = static_cast<size_t>(-1);
    // A size of 0 has wrapped toLeft, so it is tested before iconv runs. Counts of nonreversible
    // conversions are successes; only -1 fails.
    const bool converted = size > 0 && iconv(converter, &from, &fromLeft, &to, &toLeft) != failed &&
                           iconv(converter, nullptr, nullptr, &to, &toLeft) != failed;
    iconv_close(converter);
    if (!converted)
        return 0;
    *to = '\0';
    return 1;
}

int gifwriter_internal::cp437ToAscii(const char *text, char *out, size_t size)
{
    if (size == 0)
        return 0;
    size_t used = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        const char *standIn = byte < 0x80 ? c : cp437AsciiStandIns[byte - 0x80];
        const size_t length = byte < 0x80 ? 1 : std::strlen(standIn);
        // Equality fails to leave room for the zero: "1/2" needs size 4.
        if (used + length >= size)
            return 0;
        std::memcpy(out + used, standIn, length);
        used += length;
    }
    out[used] = '\0';
    return 1;
}
