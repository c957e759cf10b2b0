#include "deletion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The standard three, the lock, and the page file being converted with its
// six outputs are held besides the pending deletions; two more for the
// sanitizers' and the C library's own needs.
constexpr int16_t descriptorsBesides = 3 + 1 + 1 + pagesPerFile + 2;

// The stage's threads need little stack: the stage renames, syncs and
// reads a changed page file in 32 KiB pieces, its helpers only sync. The
// default of 8 MiB a thread would count against an address space limit
// that the run itself fits in.
constexpr size_t stageStackBytes = 256 * 1024;
constexpr size_t helperStackBytes = 64 * 1024;

void copyName(char *to, const char *name)
{
    std::snprintf(to, outputNameSize, "%s", name);
}

// The name under which the stage checks a page file: its own, so that
// nothing renamed onto the page file's name meanwhile is what it deletes.
void deletionName(char *to, const char *pageFile)
{
    constexpr char suffix[] = ".deleting";
    const size_t length = std::strlen(pageFile);
    if (length + sizeof suffix > size_t(outputNameSize)) {
        to[0] = '\0';
        return;
    }
    std::memcpy(to, pageFile, length);
    std::memcpy(to + length, suffix, sizeof suffix);
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file open on the job's descriptor, the one read, still holds
// the bytes that were converted, read through that descriptor.
bool holdsBytesRead(const DeletionJob &job)
{
    constexpr int32_t pieceBytes = 32 * 1024; // a multiple of 32
    uint8_t piece[pieceBytes];
    PageFileDigest digest = digestStart(job.digest.length);
    int32_t at = 0;
    for (;;) {
        int32_t filled = 0;
        ssize_t n = 1;
        while (filled < pieceBytes && n > 0) {
            n = pread(job.opened.fd, piece + filled, size_t(pieceBytes - filled), at + filled);
            if (n < 0 && errno != EINTR)
                return false;
            if (n > 0)
                filled += static_cast<int32_t>(n);
        }
        at += filled;
        if (at > job.digest.length)
            return false;
        digestMore(digest, piece, filled);
        if (n == 0)
            return sameDigest(digest, job.digest);
    }
}

bool renameFree(const char *from, const char *to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

// The page file's deletion: under the stage's own name, checked against
// what was read, then removed; a page file that fails the check goes back
// to its name, or stays under the stage's where the name is taken.
bool deletePageFile(DeletionJob &job, Failure *failure)
{
    char held[outputNameSize];
    deletionName(held, job.pageFile);
    // Its record before the rename, which moves the change time; after it,
    // nothing at the page file's name is what is deleted.
    const struct stat &read = job.opened.status;
    struct stat before;
    const bool touched = fstat(job.opened.fd, &before) != 0 || before.st_size != read.st_size ||
                         !sameTime(before.st_mtim, read.st_mtim) ||
                         !sameTime(before.st_ctim, read.st_ctim);
    if (!renameFree(job.pageFile, held)) {
        // Gone from its name: deleted or renamed by another program.
        *failure = errno == ENOENT ? fileFailure(pageFileChanged, job.pageFile, 0)
                                   : fileFailure(deletionFailed, job.pageFile, errno);
        return false;
    }
    // The same file, and its bytes the same: at a glance where its times
    // are, else by the bytes themselves. A change time moves for harmless
    // reasons too (a link added or removed, a chmod), and a rewrite may put
    // the modification time back.
    struct stat named, after;
    const bool same = lstat(held, &named) == 0 && named.st_dev == read.st_dev &&
                      named.st_ino == read.st_ino && fstat(job.opened.fd, &after) == 0 &&
                      after.st_size == read.st_size && sameTime(after.st_mtim, before.st_mtim) &&
                      (!touched || holdsBytesRead(job));
    if (same && std::remove(held) == 0)
        return true;
    const int error = errno;
    const bool back = renameFree(held, job.pageFile);
    if (same)
        *failure = fileFailure(deletionFailed, job.pageFile, error);
    else if (back)
        *failure = fileFailure(pageFileChanged, job.pageFile, 0);
    else
        *failure = fileFailure(pageFileChangedAside, job.pageFile, 0, held);
    return false;
}

// Takes syncs of the round until none is left; called with the lock held.
void takeSyncs(Deletion &deletion)
{
    while (deletion.nextSync < deletion.syncCount) {
        const int16_t i = deletion.nextSync++;
        pthread_mutex_unlock(&deletion.lock);
        const int error = fdatasync(deletion.syncFds[i]) == 0 ? 0 : errno;
        pthread_mutex_lock(&deletion.lock);
        deletion.syncErrors[i] = error;
        if (++deletion.syncsFinished == deletion.syncCount)
            pthread_cond_broadcast(&deletion.syncsDone);
    }
}

void *syncAsHelper(void *argument)
{
    Deletion &deletion = *static_cast<Deletion *>(argument);
    pthread_mutex_lock(&deletion.lock);
    for (;;) {
        while (!deletion.helpersClosing && deletion.nextSync == deletion.syncCount)
            pthread_cond_wait(&deletion.syncsGiven, &deletion.lock);
        if (deletion.nextSync == deletion.syncCount)
            break;
        takeSyncs(deletion);
    }
    pthread_mutex_unlock(&deletion.lock);
    return nullptr;
}

// Syncs the outputs of jobs [0, count) of the ring at once, the stage
// taking its share; the errors land in syncErrors, in the jobs' order.
void syncOutputs(Deletion &deletion, int16_t count)
{
    pthread_mutex_lock(&deletion.lock);
    deletion.syncCount = 0;
    for (int16_t j = 0; j < count; ++j) {
        const DurableOutputs &outputs =
            deletion.jobs[(deletion.first + j) % mostPendingDeletions].outputs;
        for (int16_t i = 0; i < outputs.count; ++i)
            deletion.syncFds[deletion.syncCount++] = outputs.descriptors[i];
    }
    deletion.nextSync = 0;
    deletion.syncsFinished = 0;
    pthread_cond_broadcast(&deletion.syncsGiven);
    takeSyncs(deletion);
    while (deletion.syncsFinished < deletion.syncCount)
        pthread_cond_wait(&deletion.syncsDone, &deletion.lock);
    pthread_mutex_unlock(&deletion.lock);
}

void closeJob(DeletionJob &job)
{
    closeOutputs(job.outputs);
    (void)close(job.opened.fd);
}

// Deletes the page files of jobs [0, count) of the ring once their outputs
// and the directory are on the disk. False, with the failure, at the first
// that fails: it and the rest stay.
bool deleteBatch(Deletion &deletion, int16_t count, Failure *failure)
{
    syncOutputs(deletion, count);
    int16_t synced = 0; // the jobs whose outputs all are on the disk
    int16_t at = 0;
    for (; synced < count; ++synced) {
        const DeletionJob &job = deletion.jobs[(deletion.first + synced) % mostPendingDeletions];
        int16_t i = 0;
        while (i < job.outputs.count && deletion.syncErrors[at + i] == 0)
            ++i;
        if (i < job.outputs.count) {
            *failure = fileFailure(fileNotDurable, job.outputs.names[i],
                                   deletion.syncErrors[at + i]);
            break;
        }
        at += job.outputs.count;
    }
    // The names of new files are entries of the directory, synced apart
    // from the files' own data.
    if (synced > 0 && fsync(deletion.directoryFd) != 0) {
        *failure = fileFailure(directoryNotDurable, deletion.directoryName, errno);
        return false;
    }
    for (int16_t j = 0; j < synced; ++j)
        if (!deletePageFile(deletion.jobs[(deletion.first + j) % mostPendingDeletions], failure))
            return false;
    return synced == count;
}

// Ends the batch of jobs [0, count) of the ring, deleted or not; the page
// files waiting behind a failure stay too.
void finishBatch(Deletion &deletion, int16_t count, bool deleted, const Failure &failure)
{
    const int16_t done = deleted ? count : deletion.pending;
    for (int16_t j = 0; j < done; ++j)
        closeJob(deletion.jobs[(deletion.first + j) % mostPendingDeletions]);
    deletion.first = static_cast<int16_t>((deletion.first + done) % mostPendingDeletions);
    deletion.pending = static_cast<int16_t>(deletion.pending - done);
    if (!deleted) {
        deletion.failed = true;
        deletion.failure = failure;
    }
}

void *runStage(void *argument)
{
    Deletion &deletion = *static_cast<Deletion *>(argument);
    pthread_mutex_lock(&deletion.lock);
    for (;;) {
        while (!deletion.closing && deletion.pending == 0)
            pthread_cond_wait(&deletion.changed, &deletion.lock);
        if (deletion.pending == 0)
            break;
        const int16_t count = deletion.pending < deletionBatch ? deletion.pending : deletionBatch;
        // After a failure nothing more goes, not even what is handed over
        // before the driver has seen it.
        Failure failure = deletion.failure;
        bool deleted = false;
        if (!deletion.failed) {
            pthread_mutex_unlock(&deletion.lock);
            deleted = deleteBatch(deletion, count, &failure);
            pthread_mutex_lock(&deletion.lock);
        }
        finishBatch(deletion, count, deleted, failure);
        pthread_cond_broadcast(&deletion.changed);
    }
    pthread_mutex_unlock(&deletion.lock);
    return nullptr;
}

// As many page files as the descriptors the process may have allow.
int16_t capacityForDescriptors()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return mostPendingDeletions;
    const auto spare = static_cast<long>(limit.rlim_cur) - descriptorsBesides;
    const long fit = spare / (pagesPerFile + 1);
    return static_cast<int16_t>(fit < 1                      ? 1
                                : fit < mostPendingDeletions ? fit
                                                             : mostPendingDeletions);
}

} // namespace

