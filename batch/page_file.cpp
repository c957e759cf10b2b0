#include "page_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void readPageRow(const PageSource &source, int16_t y, uint8_t *destination)
{
    // The page part stays in 16 bits (at most 5 * 4 * 598 = 11,960) before it
    // is widened; the row part is formed in 32 bits from the start.
    const auto pageRows = static_cast<int16_t>(source.page * planeCount * pageHeight);
    const int32_t base = int32_t{pageRows} * planeRowBytes + int32_t{y} * planeRowBytes;
    const PageFileBytes &file = *source.file;
    const int32_t last = base + (planeCount - 1) * planeBytes + planeRowBytes;
    const bool inFile = source.page >= 0 && source.page < pagesPerFile;
    const int32_t start = inFile ? int32_t{source.page} * pageBytes : 0;
    const int32_t end = inFile ? start + file.pageLengths[source.page] : 0;

    if (base >= start && last <= end) {
        const uint8_t *plane = file.bytes + base;
        for (int16_t i = 0; i < planeRowBytes; ++i)
            for (int16_t k = 0; k < planeCount; ++k)
                destination[planeCount * i + k] = plane[k * planeBytes + i];
        return;
    }
    // Bytes a short file lacks read as 0, so the output is the same every
    // run; the same test keeps a row or page out of range inside the buffer.
    for (int16_t i = 0; i < planeRowBytes; ++i)
        for (int16_t k = 0; k < planeCount; ++k) {
            const int32_t at = base + k * planeBytes + i;
            destination[planeCount * i + k] = at >= start && at < end ? file.bytes[at] : 0;
        }
}

PageFileOpening openPageFile(int directoryFd, const char *name, OpenPageFile *file)
{
    // Non-blocking, so that a FIFO does not wait for a writer (a regular
    // file ignores the flag). The type is tested on the open descriptor,
    // so the file tested is the file read, whatever replaces the name.
    const int fd = openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return pageFileAbsent;
        // The open may fail before it looks at the name (too many open
        // files), or on what is no page file at all (a link, ELOOP; a
        // socket, ENXIO). fstatat tells those apart from a page file that
        // is there.
        const int error = errno;
        struct stat status;
        const bool named = fstatat(directoryFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (!named && errno == ENOENT)
            return pageFileAbsent;
        if (named && !S_ISREG(status.st_mode))
            return pageFileNotRegular;
        errno = error;
        return pageFileFailed;
    }
    if (fstat(fd, &file->status) != 0) {
        const int error = errno;
        (void)close(fd);
        errno = error;
        return pageFileFailed;
    }
    if (!S_ISREG(file->status.st_mode)) {
        (void)close(fd);
        return pageFileNotRegular;
    }
    file->fd = fd;
    return pageFileOpened;
}

bool readPage(int fd, PageFileBytes *file, int16_t page)
{
    const int32_t start = int32_t{page} * pageBytes;
    int32_t &length = file->pageLengths[page];
    length = 0;
    while (length < pageBytes) {
        const ssize_t n = pread(fd, file->bytes + start + length,
                                static_cast<size_t>(pageBytes - length), start + length);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        length += static_cast<int32_t>(n);
    }
    std::memset(file->bytes + start + length, 0, static_cast<size_t>(pageBytes - length));
    return true;
}

bool holdsBytes(int fd, const PageFileBytes &file)
{
    int32_t length = 0;
    for (int16_t page = 0; page < pagesPerFile; ++page) {
        if (file.pageLengths[page] > 0 && length != int32_t{page} * pageBytes)
            return false;
        length += file.pageLengths[page];
    }
    constexpr int32_t pieceBytes = 32 * 1024;
    uint8_t piece[pieceBytes];
    int32_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, piece, sizeof piece, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return at == length;
        if (n > length - at || std::memcmp(piece, file.bytes + at, size_t(n)) != 0)
            return false;
        at += static_cast<int32_t>(n);
    }
}

void closePageFile(void *openPageFile)
{
    (void)close(static_cast<OpenPageFile *>(openPageFile)->fd);
}
