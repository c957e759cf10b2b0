#include "console.h"

#include "code_page_437.h"
#include "gifwriter.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace {

// Code page 437: \x84 is the a with umlaut, \x94 the o with umlaut, \x81 the
// u with umlaut.
constexpr const char *texts[] = {
    "\n\nDatei  : %s",
    "\nSeite %i: %s",
    "\nL\x94sche  : %s\n",
    "\nBleibt  : %s\n",
    "Aufruf: mad2gif [OPTION]...\n"
    "Wandelt die Seitendateien paper/news1.mad bis paper/news99.mad in GIF-Dateien\n"
    "um. Jede Seitendatei enth\x84lt sechs Seiten; Seite P von paper/newsN.mad wird\n"
    "zu paper/newsN_P.gif, eine schon vorhandene Datei dieses Namens wird ersetzt.\n"
    "Sind alle sechs Seiten geschrieben, wird die Seitendatei gel\x94scht.\n"
    "\n"
    "  -C, --directory=DIR  in DIR arbeiten statt im aktuellen Verzeichnis\n"
    "  -j, --jobs=N         N Seiten zugleich umwandeln (Vorgabe: je Prozessor eine,\n"
    "                       h\x94" "chstens 12; 1: alles in einem Thread)\n"
    "  -k, --keep           keine Seitendatei l\x94schen\n"
    "  -w, --wait           warten, solange ein anderer Lauf paper/ umwandelt\n"
    "  -h, --help           diese Hilfe zeigen und beenden\n"
    "  -V, --version        die Version zeigen und beenden\n"
    "\n"
    "Exit-Status:\n"
    "  0    fertig, auch wenn keine Seitendatei gefunden wurde\n"
    "  1    eine Seitendatei konnte nicht gelesen oder gel\x94scht, eine GIF-Datei nicht\n"
    "       geschrieben oder nicht dauerhaft gespeichert werden, eine Seitendatei\n"
    "       wurde w\x84hrend der Umwandlung ge\x84ndert, oder ein anderer Lauf wandelt\n"
    "       paper/ schon um\n"
    "  2    falsche Option oder falsches Argument, DIR nicht erreichbar\n"
    "  253  zu wenig Speicher f\x81r die Farbtabelle\n",
    "mad2gif %s\n"
    "Copyright (C) 2026 mad2gif contributors\n"
    "Lizenz: MIT <https://opensource.org/licenses/MIT>.\n",
    "\nKeine Seitendatei gefunden (paper/news1.mad bis paper/news99.mad).\n",
    "\nKonnte Standardausgabe nicht schreiben: %s.\n",
    "mad2gif: kann nicht in das Verzeichnis '%s' wechseln: %s\n",
    "mad2gif: ung\x81ltige Zahl von Jobs '%s'\n",
    "mad2gif: Option '%s' verlangt ein Argument\n",
    "mad2gif: unbekannte Option '%s'\n",
    "mad2gif: Option '%s' erlaubt kein Argument\n",
    "mad2gif: unerwartetes Argument '%s'\n",
    "Weitere Informationen mit 'mad2gif --help'.\n",
    "\nsaveGIF: Zu wenig Speicher.\n",
    "\nGIF-Fehler: %s.\n",
    "%s: %s\n",
    "%s\n",
    "\nKonnte Datei nicht lesen: %s: %s.\n",
    "\nKeine normale Datei, \x81" "bersprungen: %s.\n",
    "\nSeitendatei l\x84nger als sechs Seiten, nicht gel\x94scht: %s.\n",
    "\nSeitendatei k\x81rzer als sechs Seiten, fehlende Bytes als 0 gelesen: %s.\n",
    "\nSeitendatei w\x84hrend der Umwandlung ge\x84ndert, nicht gel\x94scht: %s.\n",
    "\nSeitendatei w\x84hrend der Umwandlung ge\x84ndert, nicht gel\x94scht: %s, liegt als %s.\n",
    "\nSeitendatei wird von einem anderen Programm beschrieben, nicht gel\x94scht: %s.\n",
    "\nSeitendatei eines abgebrochenen Laufs zur\x81" "ckgelegt: %s (lag als %s).\n",
    "\nSeitendatei eines abgebrochenen Laufs bleibt als %s: %s ist belegt.\n",
    "\nKonnte Datei nicht l\x94schen: %s: %s.\n",
    "\nKonnte Datei nicht dauerhaft speichern: %s: %s.\n",
    "\nKonnte Verzeichnis nicht dauerhaft speichern: %s: %s.\n",
    "\nVerzeichnis wird schon von einem anderen Lauf umgewandelt: %s.\n",
    "\nVerzeichnis wird schon von einem anderen Lauf umgewandelt, warte auf sein Ende: %s.\n",
    "\nKonnte Verzeichnis nicht sperren: %s: %s.\n",
    // The converter's own calls on an output, in the words the writer has
    // for the same failures of its own files.
    "\nGIF-Fehler: Konnte Datei nicht \x94" "ffnen.\n%s: %s\n",
    "\nGIF-Fehler: Schreiben nicht m\x94glich (Platte voll?).\n%s: %s\n",
    "\nGIF-Fehler: Konnte Datei nicht schlie\xe1" "en.\n%s: %s\n",
    "\nZu wenige Dateideskriptoren frei: der Lauf braucht %s (ulimit -n).\n",
    "\nZu wenig Speicher f\x81r die Umwandlung: %s: %s.\n",
};
static_assert(sizeof texts / sizeof texts[0] == textCount, "a format for every text");

