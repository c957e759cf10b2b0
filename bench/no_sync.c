/* no_sync: preloaded into mad2gif by the bench for the comparison run
 * without the durable deletions. The syncs before each page file's
 * deletion return at once, having done nothing, and the thread that would
 * wait for them is never started, so the page file is deleted right after
 * its Lösche line, as by a converter that does not wait for the disk at
 * all. Everything else the run does is the same. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

/* The converter then deletes in its own thread, at once. */
int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *argument)
{
    (void)thread;
    (void)attr;
    (void)start;
    (void)argument;
    return EAGAIN;
}