void restoreLeftover(const char *pageFile)
{
    char held[outputNameSize];
    deletionName(held, pageFile);
    struct stat status;
    if (lstat(held, &status) != 0)
        return;
    if (renameFree(held, pageFile))
        consoleError(pageFileRestored, pageFile, held);
    else
        consoleError(pageFileNotRestored, held, pageFile);
}

void closeOutputs(DurableOutputs &outputs)
{
    for (int16_t i = 0; i < outputs.count; ++i)
        (void)close(outputs.descriptors[i]);
    outputs.count = 0;
}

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
    deletion.capacity = capacityForDescriptors();
    pthread_mutex_init(&deletion.lock, nullptr);
    pthread_cond_init(&deletion.changed, nullptr);
    pthread_cond_init(&deletion.syncsGiven, nullptr);
    pthread_cond_init(&deletion.syncsDone, nullptr);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    (void)pthread_attr_setstacksize(&attributes, stageStackBytes);
    deletion.stageRunning = pthread_create(&deletion.stage, &attributes, runStage, &deletion) == 0;
    (void)pthread_attr_setstacksize(&attributes, helperStackBytes);
    while (deletion.stageRunning && deletion.helperCount < syncHelpers &&
           pthread_create(&deletion.helpers[deletion.helperCount], &attributes, syncAsHelper,
                          &deletion) == 0)
        ++deletion.helperCount;
    (void)pthread_attr_destroy(&attributes);
}

