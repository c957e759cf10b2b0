/*
 * Stands between the writer's descriptor calls and the C library. An open records the real
 * descriptor and returns it plus shift; the other four calls take the shift off again through
 * real(). The two switches fail fdopen before it touches the descriptor, and close after it has
 * released it.
 */
#include "descriptor_seam.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __real_close(int fd);
extern "C" int __real_fstat(int fd, struct stat *info);
extern "C" int __real_ftruncate(int fd, off_t length);
extern "C" FILE *__real_fdopen(int fd, const char *mode);

namespace {
int shift = 0;
int opened = -1;
bool noStreams = false;
bool closesFail = false;

// With a shift of 40,000, descriptor 40,003 becomes 3, while 2 and -1 pass unchanged.
int real(int fd) { return shift != 0 && fd >= shift ? fd - shift : fd; }
} // namespace

void raiseDescriptors(int by)
{
    shift = by;
    opened = -1;
}

int lastOpened() { return opened; }

void failStreams(bool on) { noStreams = on; }

void failCloses(bool on) { closesFail = on; }

extern "C" int __wrap_open(const char *path, int flags, ...)
{
    int mode = 0;
    // The mode argument exists only with O_CREAT; reading it otherwise would be undefined.
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    const int fd = __real_open(path, flags, mode);
    if (fd < 0)
        return fd;
    opened = fd;
    return fd + shift;
}

extern "C" int __wrap_close(int fd)
{
    const int closed = __real_close(real(fd));
    if (closed != 0 || !closesFail)
        return closed;
    errno = EIO;
    return -1;
}

extern "C" int __wrap_fstat(int fd, struct stat *info) { return __real_fstat(real(fd), info); }

extern "C" int __wrap_ftruncate(int fd, off_t length) { return __real_ftruncate(real(fd), length); }

extern "C" FILE *__wrap_fdopen(int fd, const char *mode)
{
    if (noStreams) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_fdopen(real(fd), mode);
}
