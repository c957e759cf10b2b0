#include "durable_output.h"

#include "file_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A page file's deletion, and what went wrong with it for the driver to
// report.
struct Deletion {
    DurableOutputs outputs;
    int directory;
    const char *directoryName;
    char pageFile[outputNameSize];
    OpenPageFile opened;
    const char *failure; // nullptr: all on the disk, the page file deleted
    const char *failedName;
    int error;
};

// The one deletion handed over and not yet awaited. The driver touches it
// only while no thread works on it.
Deletion deletion;
bool handedOver;
pthread_t worker;
bool workerRunning;
bool exitWaits;

void copyName(char *to, const char *name)
{
    std::strncpy(to, name, outputNameSize - 1);
    to[outputNameSize - 1] = '\0';
}

void fail(Deletion &job, const char *what, const char *name)
{
    job.failure = what;
    job.failedName = name;
    job.error = errno;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file, with the same size and times: a rewrite, even one that
// keeps the size, changes the modification and change times; a rename over
// the name changes the inode. Removing another link to the file (the run's
// own deletion of a page file that is a hard link of this one, say) moves
// the change time too, but only with a lower link count and nothing else.
bool unchanged(const struct stat &read, const struct stat &now)
{
    const bool linkRemoved = now.st_nlink < read.st_nlink;
    return read.st_dev == now.st_dev && read.st_ino == now.st_ino && read.st_size == now.st_size &&
           sameTime(read.st_mtim, now.st_mtim) &&
           (sameTime(read.st_ctim, now.st_ctim) || linkRemoved);
}

// The name still leads to the file read. A link to the page file is what
// the deletion removes, so it is its target that must be unchanged.
bool nameHoldsFileRead(const char *name, const struct stat &read)
{
    struct stat named;
    if (lstat(name, &named) != 0)
        return false;
    if (S_ISLNK(named.st_mode) && stat(name, &named) != 0)
        return false;
    return unchanged(read, named);
}

void deletePageFile(Deletion &job)
{
    struct stat now;
    if (fstat(job.opened.fd, &now) != 0 || !unchanged(job.opened.status, now) ||
        !nameHoldsFileRead(job.pageFile, job.opened.status)) {
        errno = 0;
        fail(job, pageFileChanged, job.pageFile);
        return;
    }
    if (std::remove(job.pageFile) != 0)
        fail(job, deletionFailed, job.pageFile);
}

void runDeletion(Deletion &job)
{
    for (int16_t i = 0; i < job.outputs.count && job.failure == nullptr; ++i)
        if (fdatasync(job.outputs.descriptors[i]) != 0)
            fail(job, fileNotDurable, job.outputs.names[i]);
    // The names of new files are entries of the directory, synced apart
    // from the files' own data.
    if (job.failure == nullptr && fsync(job.directory) != 0)
        fail(job, directoryNotDurable, job.directoryName);
    if (job.failure == nullptr)
        deletePageFile(job);
    (void)close(job.opened.fd);
    (void)close(job.directory);
    for (int16_t i = 0; i < job.outputs.count; ++i)
        (void)close(job.outputs.descriptors[i]);
}

void *deletionThread(void *)
{
    runDeletion(deletion);
    return nullptr;
}

void joinWorker()
{
    if (workerRunning)
        (void)pthread_join(worker, nullptr);
    workerRunning = false;
}

} // namespace

bool keepOutput(DurableOutputs &outputs, int fd, const char *name)
{
    if (outputs.count == pagesPerFile) {
        errno = EMFILE;
        return false;
    }
    // A descriptor of its own: the writer closes its one in gifClose. Not
    // below 3, so that it never stands in for a closed standard stream.
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        return false;
    outputs.descriptors[outputs.count] = kept;
    copyName(outputs.names[outputs.count], name);
    ++outputs.count;
    return true;
}

void startWriteBack(const DurableOutputs &outputs)
{
    // Only a head start: whatever goes wrong here is reported by the
    // fdatasync that waits for the same pages.
    if (outputs.count > 0)
        (void)sync_file_range(outputs.descriptors[outputs.count - 1], 0, 0, SYNC_FILE_RANGE_WRITE);
}

void prepareDeletion(DurableOutputs &outputs, const char *directory)
{
    awaitDeletion();
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failOnFile(directoryNotDurable, directory, errno);
    deletion.outputs = outputs;
    deletion.directory = fd;
    deletion.directoryName = directory;
    deletion.failure = nullptr;
    outputs.count = 0;
}

void handOverDeletion(const char *name, const OpenPageFile &file)
{
    copyName(deletion.pageFile, name);
    deletion.opened = file;
    handedOver = true;
    // Any exit, a failure of the next page file's as well, first lets the
    // deletion finish: its page file goes exactly when its outputs are on
    // the disk, and no thread outlives the process's cleanup.
    if (!exitWaits)
        exitWaits = std::atexit(joinWorker) == 0;
    // Without a thread, or without the exit's wait, the deletion is done
    // here and now; only the time it takes is lost.
    workerRunning = exitWaits && pthread_create(&worker, nullptr, deletionThread, nullptr) == 0;
    if (!workerRunning)
        runDeletion(deletion);
}

void awaitDeletion()
{
    joinWorker();
    if (!handedOver)
        return;
    handedOver = false;
    if (deletion.failure != nullptr)
        failOnFile(deletion.failure, deletion.failedName, deletion.error);
}
