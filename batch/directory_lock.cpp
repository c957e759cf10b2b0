/*
 * Takes an flock on the directory's own descriptor, so no lock file is created.
 */
#include "directory_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

DirectoryLocking lockDirectory(const char *directory, bool wait)
{
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? directoryAbsent : directoryLockFailed;
    int locked;
    // A signal may interrupt the wait, so EINTR alone tries again.
    while ((locked = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked == 0)
        return directoryLocked; // the descriptor stays open, and the lock with it
    // close may change errno, which callers read.
    const int error = errno;
    (void)close(fd);
    errno = error;
    return error == EWOULDBLOCK ? directoryInUse : directoryLockFailed;
}
