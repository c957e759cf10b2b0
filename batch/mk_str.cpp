#include "mk_str.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

char result[mkStrBufferSize];

constexpr char overflowText[] = "!!! Achtung interner Fehler : mkStr() Ausgabestring zu lang !!!";
static_assert(sizeof overflowText <= sizeof result);

} // namespace

char *mkStr(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf reports the length the whole text would have had, so a
    // truncated result is recognised and never handed out.
    const int length = std::vsnprintf(result, sizeof result, format, arguments);
    va_end(arguments);
    if (length < 0 || length >= mkStrBufferSize)
        std::memcpy(result, overflowText, sizeof overflowText);
    return result;
}
