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

// Another program that holds the page file open for writing, or mapped
// writable, may write it yet. A read lease on the descriptor held since the
// open is refused then, and broken by any open for writing after it; where
// the file system or the file's owner allows none, the bytes alone decide.
enum Lease : int8_t { leaseHeld, leaseRefused, noLease };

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

bool deletePageFile(int directoryFd, const char *pageFile, const OpenPageFile &file,
                    const PageFileBytes &bytes, Failure *failure)
{
    char held[nameSize];
    deletionName(held, pageFile);
    const Lease lease = takeLease(file.fd);
    if (lease == leaseRefused) {
        *failure = fileFailure(pageFileInUse, pageFile, 0);
        return false;
    }
    if (!renameFree(directoryFd, pageFile, held)) {
        // Gone from its name: deleted or renamed by another program.
        *failure = errno == ENOENT ? fileFailure(pageFileChanged, pageFile, 0)
                                   : fileFailure(deletionFailed, pageFile, errno);
        giveUpLease(file.fd, lease);
        return false;
    }
    // The bytes decide, whatever the file's times say: a change through a
    // shared mapping moves none, a rewrite may put them back, and a second
    // link moves the change time of an unchanged file.
    const bool same = namesFile(directoryFd, held, file.status) && holdsBytes(file.fd, bytes);
    // Looked at under the run's own name, where no open by the page file's
    // name can reach it any more: an open that got it before has broken the
    // lease by now, and one that comes after the look waits for the removal.
    const bool inUse = leaseBroken(file.fd, lease);
    if (same && !inUse && unlinkat(directoryFd, inDirectory(held), 0) == 0) {
        giveUpLease(file.fd, lease);
        return true;
    }
    const int error = errno;
    const bool back = renameFree(directoryFd, held, pageFile);
    giveUpLease(file.fd, lease);
    if (!back)
        *failure = fileFailure(pageFileChangedAside, pageFile, 0, held);
    else if (inUse)
        *failure = fileFailure(pageFileInUse, pageFile, 0);
    else if (same)
        *failure = fileFailure(deletionFailed, pageFile, error);
    else
        *failure = fileFailure(pageFileChanged, pageFile, 0);
    return false;
}