// What nl_langinfo names the character set of the C and POSIX locales:
// there the texts go out as the DOS console showed them, in code page 437.
constexpr char asciiCodeset[] = "ANSI_X3.4-1968";

// Room for "<codeset>//TRANSLIT".
constexpr size_t targetNameSize = 128;

// Room for the longest text, the usage text, in the locale's character
// set: a character may become several bytes.
constexpr size_t convertedTextSize = 8192;

const iconv_t noConversion = reinterpret_cast<iconv_t>(-1);

// How the texts reach the terminal, chosen once at the start of the run.
enum class Charset : int8_t {
    codePage437, // the C and POSIX locales
    utf8,        // from the writer's table, which needs no file
    converted,   // by iconv, opened before any page file is
    ascii,       // stand-ins, where iconv cannot be had
};

Charset charset = Charset::codePage437;
iconv_t toLocale = noConversion;

// The text in the locale's character set in converted, or the text itself
// in the C and POSIX locales. The conversion leaves the conversion
// specifiers alone, since it changes nothing below 0x80.
const char *inLocaleCharset(const char *text, char *converted, size_t size)
{
    using namespace gifwriter_internal;
    switch (charset) {
    case Charset::codePage437:
        return text;
    case Charset::utf8:
        if (cp437ToUtf8(text, converted, size))
            return converted;
        break;
    case Charset::converted: {
        char *in = const_cast<char *>(text);
        char *out = converted;
        size_t inLeft = std::strlen(text), outLeft = size - 1;
        // Back to the initial state first; the last call ends the output in it.
        (void)iconv(toLocale, nullptr, nullptr, nullptr, nullptr);
        const size_t failed = static_cast<size_t>(-1);
        if (iconv(toLocale, &in, &inLeft, &out, &outLeft) != failed &&
            iconv(toLocale, nullptr, nullptr, &out, &outLeft) != failed) {
            *out = '\0';
            return converted;
        }
        break;
    }
    case Charset::ascii:
        break;
    }
    // Never the code page's bytes outside the C and POSIX locales: the
    // buffer holds every text several times over.
    (void)cp437ToAscii(text, converted, size);
    return converted;
}

// The reason of the first write to stdout that failed, or 0.
int lostOutputError;

void printTo(FILE *stream, const char *text, va_list arguments)
{
    char converted[convertedTextSize];
    const char *format = inLocaleCharset(text, converted, sizeof converted);
    const bool written = std::vfprintf(stream, format, arguments) >= 0 && std::fflush(stream) == 0;
    if (!written && stream == stdout && lostOutputError == 0)
        lostOutputError = errno;
}

char mkStrResult[mkStrBufferSize];

constexpr char overflowText[] = "!!! Achtung interner Fehler : mkStr() Ausgabestring zu lang !!!";
static_assert(sizeof overflowText <= sizeof mkStrResult);

// The failures of the writer that come from a system call or an
// allocation, and so leave their reason in errno.
bool hasSystemReason(int16_t code)
{
    return code == GIF_ERR_OPEN || code == GIF_ERR_NO_MEMORY || code == GIF_ERR_WRITE ||
           code == GIF_ERR_DISK_FULL || code == GIF_ERR_CLOSE;
}

