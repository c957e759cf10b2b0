// The page file: six pages of 416 x 598 one-byte pixels, each stored as the
// four display planes of a VGA in its unchained 256-colour mode. It is
// opened, read into memory whole, and its rows taken apart from there.
#ifndef MAD2GIF_PAGE_FILE_H
#define MAD2GIF_PAGE_FILE_H

#include <cstdint>
#include <sys/stat.h>

constexpr int16_t pageWidth = 416;
constexpr int16_t pageHeight = 598;
constexpr int16_t pagesPerFile = 6;
constexpr int16_t planeCount = 4;
constexpr int16_t planeRowBytes = pageWidth / planeCount;           // 104
constexpr int32_t planeBytes = int32_t{pageHeight} * planeRowBytes; // 62,192
constexpr int32_t pageBytes = planeCount * planeBytes;              // 248,768
constexpr int32_t pageFileBytes = pagesPerFile * pageBytes;         // 1,492,608

// A page file open for conversion. The descriptor is held until the page
// file is deleted or kept, and status is what fstat said of it before the
// first byte was read: the deletion checks, through that descriptor, that
// the file at the name is the one read, with the bytes read.
struct OpenPageFile {
    int fd;
    struct stat status;
};

enum PageFileOpening {
    pageFileOpened,
    pageFileAbsent,     // no such name
    pageFileNotRegular, // a link, a directory, a FIFO, a device: skipped
    pageFileFailed,     // there, but not to be opened; errno says why
};

// Opens the page file name in the directory open on directoryFd for
// reading, into file when it is opened. A symbolic link is no page file:
// what it leads to may be another page file of the run, or no file of the
// run's at all.
PageFileOpening openPageFile(int directoryFd, const char *name, OpenPageFile *file);

// A page file's six pages, each as far as the file holds it. The rest of a
// page's room is zeroed, so that what a short file lacks reads as 0 and
// never as the bytes of a page file read into the buffer before.
struct PageFileBytes {
    uint8_t bytes[pageFileBytes];
    int32_t pageLengths[pagesPerFile];
};

// Reads page `page` of the page file open on fd, the 248,768 bytes at its
// place in the file, into its room in file; fd stays open. Each page's
// task reads its own, so that the pages of a page file are read side by
// side; the row reader then seeks within memory, not with a system call
// for each of its 2,392 plane rows a page. A short file is no error: end
// of file ends the page. False, with errno, when a read fails: a file that
// could not be read whole must not be converted and deleted as if it were
// short.
bool readPage(int fd, PageFileBytes *file, int16_t page);

// Whether the file open on fd holds exactly the bytes of file, read again
// through fd from its start; false, with errno, when a read fails. Pages
// that do not follow on from each other (a short page before one with
// bytes: the file changed while they were read) are in no file.
bool holdsBytes(int fd, const PageFileBytes &file);

// Closes the page file open on the OpenPageFile given, a task of its own:
// the last close of a deleted file frees its pages, which takes a while.
void closePageFile(void *openPageFile);

// One page of a page file, the source of the rows of one output.
struct PageSource {
    const PageFileBytes *file;
    int16_t page; // 0..5
};

// Writes the 416 pixels of row y of the page, column 0 first, into
// destination. Rows may be read in any order and any number of times.
void readPageRow(const PageSource &source, int16_t y, uint8_t *destination);

#endif
