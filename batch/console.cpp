#include "console.h"

#include "console_charset.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The reason of the first write to stdout that failed, or 0.
int lostOutputError;

// Room for the longest format, the usage text, in the locale's character
// set: a character may become several bytes.
constexpr size_t convertedFormatSize = 8192;

// Only the format is converted: the arguments are file names, the user's
// own text and system messages, which are in the locale's character set
// already. Conversion leaves the conversion specifiers alone, since it
// changes nothing below 0x80.
void printTo(FILE *stream, const char *format, va_list arguments)
{
    char converted[convertedFormatSize];
    if (inLocaleCharset(format, converted, sizeof converted))
        format = converted;
    const bool written = std::vfprintf(stream, format, arguments) >= 0 && std::fflush(stream) == 0;
    if (!written && stream == stdout && lostOutputError == 0)
        lostOutputError = errno;
}

} // namespace

void consolePrint(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printTo(stdout, format, arguments);
    va_end(arguments);
}

bool consoleFinish()
{
    const bool lost = lostOutputError != 0 || std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 && lostOutputError == 0)
        lostOutputError = errno;
    if (!lost && lostOutputError == 0)
        return true;
    consoleError("\nKonnte Standardausgabe nicht schreiben: %s.\n",
                 std::strerror(lostOutputError != 0 ? lostOutputError : EIO));
    return false;
}

void consoleError(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printTo(stderr, format, arguments);
    va_end(arguments);
}