// The writer's message for code, as gifPrintError prints it, in the
// character set that the console chose: the locale the writer sees may be
// the C locale where the one asked for could not be loaded.
void printWriterMessage(int16_t code)
{
    const char *message = gifwriter_internal::cp437ErrorMessage(code);
    if (charset == Charset::codePage437 || message == nullptr) {
        gifError = code;
        gifPrintError();
        return;
    }
    char converted[convertedTextSize];
    consoleError(writerMessage, inLocaleCharset(message, converted, sizeof converted));
}

// A palette that cannot be had ends the run as on DOS, with -3.
constexpr int paletteStatus = 253;

} // namespace

namespace {

// The character set that the environment asks for, by the name of its
// locale for the character types, where that locale could not be loaded
// (under a low limit of memory, say): UTF-8 where the name says so, the
// DOS bytes for the C and POSIX locales, else ASCII, which every set holds.
Charset askedCharset()
{
    constexpr const char *variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char *name = "C";
    for (const char *variable : variables) {
        const char *value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0)
        return Charset::codePage437;
    const char *codeset = std::strchr(name, '.');
    if (codeset != nullptr && (strncasecmp(codeset, ".UTF-8", 6) == 0 || strncasecmp(codeset, ".utf8", 5) == 0))
        return Charset::utf8;
    return Charset::ascii;
}

} // namespace

void setUpConsole(bool localeSet)
{
    if (!localeSet) {
        charset = askedCharset();
        return;
    }
    const char *codeset = nl_langinfo(CODESET);
    if (std::strcmp(codeset, asciiCodeset) == 0)
        return;
    if (std::strcmp(codeset, "UTF-8") == 0) {
        charset = Charset::utf8;
        return;
    }
    char target[targetNameSize];
    const int length = std::snprintf(target, sizeof target, "%s//TRANSLIT", codeset);
    if (length > 0 && static_cast<size_t>(length) < sizeof target)
        toLocale = iconv_open(target, "CP437");
    charset = toLocale != noConversion ? Charset::converted : Charset::ascii;
}

const char *textFormat(Text text)
{
    return texts[text];
}

void consoleWrite(bool toStderr, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printTo(toStderr ? stderr : stdout, format, arguments);
    va_end(arguments);
}

bool consoleFinish()
{
    const bool lost = lostOutputError != 0 || std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 && lostOutputError == 0)
        lostOutputError = errno;
    if (!lost && lostOutputError == 0)
        return true;
    consoleError(stdoutFailed, std::strerror(lostOutputError != 0 ? lostOutputError : EIO));
    return false;
}

Failure writerFailure(int16_t code, const char *name, int error)
{
    Failure failure{code, textCount, error, {}, {}};
    std::snprintf(failure.name, sizeof failure.name, "%s", name);
    return failure;
}

Failure fileFailure(Text what, const char *name, int error, const char *other)
{
    Failure failure{GIF_OK, what, error, {}, {}};
    std::snprintf(failure.name, sizeof failure.name, "%s", name);
    std::snprintf(failure.other, sizeof failure.other, "%s", other);
    return failure;
}

Failure noFailure()
{
    return Failure{GIF_OK, textCount, 0, {}, {}};
}

bool failed(const Failure &failure)
{
    return failure.code != GIF_OK || failure.what != textCount;
}

int reportFailure(const Failure &failure)
{
    if (failure.code == GIF_OK) {
        consoleError(failure.what, failure.name,
                     failure.error != 0 ? std::strerror(failure.error) : failure.other);
        return failure.what == paletteMissing ? paletteStatus : 1;
    }
    // The writer's message says what failed, but not on which file, nor
    // why: a full disk, a device error and a read-only file system read
    // alike.
    printWriterMessage(failure.code);
    if (hasSystemReason(failure.code))
        consoleError(outputNamedWithReason, failure.name, std::strerror(failure.error));
    else
        consoleError(outputNamed, failure.name);
    return 1;
}

char *mkStr(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf reports the length the whole text would have had, so a
    // truncated result is recognised and never handed out.
    const int length = std::vsnprintf(mkStrResult, sizeof mkStrResult, format, arguments);
    va_end(arguments);
    if (length < 0 || length >= mkStrBufferSize)
        std::memcpy(mkStrResult, overflowText, sizeof overflowText);
    return mkStrResult;
}
