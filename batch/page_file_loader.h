// Loading a page file into memory for the row reader.
#ifndef MAD2GIF_PAGE_FILE_LOADER_H
#define MAD2GIF_PAGE_FILE_LOADER_H

#include "page_file.h"

// Opens the page file name for reading. Gives its descriptor, or -1 when it
// cannot be opened or is not a regular file (a directory, a FIFO, a device),
// so that such a name is skipped like a missing one.
int openPageFile(const char *name);

// Reads the first 1,492,608 bytes of the page file open on fd, all the
// converter ever reads of it, and closes fd. The row reader then seeks
// within memory, not with a system call for each of its 2,392 plane rows a
// page. A short file is no error: end of file ends the data.
//
// Gives the bytes, which stay valid until the next call (one page file is
// converted at a time), or null when a read fails, with errno saying why:
// a file that could not be read whole must not be converted and deleted as
// if it were short.
const PageFileBytes *readPageFile(int fd);

#endif
