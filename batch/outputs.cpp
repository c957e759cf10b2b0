#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The name of the run's own under which an output is written where the
// file system makes no unnamed files: "news4_2.gif.writing" for
// "paper/news4_2.gif".
struct WritingName {
    char name[32];
};

WritingName writingName(const char *output)
{
    WritingName writing;
    std::snprintf(writing.name, sizeof writing.name, "%s.writing", inDirectory(output));
    return writing;
}

// The output written to a file of the run's own name and renamed to its
// own once complete, its descriptor into *fd. False, with the failure, no
// descriptor open and nothing left at either name, when that fails.
bool writeAndRename(int directoryFd, int *fd, const EncodedPage &page, const char *output,
                    Failure *failure)
{
    const WritingName writing = writingName(output);
    *fd = openat(directoryFd, writing.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, outputMode);
    if (*fd < 0) {
        *failure = fileFailure(outputNotCreated, output, errno);
        return false;
    }
    const bool written = writeFully(*fd, page.bytes, static_cast<size_t>(page.length));
    if (written && renameToFreeName(directoryFd, writing.name, inDirectory(output)))
        return true;
    *failure = fileFailure(written ? outputNotCreated : outputNotWritten, output, errno);
    (void)close(*fd);
    *fd = -1;
    (void)unlinkat(directoryFd, writing.name, 0);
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
    if (*fd < 0)
        return writeAndRename(directoryFd, fd, page, output, failure);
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

bool renameToFreeName(int directoryFd, const char *from, const char *to)
{
    if (renameat2(directoryFd, from, directoryFd, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    if (linkat(directoryFd, from, directoryFd, to, 0) == 0) {
        if (unlinkat(directoryFd, from, 0) == 0)
            return true;
        const int error = errno;
        (void)unlinkat(directoryFd, to, 0);
        errno = error;
        return false;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    struct stat taken;
    if (fstatat(directoryFd, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && renameat(directoryFd, from, directoryFd, to) == 0;
}

void removeOutput(int directoryFd, const char *output)
{
    const int error = errno;
    if (unlinkat(directoryFd, inDirectory(output), 0) != 0 && errno == EISDIR)
        (void)unlinkat(directoryFd, inDirectory(output), AT_REMOVEDIR);
    (void)unlinkat(directoryFd, writingName(output).name, 0);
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
