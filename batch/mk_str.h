// Formatting into the program's one static result buffer.
#ifndef MAD2GIF_MK_STR_H
#define MAD2GIF_MK_STR_H

#include <cstdint>

constexpr int32_t mkStrBufferSize = 1024;

// Formats in the printf manner and returns the static 1024-byte buffer,
// valid until the next call. A text of 1024 characters or more is replaced
// by a fixed error text; nothing is ever written beyond the buffer.
char *mkStr(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
