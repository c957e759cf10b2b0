/*
 * fault_shim: preloaded into mad2gif by the batch tests to provoke what
 * cannot be provoked from outside. Environment variables:
 *
 *   MAD2GIF_FAIL_ALLOC=N or N@S  the N-th allocation (of S bytes) returns NULL
 *   MAD2GIF_KILL_ALLOC=N or N@S  the process kills itself (SIGKILL) there
 *   MAD2GIF_KILL_REMOVE=N        the process kills itself at the N-th unlinkat()
 *   MAD2GIF_FAIL_SYNC=N          the N-th fdatasync() or fsync() fails with EIO
 *   MAD2GIF_KILL_SYNC=N          the process kills itself there
 *   MAD2GIF_FAIL_SYNC_OF=PATH[:K] the K-th (first) fdatasync() or fsync() of
 *                                the file at PATH, when the sync comes, fails
 *                                with EIO, whichever thread makes it
 *   MAD2GIF_HOLD_FIRST_SYNC=MS   the first fdatasync() or fsync() waits MS
 *                                milliseconds first, so that the page files
 *                                handed over meanwhile wait for one batch
 *   MAD2GIF_SYNC_COUNT=FILE      the number of fdatasync() and fsync() calls
 *                                is written to FILE when the process exits
 *                                normally
 *   MAD2GIF_KILL_RENAME=N        the process kills itself at the N-th renameat2()
 *   MAD2GIF_REPLACE_AT_REMOVE=PATH  right before the removal of PATH.deleting, a new
 *                                file holding "replaced" is renamed onto
 *                                PATH, as a program that saves it would
 *   MAD2GIF_KEEP_FILE=PATH       the removal of PATH fails with EACCES, made
 *                                relative to a directory's descriptor too:
 *                                PATH is matched against the end of the
 *                                path through the descriptor's directory
 *   MAD2GIF_HOLD_KEPT=1          the failing removal of MAD2GIF_KEEP_FILE
 *                                first holds (MAD2GIF_HOLD_DIR)
 *   MAD2GIF_HOLD_RENAME=N        the N-th renameat2() holds before it is made
 *   MAD2GIF_HOLD_DIR=DIR         where a hold (the first only) tells the
 *                                test: it creates
 *                                DIR/held, then waits until something is
 *                                written to the FIFO DIR/release, which the
 *                                test has made; so that a change lands at
 *                                that point of the run however slow it is
 *   MAD2GIF_FAIL_CLOSE=N         the N-th close() of a regular file above 2
 *                                opened for writing (an output) closes it,
 *                                then fails with EIO, as a file system that
 *                                reports a write error at the close does
 *   MAD2GIF_FAILED_FILE=FILE     the inode number of the file whose close or
 *                                sync the shim failed, and its name in its
 *                                directory (none while it has none), are
 *                                written to FILE as "INODE NAME"
 *   MAD2GIF_PLANT_AT=PATH        right after the removal of PATH, or a renameat2()
 *                                from PATH, something is put at PATH: a symbolic link to the path in
 *                                MAD2GIF_PLANT_LINK when that is set, else
 *                                a file holding "planted"
 *   MAD2GIF_ALLOC_COUNT=FILE     the number of allocations is written to FILE
 *                                when the process exits normally
 *   MAD2GIF_LARGE_ALLOCS=FILE    so is the number of those of 64 KiB or more
 *   MAD2GIF_SHORT_WRITES=N       a write() of more than N bytes to a
 *                                descriptor above 2 is given N bytes only
 *   MAD2GIF_SHORT_READS=N        a read() or pread() of more than N bytes
 *                                from a descriptor above 2 is asked for N
 *                                only
 *   MAD2GIF_FAIL_READS=1         every read() or pread() of 64 KiB or more
 *                                from a descriptor above 2 fails with EIO
 *   MAD2GIF_FAIL_READ_OF=PATH:AT a pread() of the file at PATH from offset AT
 *                                fails with EIO, whichever thread makes it
 *   MAD2GIF_REWRITE_AT_SYNC=PATH the first fdatasync() or fsync() first
 *                                writes the byte 0xFF over the first byte of
 *                                PATH, as another program might
 *   MAD2GIF_NO_ICONV=1           iconv_open() fails (EMFILE), as where the C
 *                                library cannot load its conversions under
 *                                a low limit of descriptors or memory
 *   MAD2GIF_NO_NOREPLACE=1       renameat2() refuses RENAME_NOREPLACE (EINVAL),
 *                                as a file system without it does
 *   MAD2GIF_NO_TMPFILE=1         openat() refuses O_TMPFILE (EOPNOTSUPP), as
 *                                a file system without unnamed files does
 *   MAD2GIF_PEAK_RSS=FILE        so is the peak resident set size (VmHWM)
 *   MAD2GIF_SHIM_PROGRAM=NAME    the shim acts only in the program NAME and
 *                                stays passive in any other process that
 *                                the preload reaches (a wrapper such as
 *                                valgrind's launcher)
 *
 * Allocations are the calls of malloc, calloc and realloc made once the shim
 * is set up, counted from 1, including those made inside the C library, in
 * the process's main thread and in the threads that encode pages (those the
 * converter names "mad2gif-encode", once they have their name): the thread
 * that syncs a page file's outputs allocates nothing of the program's own,
 * and the sanitizer runtime that sets such a thread up cannot bear a failed
 * allocation. With several encoding threads the order of their allocations
 * is the order in which they happen to come. The program itself is not
 * changed in any way for this.
 *
 * Removes, syncs, renames and closes are counted for the whole process,
 * whichever thread makes them (strace counts a call's occurrences per
 * thread). A PATH is relative to the run's directory ("paper/news3.mad"); a
 * call made relative to a directory's descriptor ("news3.mad" in paper/)
 * names it when the PATH ends in "/" and its name.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <iconv.h>
#include <pthread.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

static void *(*realMalloc)(size_t);
static void *(*realCalloc)(size_t, size_t);
static void *(*realRealloc)(void *, size_t);
static void (*realFree)(void *);
static int (*realUnlinkat)(int, const char *, int);
static int (*realFdatasync)(int);
static int (*realFsync)(int);
static ssize_t (*realWrite)(int, const void *, size_t);
static ssize_t (*realRead)(int, void *, size_t);
static ssize_t (*realPread)(int, void *, size_t, off_t);
static int (*realOpenat)(int, const char *, int, ...);
static int (*realRenameat2)(int, const char *, int, const char *, unsigned int);
static iconv_t (*realIconvOpen)(const char *, const char *);
static int (*realClose)(int);

/* dlsym may allocate while the real functions are being looked up; those
   few requests are served from here and never freed. */
