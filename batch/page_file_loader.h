// Loading a page file into memory for the row reader.
#ifndef MAD2GIF_PAGE_FILE_LOADER_H
#define MAD2GIF_PAGE_FILE_LOADER_H

#include "page_file.h"

#include <sys/stat.h>

// A page file open for conversion. The descriptor is held until the page
// file is deleted or kept, and status is what fstat said of it before the
// first byte was read: the deletion compares both with the name then, so
// that a file replaced or rewritten meanwhile is never deleted unconverted.
struct OpenPageFile {
    int fd;
    struct stat status;
};

enum PageFileOpening {
    pageFileOpened,
    pageFileAbsent,     // no such name
    pageFileNotRegular, // a directory, a FIFO, a device: skipped
    pageFileFailed,     // there, but not to be opened; errno says why
};

// Opens the page file name for reading, into file when it is opened.
PageFileOpening openPageFile(const char *name, OpenPageFile *file);

// Reads the first 1,492,608 bytes of the page file open on fd, all the
// converter ever reads of it; fd stays open. The row reader then seeks
// within memory, not with a system call for each of its 2,392 plane rows a
// page. A short file is no error: end of file ends the data.
//
// Gives the bytes, which stay valid until the next call (one page file is
// converted at a time), or null when a read fails, with errno saying why:
// a file that could not be read whole must not be converted and deleted as
// if it were short.
const PageFileBytes *readPageFile(int fd);

#endif
