#include "deletion.h"

#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name under which a page file is checked and removed, as shown.
void deletionName(char (&to)[nameSize], const char *pageFile)
{
    std::snprintf(to, sizeof to, "%s.deleting", pageFile);
}

bool renameFree(int directoryFd, const char *from, const char *to)
{
    return renameToFreeName(directoryFd, inDirectory(from), inDirectory(to));
}

// Whether the name shown is a link of the file whose status is given.
bool namesFile(int directoryFd, const char *shown, const struct stat &file)
{
    struct stat named;
    return fstatat(directoryFd, inDirectory(shown), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// Whether both names are links of one file: a run killed between the second
// link of a page file and the removal of its first leaves that, where the
// file system has no rename that refuses a taken name.
bool sameFile(int directoryFd, const char *one, const char *other)
{
    struct stat first;
    return fstatat(directoryFd, inDirectory(one), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           namesFile(directoryFd, other, first);
}

Lease takeLease(int fd)
{
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        return leaseHeld;
    return errno == EAGAIN ? leaseRefused : noLease;
}

// Whether another program opened the page file for writing since the
// lease was taken: its open waits for the lease to be given up.
bool leaseBroken(int fd, Lease lease)
{
    return lease == leaseHeld && fcntl(fd, F_GETLEASE) != F_RDLCK;
}

void giveUpLease(int fd, Lease lease)
{
    if (lease == leaseHeld)
        (void)fcntl(fd, F_SETLEASE, F_UNLCK);
}

} // namespace

bool leftoverThere(int directoryFd, const char *pageFile)
{
    char held[nameSize];
    deletionName(held, pageFile);
    struct stat status;
    return fstatat(directoryFd, inDirectory(held), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void restoreLeftover(int directoryFd, const char *pageFile)
{
    if (!leftoverThere(directoryFd, pageFile))
        return;
    char held[nameSize];
    deletionName(held, pageFile);
    if (sameFile(directoryFd, held, pageFile)) {
        (void)unlinkat(directoryFd, inDirectory(held), 0);
        return;
    }
    if (renameFree(directoryFd, held, pageFile))
        consoleError(pageFileRestored, pageFile, held);
    else
        consoleError(pageFileNotRestored, held, pageFile);
}

Deletion beginDeletion(int directoryFd, const char *pageFile, const OpenPageFile &file,
                       const PageFileBytes &bytes)
{
    Deletion deletion{pageFile, &file, takeLease(file.fd), false, false, noFailure()};
    if (deletion.lease == leaseRefused) {
        deletion.failure = fileFailure(pageFileInUse, pageFile, 0);
        return deletion;
    }
    char held[nameSize];
    deletionName(held, pageFile);
    if (!renameFree(directoryFd, pageFile, held)) {
        // Gone from its name: deleted or renamed by another program.
        deletion.failure = errno == ENOENT ? fileFailure(pageFileChanged, pageFile, 0)
                                           : fileFailure(deletionFailed, pageFile, errno);
        giveUpLease(file.fd, deletion.lease);
        return deletion;
    }
    deletion.renamed = true;
    // The bytes decide, whatever the file's times say: a change through a
    // shared mapping moves none, a rewrite may put them back, and a second
    // link moves the change time of an unchanged file.
    deletion.same = namesFile(directoryFd, held, file.status) && holdsBytes(file.fd, bytes);
    return deletion;
}

bool endDeletion(int directoryFd, Deletion &deletion, bool outputsDurable, Failure *failure)
{
    const char *pageFile = deletion.pageFile;
    const int fd = deletion.file->fd;
    if (!deletion.renamed) {
        if (outputsDurable)
            *failure = deletion.failure;
        return !outputsDurable;
    }
    char held[nameSize];
    deletionName(held, pageFile);
    // Looked at under the run's own name, where no open by the page file's
    // name can reach it any more: an open that got it before has broken the
    // lease by now, and one that comes after the look waits for the removal.
    const bool inUse = leaseBroken(fd, deletion.lease);
    if (outputsDurable && deletion.same && !inUse &&
        unlinkat(directoryFd, inDirectory(held), 0) == 0) {
        giveUpLease(fd, deletion.lease);
        return true;
    }
    const int error = errno;
    const bool back = renameFree(directoryFd, held, pageFile);
    giveUpLease(fd, deletion.lease);
    if (!back)
        *failure = fileFailure(pageFileChangedAside, pageFile, 0, held);
    else if (!outputsDurable)
        return true;
    else if (inUse)
        *failure = fileFailure(pageFileInUse, pageFile, 0);
    else if (deletion.same)
        *failure = fileFailure(deletionFailed, pageFile, error);
    else
        *failure = fileFailure(pageFileChanged, pageFile, 0);
    return false;
}
