// Opening a page file for the row reader.
#ifndef MAD2GIF_PAGE_FILE_STREAM_H
#define MAD2GIF_PAGE_FILE_STREAM_H

#include <cstdio>

// Opens the page file name for reading, or gives null when it cannot be
// opened or is not a regular file (a directory, a FIFO, a device), so that
// such a name is skipped like a missing one.
//
// The stream serves the file's first 1,492,608 bytes, read whole at the
// open, from memory: the row reader seeks to the four planes of every row,
// and on a stream over the file itself every one of those seeks, 2,392 a
// page, costs a system call even when it lands inside the stream's buffer.
// Only one such stream is open at a time; the next open replaces its bytes.
FILE *openPageFile(const char *name);

#endif
