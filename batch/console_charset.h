// The converter's messages are kept as code page 437 bytes, the DOS
// console's character set; the user's terminal gets them in the character
// set of the current locale.
#ifndef MAD2GIF_CONSOLE_CHARSET_H
#define MAD2GIF_CONSOLE_CHARSET_H

#include <string>

// The code page 437 text in the character set of the current locale,
// converted by iconv, with the transliteration it gives for the characters
// that the set lacks. ASCII, the set of the C and POSIX locales, gets the
// DOS bytes as they are, as does any set that iconv cannot convert to.
std::string inLocaleCharset(const char *text);

#endif
