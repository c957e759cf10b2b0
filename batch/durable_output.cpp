#include "durable_output.h"

#include "file_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// A page file's deletion, and what went wrong with it for the driver to
// report.
struct Deletion {
    DurableOutputs outputs;
    int directory;
    const char *directoryName;
    char pageFile[outputNameSize];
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
        (void)std::remove(job.pageFile);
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
    // A descriptor of its own: the writer closes its one in gifClose.
    const int kept = dup(fd);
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
    const int fd = open(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        failOnFile(directoryNotDurable, directory, errno);
    deletion.outputs = outputs;
    deletion.directory = fd;
    deletion.directoryName = directory;
    deletion.failure = nullptr;
    outputs.count = 0;
}

void handOverDeletion(const char *pageFile)
{
    copyName(deletion.pageFile, pageFile);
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
