#include "page_file_loader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PageFileBytes loaded;

} // namespace

int openPageFile(const char *name)
{
    // Non-blocking, so that a FIFO does not wait for a writer (a regular
    // file ignores the flag). The type is tested on the open descriptor,
    // so the file tested is the file read, whatever replaces the name.
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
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
            const int error = errno;
            close(fd);
            errno = error;
            return nullptr;
        }
        loaded.length += static_cast<int32_t>(n);
    }
    close(fd);
    return &loaded;
}