static _Alignas(16) char bootArena[4096];
static size_t bootUsed;
static int resolving;

struct Selector {
    unsigned long nth;  /* 0: never */
    size_t size;        /* 0: any size */
    unsigned long seen;
};

static struct Selector failAlloc, killAlloc;
static unsigned long killRemove, removes;
static unsigned long failSync, killSync, syncs, holdFirstSync;
static unsigned long allocations, largeAllocations;
static size_t shortWrites, shortReads;
static int noTmpfile, failReads, noIconv, noNoreplace;
static unsigned long killRename, renames, holdRename;
static unsigned long failClose, writableCloses;
static int holdKept;
static const char *holdDirectory;
static const char *failedFile;
static const char *replaceAtRemove;
static const char *rewriteAtSync;
static char failSyncOf[256], failReadOf[256];
static off_t failReadAt;
static unsigned long failSyncOfNth = 1, syncsOf;
static const char *largeCountFile;
static const char *keepFile;
static const char *plantAt;
static const char *plantLink;
static const char *countFile;
static const char *syncCountFile;
static const char *peakFile;
static int configured;

static void parseSelector(const char *name, struct Selector *selector)
{
    const char *text = getenv(name);
    if (text == NULL)
        return;
    char *end;
    selector->nth = strtoul(text, &end, 10);
    if (*end == '@')
        selector->size = strtoul(end + 1, NULL, 10);
}

static unsigned long number(const char *name)
{
    const char *text = getenv(name);
    return text ? strtoul(text, NULL, 10) : 0;
}

