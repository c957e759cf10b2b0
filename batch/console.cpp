#include "console.h"

#include "console_charset.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Only the format is converted: the arguments are file names, the user's
// own text and system messages, which are in the locale's character set
// already. Conversion leaves the conversion specifiers alone, since it
// changes nothing below 0x80.
void printTo(FILE *stream, const char *format, va_list arguments)
{
    std::vfprintf(stream, inLocaleCharset(format).c_str(), arguments);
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
