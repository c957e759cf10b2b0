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

// What went wrong in a stage of a deletion, for the driver to report.
struct Failure {
    const char *what; // nullptr: nothing
    const char *name;
    int error;
};

// A page file's deletion goes in two stages, each in a thread of its own,
// so that a slow unlink (a large file on a busy disk) does not hold up the
// next page file's syncs: first its outputs and their directory are synced,
// then the page file is compared with what was read, and deleted.
struct Syncing {
    DurableOutputs outputs;
    int directory;
    const char *directoryName;
    char pageFile[outputNameSize];
    OpenPageFile opened;
    Failure failure;
    Failure removalBefore; // of the page file deleted before
};

struct Removal {
    char pageFile[outputNameSize];
    OpenPageFile opened;
    Failure failure;
};

// A stage's thread. The syncing thread starts the removal, so that a page
// file goes as soon as its outputs are on the disk, and the driver touches
// the removal only once it has joined the syncing thread.
struct Stage {
    pthread_t thread;
    bool running;
};

Syncing syncing;
Removal removal;
Stage syncStage;
Stage removalStage;
bool syncsHandedOver; // and not yet awaited
bool exitWaits;

void copyName(char *to, const char *name)
{
    std::strncpy(to, name, outputNameSize - 1);
    to[outputNameSize - 1] = '\0';
}

void fail(Failure &failure, const char *what, const char *name)
{
    failure = Failure{what, name, errno};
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

void *runRemoval(void *)
{
    Removal &job = removal;
    struct stat now;
    if (fstat(job.opened.fd, &now) != 0 || !unchanged(job.opened.status, now) ||
        !nameHoldsFileRead(job.pageFile, job.opened.status)) {
        errno = 0;
        fail(job.failure, pageFileChanged, job.pageFile);
    } else if (std::remove(job.pageFile) != 0) {
        fail(job.failure, deletionFailed, job.pageFile);
    }
    (void)close(job.opened.fd);
    return nullptr;
}

void joinStage(Stage &stage)
{
    if (stage.running)
        (void)pthread_join(stage.thread, nullptr);
    stage.running = false;
}

void joinStages()
{
    joinStage(syncStage);
    joinStage(removalStage);
}

void startStage(Stage &stage, void *(*work)(void *))
{
    // Any exit, a failure's as well, first lets the stages under way
    // finish: a page file goes exactly when its outputs are on the disk,
    // and no thread outlives the process's cleanup.
    if (!exitWaits)
        exitWaits = std::atexit(joinStages) == 0;
    // Without a thread, or without the exit's wait, the stage is done here
    // and now; only the time it takes is lost.
    stage.running = exitWaits && pthread_create(&stage.thread, nullptr, work, nullptr) == 0;
    if (!stage.running)
        (void)work(nullptr);
}

void *runSyncs(void *)
{
    Syncing &job = syncing;
    for (int16_t i = 0; i < job.outputs.count && job.failure.what == nullptr; ++i)
        if (fdatasync(job.outputs.descriptors[i]) != 0)
            fail(job.failure, fileNotDurable, job.outputs.names[i]);
    // The names of new files are entries of the directory, synced apart
    // from the files' own data.
    if (job.failure.what == nullptr && fsync(job.directory) != 0)
        fail(job.failure, directoryNotDurable, job.directoryName);
    (void)close(job.directory);
    for (int16_t i = 0; i < job.outputs.count; ++i)
        (void)close(job.outputs.descriptors[i]);
    // One removal at a time, in page file order; after a failed one the run
    // is ending, and the page file stays.
    joinStage(removalStage);
    job.removalBefore = removal.failure;
    if (job.failure.what != nullptr || job.removalBefore.what != nullptr) {
        (void)close(job.opened.fd);
        return nullptr;
    }
    std::memcpy(removal.pageFile, job.pageFile, sizeof removal.pageFile);
    removal.opened = job.opened;
    removal.failure = Failure{};
    startStage(removalStage, runRemoval);
    return nullptr;
}

void reportIfFailed(const Failure &failure)
{
    if (failure.what != nullptr)
        failOnFile(failure.what, failure.name, failure.error);
}

// Waits for the syncs handed over last, if any; the page file deleted
// before them, as the older, is reported first.
void awaitSyncs()
{
    joinStage(syncStage);
    if (!syncsHandedOver)
        return;
    syncsHandedOver = false;
    reportIfFailed(syncing.removalBefore);
    reportIfFailed(syncing.failure);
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
    awaitSyncs();
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failOnFile(directoryNotDurable, directory, errno);
    syncing.outputs = outputs;
    syncing.directory = fd;
    syncing.directoryName = directory;
    syncing.failure = Failure{};
    outputs.count = 0;
}

void handOverDeletion(const char *name, const OpenPageFile &file)
{
    copyName(syncing.pageFile, name);
    syncing.opened = file;
    syncsHandedOver = true;
    startStage(syncStage, runSyncs);
}

void awaitDeletion()
{
    awaitSyncs();
    joinStage(removalStage);
    reportIfFailed(removal.failure);
}
