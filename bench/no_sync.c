/* no_sync: preloaded into mad2gif by the bench for the comparison run
 * without the durable deletions. The syncs before each page file's
 * deletion return at once, having done nothing, so that the page file goes
 * as soon as its deletion's thread comes to it, as in a converter that
 * does not wait for the disk at all. Everything else the run does is the
 * same, its threads included. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fdatasync(int fd)
{
    (void)fd;
    return 0;
}

int fsync(int fd)
{
    (void)fd;
    return 0;
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    (void)fd;
    (void)offset;
    (void)count;
    (void)flags;
    return 0;
}
