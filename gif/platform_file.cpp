#include "platform_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t newFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

} // namespace

int platformOpenForWriting(const char *path, bool exclusive, bool &created)
{
    // Creating exclusively first is what tells a new file from an old one,
    // so that a caller giving up can remove exactly what it made.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, newFileMode);
    created = fd >= 0;
    if (fd >= 0 || exclusive || errno != EEXIST)
        return fd;
    // O_CREAT still, for a name that went away since, or a link to nothing.
    return open(path, O_WRONLY | O_CREAT, newFileMode);
}

bool platformTruncate(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    return !S_ISREG(info.st_mode) || ftruncate(fd, 0) == 0;
}

void platformRemove(const char *path) { (void)unlink(path); }

void platformSetUntranslated(int) {}