/* The how-manieth call this is of those counted by *counter. */
static unsigned long counted(unsigned long *counter)
{
    return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

static void resolve(void)
{
    resolving = 1;
    realMalloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
    realCalloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    realRealloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    realFree = (void (*)(void *))dlsym(RTLD_NEXT, "free");
    realUnlinkat = (int (*)(int, const char *, int))dlsym(RTLD_NEXT, "unlinkat");
    realFdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    realFsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    realWrite = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    realRead = (ssize_t (*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    realPread = (ssize_t (*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    realOpenat = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
    realIconvOpen = (iconv_t(*)(const char *, const char *))dlsym(RTLD_NEXT, "iconv_open");
    realRenameat2 = (int (*)(int, const char *, int, const char *, unsigned int))dlsym(
        RTLD_NEXT, "renameat2");
    realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
    resolving = 0;
}

/* Run as a constructor: the first allocations may come before the C
   library has set up the environment (the sanitizer runtime allocates that
   early). Allocations before it are neither counted nor failed. */
__attribute__((constructor)) static void configure(void)
{
    const char *program = getenv("MAD2GIF_SHIM_PROGRAM");
    if (program != NULL && strcmp(program, program_invocation_short_name) != 0)
        return;
    parseSelector("MAD2GIF_FAIL_ALLOC", &failAlloc);
    parseSelector("MAD2GIF_KILL_ALLOC", &killAlloc);
    killRemove = number("MAD2GIF_KILL_REMOVE");
    failSync = number("MAD2GIF_FAIL_SYNC");
    killSync = number("MAD2GIF_KILL_SYNC");
    holdFirstSync = number("MAD2GIF_HOLD_FIRST_SYNC");
    keepFile = getenv("MAD2GIF_KEEP_FILE");
    plantAt = getenv("MAD2GIF_PLANT_AT");
    plantLink = getenv("MAD2GIF_PLANT_LINK");
    countFile = getenv("MAD2GIF_ALLOC_COUNT");
    syncCountFile = getenv("MAD2GIF_SYNC_COUNT");
    peakFile = getenv("MAD2GIF_PEAK_RSS");
    largeCountFile = getenv("MAD2GIF_LARGE_ALLOCS");
    shortWrites = number("MAD2GIF_SHORT_WRITES");
    shortReads = number("MAD2GIF_SHORT_READS");
    noTmpfile = number("MAD2GIF_NO_TMPFILE") != 0;
    noIconv = number("MAD2GIF_NO_ICONV") != 0;
    noNoreplace = number("MAD2GIF_NO_NOREPLACE") != 0;
    failReads = number("MAD2GIF_FAIL_READS") != 0;
    rewriteAtSync = getenv("MAD2GIF_REWRITE_AT_SYNC");
    const char *readOf = getenv("MAD2GIF_FAIL_READ_OF");
    if (readOf != NULL) {
        snprintf(failReadOf, sizeof failReadOf, "%s", readOf);
        char *at = strchr(failReadOf, ':');
        if (at != NULL) {
            *at = '\0';
            failReadAt = (off_t)strtoll(at + 1, NULL, 10);
        }
    }
    const char *syncOf = getenv("MAD2GIF_FAIL_SYNC_OF");
    if (syncOf != NULL) {
        snprintf(failSyncOf, sizeof failSyncOf, "%s", syncOf);
        char *nth = strchr(failSyncOf, ':');
        if (nth != NULL) {
            *nth = '\0';
            failSyncOfNth = strtoul(nth + 1, NULL, 10);
        }
    }
    killRename = number("MAD2GIF_KILL_RENAME");
    replaceAtRemove = getenv("MAD2GIF_REPLACE_AT_REMOVE");
    holdKept = number("MAD2GIF_HOLD_KEPT") != 0;
    holdRename = number("MAD2GIF_HOLD_RENAME");
    holdDirectory = getenv("MAD2GIF_HOLD_DIR");
    failClose = number("MAD2GIF_FAIL_CLOSE");
    failedFile = getenv("MAD2GIF_FAILED_FILE");
    configured = 1;
}

static int selected(struct Selector *selector, size_t size)
{
    if (selector->nth == 0 || (selector->size != 0 && selector->size != size))
        return 0;
    return ++selector->seen == selector->nth;
}

/* Counts one allocation of size bytes: -1 when the process is to be
   killed there, 1 when it is to fail. */
static int counts(size_t size)
{
    ++allocations;
    if (size >= 65536)
        ++largeAllocations;
    if (selected(&killAlloc, size))
        return -1;
    return selected(&failAlloc, size);
}

/* Whether this thread's allocations are counted. */
static int countedThread(void)
{
    if (gettid() == getpid())
        return 1;
    char name[16] = "";
    (void)prctl(PR_GET_NAME, name, 0, 0, 0);
    return strcmp(name, "mad2gif-encode") == 0;
}

/* The counted threads share the counters. */
static pthread_mutex_t counting = PTHREAD_MUTEX_INITIALIZER;

/* Counts one allocation of size bytes; 1 when it is to fail. */
static int allocationFails(size_t size)
{
    if (!configured || !countedThread())
        return 0;
    pthread_mutex_lock(&counting);
    const int fails = counts(size);
    pthread_mutex_unlock(&counting);
    if (fails < 0)
        raise(SIGKILL);
    if (fails == 0)
        return 0;
    /* As a real allocator's failure: the C library relies on it. */
    errno = ENOMEM;
    return 1;
}
static void *bootAllocate(size_t size)
{
    size = (size + 15) & ~(size_t)15;
    if (bootUsed + size > sizeof bootArena)
        return NULL;
    void *block = bootArena + bootUsed;
    bootUsed += size;
    return block;
}

static int inBootArena(const void *p)
{
    return (const char *)p >= bootArena && (const char *)p < bootArena + sizeof bootArena;
}

void *malloc(size_t size)
{
    if (resolving)
        return bootAllocate(size);
    if (realMalloc == NULL)
        resolve();
    return allocationFails(size) ? NULL : realMalloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (resolving)
        return bootAllocate(count * size); /* the arena starts zeroed */
    if (realCalloc == NULL)
        resolve();
    return allocationFails(count * size) ? NULL : realCalloc(count, size);
}

void *realloc(void *p, size_t size)
{
    if (realRealloc == NULL)
        resolve();
    return allocationFails(size) ? NULL : realRealloc(p, size);
}

void free(void *p)
{
    if (p == NULL || inBootArena(p))
        return;
    if (realFree == NULL)
        resolve();
    realFree(p);
}

/* Whether path, as a call gives it, names wanted: the same path, or the
   last part of it. */
static int names(const char *path, const char *wanted)
{
    if (wanted == NULL)
        return 0;
    const size_t length = strlen(path), full = strlen(wanted);
    return strcmp(path, wanted) == 0 ||
           (full > length && wanted[full - length - 1] == '/' &&
            strcmp(wanted + full - length, path) == 0);
}

static void writeReport(const char *path, const char *text)
{
    FILE *out = fopen(path, "w");
    if (out != NULL) {
        fputs(text, out);
        fclose(out);
    }
}

/* Holds the calling thread until the test lets it go, once a run: DIR/held
   says that the run is there, and the open of the FIFO DIR/release waits
   for the test to open it for writing. */
static void hold(void)
{
    static int held;
    if (holdDirectory == NULL || __atomic_exchange_n(&held, 1, __ATOMIC_SEQ_CST))
        return;
    const int saved = errno;
    char path[4096];
    snprintf(path, sizeof path, "%s/held", holdDirectory);
    writeReport(path, "held\n");
    snprintf(path, sizeof path, "%s/release", holdDirectory);
    const int fd = open(path, O_RDONLY);
    if (fd >= 0) {
        char byte;
        while (realRead(fd, &byte, 1) < 0 && errno == EINTR) {
        }
        (void)realClose(fd);
    }
    errno = saved;
}

/* Whether path, relative to directory, names MAD2GIF_KEEP_FILE: the path
   through the directory's descriptor ends with it, wherever the directory
   has been moved to. */
static int isKeptFile(int directory, const char *path)
{
    if (keepFile == NULL)
        return 0;
    if (directory == AT_FDCWD || path[0] == '/')
        return strcmp(path, keepFile) == 0;
    const int saved = errno;
    char link[64], full[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    const ssize_t n = readlink(link, full, sizeof full - 1);
    errno = saved;
    if (n < 0)
        return 0;
    snprintf(full + n, sizeof full - (size_t)n, "/%s", path);
    const size_t length = strlen(full), kept = strlen(keepFile);
    return length > kept && full[length - kept - 1] == '/' &&
           strcmp(full + length - kept, keepFile) == 0;
}

/* Whether this removal is to fail, as one of the kept file does. */
static int removalRefused(int directory, const char *path)
{
    if (!isKeptFile(directory, path))
        return 0;
    if (holdKept)
        hold();
    errno = EACCES;
    return 1;
}

/* Tells the test which file the shim failed a call on: an unnamed file
   that was given a name later is known by that name only in its
   directory, not through its descriptor. */
static void reportFailedFile(int fd)
{
    struct stat status;
    if (failedFile == NULL || fstat(fd, &status) != 0)
        return;
    const int saved = errno;
    char link[64], path[4096], text[4096 + 32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    char *slash = n > 0 ? memrchr(path, '/', (size_t)n) : NULL;
    DIR *directory = NULL;
    if (slash != NULL) {
        *slash = '\0';
        directory = opendir(slash == path ? "/" : path);
    }
    const char *name = "";
    const struct dirent *entry;
    while (directory != NULL && (entry = readdir(directory)) != NULL)
        if (entry->d_ino == status.st_ino) {
            name = entry->d_name;
            break;
        }
    snprintf(text, sizeof text, "%lu %s\n", (unsigned long)status.st_ino, name);
    if (directory != NULL)
        (void)closedir(directory);
    writeReport(failedFile, text);
    errno = saved;
}

/* Puts something at the planting path when path names it. */
static void plant(const char *path)
{
    if (!names(path, plantAt))
        return;
    const int saved = errno;
    if (plantLink != NULL) {
        (void)symlink(plantLink, plantAt);
    } else {
        const int fd = open(plantAt, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            (void)realWrite(fd, "planted", 7);
            (void)close(fd);
        }
    }
    errno = saved;
}

/* What the shim does at a removal of path, before it: -1 with errno when
   the removal is to fail. */
static int beforeRemoval(int directory, const char *path)
{
    if (killRemove != 0 && counted(&removes) == killRemove)
        raise(SIGKILL);
    if (replaceAtRemove != NULL) {
        char held[4096];
        snprintf(held, sizeof held, "%s.deleting", replaceAtRemove);
        if (names(path, held)) {
            char fresh[4096];
            snprintf(fresh, sizeof fresh, "%s.fresh", replaceAtRemove);
            const int fd = open(fresh, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)realWrite(fd, "replaced", 8);
                (void)close(fd);
                (void)rename(fresh, replaceAtRemove);
            }
        }
    }
    if (removalRefused(directory, path))
        return -1;
    return 0;
}

int unlinkat(int directory, const char *path, int flags)
{
    if (realUnlinkat == NULL)
        resolve();
    if (beforeRemoval(directory, path) != 0)
        return -1;
    const int result = realUnlinkat(directory, path, flags);
    plant(path);
    return result;
}

/* Whether this sync is to fail; it may be the process's last. */
static int syncFails(void)
{
    if (failSync == 0 && killSync == 0 && syncCountFile == NULL && rewriteAtSync == NULL &&
        holdFirstSync == 0)
        return 0;
    const unsigned long nth = counted(&syncs);
    if (nth == 1 && holdFirstSync != 0)
        (void)usleep((useconds_t)(holdFirstSync * 1000));
    if (nth == 1 && rewriteAtSync != NULL) {
        const int fd = open(rewriteAtSync, O_WRONLY);
        if (fd >= 0) {
            (void)pwrite(fd, "\xff", 1, 0);
            (void)close(fd);
        }
    }
    if (nth == killSync)
        raise(SIGKILL);
    return nth == failSync;
}

/* Whether fd is open on the file at path. */
static int isFileAt(int fd, const char *path)
{
    const int saved = errno;
    struct stat open, named;
    const int same = fstat(fd, &open) == 0 && stat(path, &named) == 0 &&
                     open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    errno = saved;
    return same;
}

/* Whether this sync of fd is the one of the chosen file to fail. */
static int syncOfFails(int fd)
{
    if (failSyncOf[0] == '\0' || !isFileAt(fd, failSyncOf))
        return 0;
    return counted(&syncsOf) == failSyncOfNth;
}

/* fdatasync and fsync alike: *real is the C library's call. */
static int interposedSync(int (**real)(int), int fd)
{
    if (*real == NULL)
        resolve();
    if (syncFails() | syncOfFails(fd)) {
        reportFailedFile(fd);
        errno = EIO;
        return -1;
    }
    return (*real)(fd);
}

int fdatasync(int fd) { return interposedSync(&realFdatasync, fd); }

int fsync(int fd) { return interposedSync(&realFsync, fd); }

ssize_t write(int fd, const void *data, size_t size)
{
    if (realWrite == NULL)
        resolve();
    if (shortWrites != 0 && fd > 2 && size > shortWrites)
        size = shortWrites;
    return realWrite(fd, data, size);
}

ssize_t read(int fd, void *data, size_t size)
{
    if (realRead == NULL)
        resolve();
    if (failReads && fd > 2 && size >= 65536) {
        errno = EIO;
        return -1;
    }
    if (shortReads != 0 && fd > 2 && size > shortReads)
        size = shortReads;
    return realRead(fd, data, size);
}

ssize_t pread(int fd, void *data, size_t size, off_t offset)
{
    if (realPread == NULL)
        resolve();
    if ((failReads && fd > 2 && size >= 65536) ||
        (failReadOf[0] != '\0' && offset == failReadAt && isFileAt(fd, failReadOf))) {
        errno = EIO;
        return -1;
    }
    if (shortReads != 0 && fd > 2 && size > shortReads)
        size = shortReads;
    return realPread(fd, data, size, offset);
}

int openat(int directory, const char *path, int flags, ...)
{
    if (realOpenat == NULL)
        resolve();
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return realOpenat(directory, path, flags, mode);
}

iconv_t iconv_open(const char *to, const char *from)
{
    if (realIconvOpen == NULL)
        resolve();
    if (noIconv) {
        errno = EMFILE;
        return (iconv_t)-1;
    }
    return realIconvOpen(to, from);
}

int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to,
              unsigned int flags)
{
    if (realRenameat2 == NULL)
        resolve();
    const unsigned long nth = killRename != 0 || holdRename != 0 ? counted(&renames) : 0;
    if (nth != 0 && nth == killRename)
        raise(SIGKILL);
    if (nth != 0 && nth == holdRename)
        hold();
    if (noNoreplace && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    const int result = realRenameat2(fromDirectory, from, toDirectory, to, flags);
    if (result == 0)
        plant(from);
    return result;
}

/* Whether fd is a regular file opened for writing, as an output is. */
static int writableFile(int fd)
{
    const int saved = errno;
    struct stat status;
    const int flags = fcntl(fd, F_GETFL);
    const int writable = fd > 2 && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
                         fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    errno = saved;
    return writable;
}

int close(int fd)
{
    if (realClose == NULL)
        resolve();
    if (failClose == 0 || !writableFile(fd) || counted(&writableCloses) != failClose)
        return realClose(fd);
    /* The descriptor is gone all the same, as after a real failed close. */
    reportFailedFile(fd);
    (void)realClose(fd);
    errno = EIO;
    return -1;
}

__attribute__((destructor)) static void report(void)
{
    char text[256];
    if (countFile != NULL) {
        snprintf(text, sizeof text, "%lu\n", allocations); /* before fopen adds its own */
        writeReport(countFile, text);
    }
    if (largeCountFile != NULL) {
        snprintf(text, sizeof text, "%lu\n", largeAllocations);
        writeReport(largeCountFile, text);
    }
    if (syncCountFile != NULL) {
        snprintf(text, sizeof text, "%lu\n", syncs);
        writeReport(syncCountFile, text);
    }
    if (peakFile != NULL) {
        /* The kernel's high-water mark of this program alone, in kB: the
           parent's rusage would include the parent's memory from before exec. */
        FILE *status = fopen("/proc/self/status", "r");
        while (status != NULL && fgets(text, sizeof text, status) != NULL)
            if (strncmp(text, "VmHWM:", 6) == 0) {
                writeReport(peakFile, text + 6);
                break;
            }
        if (status != NULL)
            fclose(status);
    }
}
