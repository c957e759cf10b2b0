// The converter's messages are kept as code page 437 bytes, the DOS
// console's character set; the user's terminal gets them in the character
// set of the current locale.
#ifndef MAD2GIF_CONSOLE_CHARSET_H
#define MAD2GIF_CONSOLE_CHARSET_H

#include <cstddef>

// Converts the code page 437 text to the character set of the current
// locale, with the transliteration that iconv gives for the characters that
// the set lacks, into converted (size bytes, zero-terminated). False when
// the text is to be printed as it is: the set is ASCII, that of the C and
// POSIX locales, or iconv cannot convert to it, or the room is too small.
bool inLocaleCharset(const char *text, char *converted, size_t size);

#endif
