// The error word of each thread, its messages, the shared tables and the
// library's version.
#include "gifwriter.h"

#include "code_page_437.h"

#include <algorithm>
#include <cstdio>

using namespace gifwriter_internal;

GIFWRITER_THREAD_LOCAL int16_t gifError = GIF_OK;

const uint8_t pixelMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

char gifSignature[7] = "GIF87a";

namespace {

// Code page 437: \x94 is the o with umlaut, \xE1 the sharp s, \x84 the a with umlaut.
constexpr const char *errorMessages[] = {
    nullptr,
    "Konnte Datei nicht \x94" "ffnen",                       // GIF_ERR_OPEN
    "Konnte Datei nicht schreiben",                           // GIF_ERR_WRITE
    "SD bereits gesetzt",                                     // GIF_ERR_SD_SET
    "ID noch aktiv",                                          // GIF_ERR_ID_ACTIVE
    "Farbtabelle undefiniert",                                // GIF_ERR_NO_COLORTABLE
    "Zu viele Bildpunkte",                                    // GIF_ERR_TOO_MANY_PIXELS
    "Speicher fehlt",                                         // GIF_ERR_NO_MEMORY
    "Schreiben nicht m\x94glich (Platte voll?)",              // GIF_ERR_DISK_FULL
    "Konnte Datei nicht schlie\xE1" "en",                     // GIF_ERR_CLOSE
    "Angegebene Datei war nicht zum Schreiben ge\x94" "ffnet", // GIF_ERR_NOT_WRITABLE
    "Bild unvollst\x84ndig",                                  // GIF_ERR_IMAGE_INCOMPLETE
    "Block vor dem SD",                                       // GIF_ERR_BLOCK_BEFORE_SD
    "ID vor dem SD",                                          // GIF_ERR_ID_BEFORE_SD
    "Unbekannte GIF-Version",                                 // GIF_ERR_VERSION
    "Argument au\xE1" "erhalb des Bereichs",                  // GIF_ERR_ARGUMENT
};
constexpr int lastCode = GIF_ERR_ARGUMENT;
static_assert(sizeof errorMessages / sizeof *errorMessages == lastCode + 1);

// Room for the UTF-8 form of the longest message.
constexpr size_t utf8MessageSize()
{
    size_t largest = 0;
    for (int code = 1; code <= lastCode; ++code)
        largest = std::max(largest, cp437Utf8Size(errorMessages[code]));
    return largest;
}

struct Utf8Messages {
    char text[lastCode + 1][utf8MessageSize()];
};

constexpr Utf8Messages convertMessages()
{
    Utf8Messages messages{};
    for (int code = 1; code <= lastCode; ++code)
        cp437ToUtf8(errorMessages[code], messages.text[code], sizeof messages.text[code]);
    return messages;
}

// Converted when the library is compiled: constant, so any thread may read
// it, and valid as long as the process lives.
constexpr Utf8Messages utf8Messages = convertMessages();

} // namespace

// The header's number as this library was compiled with it, whichever
// header the calling program was compiled with.
int32_t gifVersion(void) { return GIFWRITER_VERSION; }

int16_t gifGetError(void)
{
    int16_t code = gifError;
    gifError = GIF_OK;
    return code;
}

const char *gifwriter_internal::cp437ErrorMessage(int code)
{
    return code < 1 || code > lastCode ? nullptr : errorMessages[code];
}

const char *gifErrorMessage(int16_t code)
{
    if (code < 1 || code > lastCode)
        return nullptr;
    return utf8Messages.text[code];
}

void gifPrintError(void)
{
    int code = gifError;
    if (code < 1 || code > lastCode) {
        std::fprintf(stderr, "\nGIF-Fehler(undefiniert) %d.\n", code);
        return;
    }
    // Room for a transliteration of several letters for every character.
    char converted[4 * utf8MessageSize()];
    const char *message = errorMessages[code];
    if (localeIsUtf8())
        message = utf8Messages.text[code];
    else if (cp437ToLocaleCharset(message, converted, sizeof converted))
        message = converted;
    std::fprintf(stderr, "\nGIF-Fehler: %s.\n", message);
}
