#include "outputs.h"

#include "gifwriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Readable and writable by everyone less the umask, as the writer's
// gifCreate makes a file.
constexpr mode_t outputMode = 0666;

// An output under way: its descriptor, and whether it already has its name
// (where the file system makes no unnamed files).
struct NewOutput {
    int fd;
    bool named;
};

// Whether the file system (or the kernel) makes no unnamed files, rather
// than failing to make one for a reason that would stop a named one too.
bool unnamedFilesRefused(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file in the directory, which a killed run leaves nowhere; or,
// where there are none, the name created exclusively, so that a file or a
// link that appears there after the old output's deletion is refused
// rather than written through.
bool createOutput(int directoryFd, const char *path, NewOutput *output)
{
    output->fd = openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, outputMode);
    output->named = false;
    if (output->fd >= 0 || !unnamedFilesRefused(errno))
        return output->fd >= 0;
    output->fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, outputMode);
    output->named = true;
    return output->fd >= 0;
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

// Gives the complete file its name. The link refuses a name that is taken,
// as the exclusive creation does.
bool nameOutput(const NewOutput &output, const char *path)
{
    if (output.named)
        return true;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", output.fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

// Ends an output that failed: an unnamed file vanishes with its descriptor,
// a named one is removed, so that no broken file looks like an output.
void discardOutput(const NewOutput &output, const char *path)
{
    const int error = errno;
    (void)close(output.fd);
    if (output.named)
        (void)unlink(path);
    errno = error;
}

// Starts writing the output to the disk, now that it is complete, so that
// the sync before its page file's deletion finds it done or under way while
// the next pages are converted. Only a head start: whatever goes wrong here
// is reported by the sync that waits for the same pages.
void startWriteBack(int fd)
{
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace

DirectoryLocking lockDirectory(const char *directory, bool wait, int *fd)
{
    *fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool saveGIF(int directoryFd, const char *path, const EncodedPage &page, DurableOutputs *outputs,
             Failure *failure)
{
    NewOutput output;
    if (!createOutput(directoryFd, path, &output)) {
        *failure = writerFailure(GIF_ERR_OPEN, path, errno);
        return false;
    }
    if (!writeFully(output.fd, page.bytes, static_cast<size_t>(page.length))) {
        *failure = writerFailure(GIF_ERR_DISK_FULL, path, errno);
        discardOutput(output, path);
        return false;
    }
    if (!nameOutput(output, path)) {
        *failure = writerFailure(GIF_ERR_OPEN, path, errno);
        discardOutput(output, path);
        return false;
    }
    if (outputs != nullptr) {
        startWriteBack(output.fd);
        keepOutput(*outputs, output.fd, path);
        return true;
    }
    if (close(output.fd) != 0) {
        *failure = writerFailure(GIF_ERR_CLOSE, path, errno);
        (void)unlink(path);
        return false;
    }
    return true;
}
