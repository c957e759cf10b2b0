#include "console.h"

#include "code_page_437.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Room for the UTF-8 form of the longest format, the usage text.
constexpr size_t convertedFormatSize = 4096;

// Only the format is converted: the arguments are file names, the user's
// own text and system messages, which are in the locale's character set
// already. Conversion leaves the conversion specifiers alone, since it
// changes nothing below 0x80.
void printTo(FILE *stream, const char *format, va_list arguments)
{
    char converted[convertedFormatSize];
    if (localeIsUtf8() && cp437ToUtf8(format, converted, sizeof converted))
        format = converted;
    std::vfprintf(stream, format, arguments);
    std::fflush(stream);
}

} // namespace

void consolePrint(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printTo(stdout, format, arguments);
    va_end(arguments);
}

void consoleError(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printTo(stderr, format, arguments);
    va_end(arguments);
}
