// The writer's and the converter's messages are kept as code page 437 bytes,
// the DOS console's character set. A terminal whose character set is UTF-8
// gets them converted as they are printed; any other gets the bytes as they
// are. Shared by the writer and the converter, not part of the public header.
#ifndef CODE_PAGE_437_H
#define CODE_PAGE_437_H

#include <cstddef>

// True when the character set of the current locale is UTF-8. The library
// never sets the locale; a program that wants its user's locale calls
// setlocale first.
bool localeIsUtf8();

// Bytes that the UTF-8 form of the code page 437 text needs, with its
// terminating zero.
size_t cp437Utf8Size(const char *text);

// Writes the code page 437 text as zero-terminated UTF-8 into out. Returns
// 0, and writes nothing, when out's size bytes are too few.
int cp437ToUtf8(const char *text, char *out, size_t size);

#endif
