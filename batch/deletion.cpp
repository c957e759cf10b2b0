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
    return renameat2(directoryFd, inDirectory(from), directoryFd, inDirectory(to),
                     RENAME_NOREPLACE) == 0;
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
    if (!renameFree(directoryFd, pageFile, held)) {
        // Gone from its name: deleted or renamed by another program.
        *failure = errno == ENOENT ? fileFailure(pageFileChanged, pageFile, 0)
                                   : fileFailure(deletionFailed, pageFile, errno);
        return false;
    }
    // The bytes decide, whatever the file's times say: a change through a
    // shared mapping moves none, a rewrite may put them back, and a second
    // link moves the change time of an unchanged file.
    struct stat named;
    const bool same = fstatat(directoryFd, inDirectory(held), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      named.st_dev == file.status.st_dev && named.st_ino == file.status.st_ino &&
                      holdsBytes(file.fd, bytes);
    if (same && unlinkat(directoryFd, inDirectory(held), 0) == 0)
        return true;
    const int error = errno;
    const bool back = renameFree(directoryFd, held, pageFile);
    if (same)
        *failure = fileFailure(deletionFailed, pageFile, error);
    else if (back)
        *failure = fileFailure(pageFileChanged, pageFile, 0);
    else
        *failure = fileFailure(pageFileChangedAside, pageFile, 0, held);
    return false;
}
