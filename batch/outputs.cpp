#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Readable and writable by everyone less the umask, as the writer's
// gifCreate makes a file.
constexpr mode_t outputMode = 0666;

// Whether the file system (or the kernel) makes no unnamed files, rather
// than failing to make one for a reason that would stop a named one too.
bool unnamedFilesRefused(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int openUnnamed(int directoryFd)
{
    return openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, outputMode);
}

// As the C library writes a buffer to a file: a short write is followed by
// one for the rest, until all is out or a write fails (false, with errno).
bool writeFully(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The output written, where it has a name of its own already: the bytes
// written and, where that fails, the name removed again.
bool writeNamed(int directoryFd, int fd, const EncodedPage &page, const char *output,
                Failure *failure)
{
    if (writeFully(fd, page.bytes, static_cast<size_t>(page.length)))
        return true;
    *failure = fileFailure(outputNotWritten, output, errno);
    (void)close(fd);
    removeOutput(directoryFd, output);
    return false;
}

} // namespace

const char *inDirectory(const char *shown)
{
    return shown + sizeof paperDirectory;
}

DirectoryLocking lockDirectory(bool wait, int *fd)
{
    *fd = open(paperDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? directoryAbsent : directoryLockFailed;
    int locked;
    while ((locked = flock(*fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked == 0)
        return directoryLocked; // the descriptor stays open, and the lock with it
    const int error = errno;
    (void)close(*fd);
    *fd = -1;
    errno = error;
    return error == EWOULDBLOCK ? directoryInUse : directoryLockFailed;
}

bool makesUnnamedFiles(int directoryFd, bool *makes, Failure *failure)
{
    const int fd = openUnnamed(directoryFd);
    *makes = fd >= 0 || !unnamedFilesRefused(errno);
    if (fd < 0 || close(fd) == 0)
        return true;
    *failure = fileFailure(outputNotClosed, paperDirectory, errno);
    return false;
}

bool writeUnnamedOutput(int directoryFd, const EncodedPage &page, const char *output, int *fd,
                        Failure *failure)
{
    *fd = openUnnamed(directoryFd);
    if (*fd < 0) {
        *failure = fileFailure(outputNotCreated, output, errno);
        return false;
    }
    if (writeFully(*fd, page.bytes, static_cast<size_t>(page.length))) {
        // Its write-back starts now, so that the sync before its page
        // file's deletion finds it done or under way. Only a head start:
        // whatever goes wrong here is reported by the sync.
        (void)sync_file_range(*fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return true;
    }
    *failure = fileFailure(outputNotWritten, output, errno);
    (void)close(*fd);
    *fd = -1;
    return false;
}

bool nameOutput(int directoryFd, int *fd, const EncodedPage &page, const char *output,
                Failure *failure)
{
    const char *name = inDirectory(output);
    if (*fd < 0) {
        *fd = openat(directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, outputMode);
        if (*fd < 0) {
            *failure = fileFailure(outputNotCreated, output, errno);
            return false;
        }
        if (writeNamed(directoryFd, *fd, page, output, failure))
            return true;
        *fd = -1;
        return false;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", *fd);
    if (linkat(AT_FDCWD, self, directoryFd, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    *failure = fileFailure(outputNotCreated, output, errno);
    (void)close(*fd);
    *fd = -1;
    return false;
}

bool closeOutput(int directoryFd, int fd, const char *output, Failure *failure)
{
    if (close(fd) == 0)
        return true;
    *failure = fileFailure(outputNotClosed, output, errno);
    removeOutput(directoryFd, output);
    return false;
}

void removeOutput(int directoryFd, const char *output)
{
    const int error = errno;
    if (unlinkat(directoryFd, inDirectory(output), 0) != 0 && errno == EISDIR)
        (void)unlinkat(directoryFd, inDirectory(output), AT_REMOVEDIR);
    errno = error;
}

void syncOutput(void *outputSync)
{
    OutputSync &sync = *static_cast<OutputSync *>(outputSync);
    sync.failure = noFailure();
    if (fdatasync(sync.fd) != 0)
        sync.failure = fileFailure(fileNotDurable, sync.output, errno);
    if (close(sync.fd) != 0 && !failed(sync.failure))
        sync.failure = fileFailure(outputNotClosed, sync.output, errno);
}

void syncDirectory(void *directorySync)
{
    DirectorySync &sync = *static_cast<DirectorySync *>(directorySync);
    // The names of new files are entries of the directory, synced apart
    // from the files' own data.
    sync.failure = fsync(sync.fd) == 0 ? noFailure()
                                       : fileFailure(directoryNotDurable, paperDirectory, errno);
}