bool prepareDeletion(Deletion &deletion, Failure *failure)
{
    pthread_mutex_lock(&deletion.lock);
    while (deletion.stageRunning && !deletion.failed && deletion.pending >= deletion.capacity)
        pthread_cond_wait(&deletion.changed, &deletion.lock);
    const bool failed = deletion.failed;
    if (failed)
        *failure = deletion.failure;
    pthread_mutex_unlock(&deletion.lock);
    return !failed;
}

void handOverDeletion(Deletion &deletion, const char *name, const OpenPageFile &file,
                      const PageFileDigest &digest, DurableOutputs &outputs)
{
    pthread_mutex_lock(&deletion.lock);
    DeletionJob &job = deletion.jobs[(deletion.first + deletion.pending) % mostPendingDeletions];
    job.outputs = outputs;
    copyName(job.pageFile, name);
    job.opened = file;
    job.digest = digest;
    ++deletion.pending;
    outputs.count = 0;
    pthread_cond_broadcast(&deletion.changed);
    pthread_mutex_unlock(&deletion.lock);
    // Without its thread the stage does its work here and now; only the
    // time it takes is lost.
    if (!deletion.stageRunning) {
        Failure failure;
        finishBatch(deletion, 1, deleteBatch(deletion, 1, &failure), failure);
    }
}

void stopDeletion(Deletion &deletion)
{
    if (deletion.directoryName == nullptr)
        return;
    pthread_mutex_lock(&deletion.lock);
    deletion.closing = true;
    pthread_cond_broadcast(&deletion.changed);
    pthread_mutex_unlock(&deletion.lock);
    if (deletion.stageRunning)
        (void)pthread_join(deletion.stage, nullptr);
    pthread_mutex_lock(&deletion.lock);
    deletion.helpersClosing = true;
    pthread_cond_broadcast(&deletion.syncsGiven);
    pthread_mutex_unlock(&deletion.lock);
    for (int16_t i = 0; i < deletion.helperCount; ++i)
        (void)pthread_join(deletion.helpers[i], nullptr);
    deletion.stageRunning = false;
    deletion.helperCount = 0;
}

bool awaitDeletion(Deletion &deletion, Failure *failure)
{
    stopDeletion(deletion);
    if (deletion.failed)
        *failure = deletion.failure;
    return !deletion.failed;
}
