#include "deletion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void copyName(char *to, const char *name)
{
    std::snprintf(to, outputNameSize, "%s", name);
}

void fail(DeletionJob &job, Text what, const char *name)
{
    job.failed = true;
    job.failure = fileFailure(what, name, errno);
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

// The name still holds the file read; page files are never links.
bool nameHoldsFileRead(const char *name, const struct stat &read)
{
    struct stat named;
    return lstat(name, &named) == 0 && unchanged(read, named);
}

void *runRemoval(void *argument)
{
    DeletionJob &job = static_cast<Deletion *>(argument)->removing;
    struct stat now;
    if (fstat(job.opened.fd, &now) != 0 || !unchanged(job.opened.status, now) ||
        !nameHoldsFileRead(job.pageFile, job.opened.status)) {
        errno = 0;
        fail(job, pageFileChanged, job.pageFile);
    } else if (std::remove(job.pageFile) != 0) {
        fail(job, deletionFailed, job.pageFile);
    }
    (void)close(job.opened.fd);
    return nullptr;
}

void joinStage(DeletionStage &stage)
{
    if (stage.running)
        (void)pthread_join(stage.thread, nullptr);
    stage.running = false;
}

// Without a thread the stage is done here and now; only the time it takes
// is lost.
void startStage(DeletionStage &stage, void *(*work)(void *), Deletion &deletion)
{
    stage.running = pthread_create(&stage.thread, nullptr, work, &deletion) == 0;
    if (!stage.running)
        (void)work(&deletion);
}

void *runSyncs(void *argument)
{
    Deletion &deletion = *static_cast<Deletion *>(argument);
    DeletionJob &job = deletion.syncing;
    const DurableOutputs &outputs = job.outputs;
    for (int16_t i = 0; i < outputs.count && !job.failed; ++i)
        if (fdatasync(outputs.descriptors[i]) != 0)
            fail(job, fileNotDurable, outputs.names[i]);
    // The names of new files are entries of the directory, synced apart
    // from the files' own data.
    if (!job.failed && fsync(deletion.directoryFd) != 0)
        fail(job, directoryNotDurable, deletion.directoryName);
    for (int16_t i = 0; i < outputs.count; ++i)
        (void)close(outputs.descriptors[i]);
    // One removal at a time, in page file order; after a failed one the run
    // is ending, and the page file stays.
    joinStage(deletion.removalStage);
    deletion.removalBefore = deletion.removing.failed;
    deletion.removalFailure = deletion.removing.failure;
    if (job.failed || deletion.removalBefore) {
        (void)close(job.opened.fd);
        return nullptr;
    }
    deletion.removing = job;
    startStage(deletion.removalStage, runRemoval, deletion);
    return nullptr;
}

} // namespace

void keepOutput(DurableOutputs &outputs, int fd, const char *name)
{
    outputs.descriptors[outputs.count] = fd;
    copyName(outputs.names[outputs.count], name);
    ++outputs.count;
}

void startDeletion(Deletion &deletion, int directoryFd, const char *directoryName)
{
    deletion.directoryFd = directoryFd;
    deletion.directoryName = directoryName;
}

bool prepareDeletion(Deletion &deletion, Failure *failure)
{
    joinStage(deletion.syncStage);
    if (!deletion.syncsHandedOver)
        return true;
    deletion.syncsHandedOver = false;
    // The page file deleted before them, as the older, is reported first.
    if (deletion.removalBefore) {
        *failure = deletion.removalFailure;
        return false;
    }
    if (deletion.syncing.failed) {
        *failure = deletion.syncing.failure;
        return false;
    }
    return true;
}

void handOverDeletion(Deletion &deletion, const char *name, const OpenPageFile &file,
                      DurableOutputs &outputs)
{
    DeletionJob &job = deletion.syncing;
    job = DeletionJob{};
    job.outputs = outputs;
    copyName(job.pageFile, name);
    job.opened = file;
    outputs.count = 0;
    deletion.syncsHandedOver = true;
    startStage(deletion.syncStage, runSyncs, deletion);
}

bool awaitDeletion(Deletion &deletion, Failure *failure)
{
    if (!prepareDeletion(deletion, failure))
        return false;
    joinStage(deletion.removalStage);
    if (deletion.removing.failed) {
        *failure = deletion.removing.failure;
        return false;
    }
    return true;
}

void stopDeletion(Deletion &deletion)
{
    joinStage(deletion.syncStage);
    joinStage(deletion.removalStage);
}
