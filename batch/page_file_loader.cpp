#include "page_file_loader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

PageFileBytes loaded;

} // namespace

PageFileOpening openPageFile(const char *name, OpenPageFile *file)
{
    // Non-blocking, so that a FIFO does not wait for a writer (a regular
    // file ignores the flag). The type is tested on the open descriptor,
    // so the file tested is the file read, whatever replaces the name.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return pageFileAbsent;
        // The open may fail before it looks at the name (too many open
        // files), or on what is no page file at all (a socket, ENXIO).
        // stat tells those apart from a page file that is there.
        const int error = errno;
        struct stat status;
        const bool named = stat(name, &status) == 0;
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

const PageFileBytes *readPageFile(int fd)
{
    loaded.length = 0;
    while (loaded.length < pageFileBytes) {
        const ssize_t n = read(fd, loaded.bytes + loaded.length,
                               static_cast<size_t>(pageFileBytes - loaded.length));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        loaded.length += static_cast<int32_t>(n);
    }
    return &loaded;
}
