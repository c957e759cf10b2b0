// mad2gif, the driver: converts every page file paper/news1.mad ..
// paper/news99.mad in the current directory (or the one given with -C)
// into six GIF files and deletes it afterwards, unless asked to keep it.
// The story of a run: lock paper/; for each page file, its Datei line, its
// six pages named in order, then the deletion of the page file before it,
// then its Lösche line; at the end the last deletion, then the run's one
// end. The driver alone decides what happens next: the workers only run
// the tasks it hands out, and whatever they find is reported where the
// story comes to it, so that a run prints and leaves the same at every -j.
#include "console.h"
#include "deletion.h"
#include "options.h"
#include "outputs.h"
#include "page_file.h"
#include "pages.h"
#include "scheduler.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int16_t firstFileNumber = 1;
constexpr int16_t lastFileNumber = 99;

// The descriptors a run holds besides the standard three and the lock: a
// page file waiting for its deletion and the one being converted, each
// with its six outputs; where the page files are kept, the page file and
// the output being named, or all six of its outputs when workers make them.
constexpr int16_t durableDescriptors = 2 * (1 + pagesPerFile);
constexpr int16_t keptDescriptors = 2;
constexpr int16_t keptParallelDescriptors = 1 + pagesPerFile;

// One page file, from its open to its deletion or its end.
struct Conversion {
    char name[nameSize]; // as shown: paper/newsN.mad
    OpenPageFile opened;
    PageFileBytes *bytes;
    bool durable; // to be deleted once its outputs are on the disk
    PageTask pages[pagesPerFile];
    char outputs[pagesPerFile][nameSize];
    int16_t handedOut; // page tasks
    OutputSync syncs[pagesPerFile];
    int16_t syncing; // sync tasks handed out
    Task closing;
    bool closeHandedOut;
};

// Everything a run holds, from the lock to its end.
struct Run {
    Options options;
    int paperFd; // locked for the run
    bool unnamedOutputs;
    Scheduler scheduler;
    int16_t freeDescriptors; // at the start, up to the most the run holds
    // A page file's bytes are kept until its deletion, which comes after
    // the next page file's pages: two page files at once.
    PageFileBytes pageFiles[2];
    Conversion conversions[2];
    Conversion *pending; // converted, to be deleted after the next one's pages
    int found;           // page files found
    Failure failure;
};

// Descriptors 0 to 2 that the process was started without would be handed
// out to page files and outputs, and the progress lines then written into
// finished GIF files.
void openMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

// How many more descriptors can be had, up to the most the run holds,
// found by taking them.
int16_t descriptorsFree(int from)
{
    int taken[durableDescriptors];
    int16_t had = 0;
    while (had < durableDescriptors && (taken[had] = fcntl(from, F_DUPFD_CLOEXEC, 0)) >= 0)
        ++had;
    for (int16_t i = 0; i < had; ++i)
        (void)close(taken[i]);
    return had;
}

// From now on to the process's end, no other run converts the directory.
// False with no failure when there is no such directory, and so no page
// file.
bool takeDirectory(Run &run, bool *present)
{
    *present = false;
    switch (lockDirectory(run.options.wait, &run.paperFd)) {
    case directoryLocked:
        *present = true;
        return true;
    case directoryAbsent:
        return true;
    case directoryInUse:
        run.failure = fileFailure(directoryBusy, paperDirectory, 0);
        return false;
    case directoryLockFailed:
        run.failure = fileFailure(directoryNotLocked, paperDirectory, errno);
        return false;
    }
    return true;
}

// What the run needs, taken before its first page file: the count of the
// descriptors it may have, and the workers with their rooms as far as they
// can be had. What a worker lacks costs the run time only.
void prepareRun(Run &run)
{
    run.freeDescriptors = descriptorsFree(run.paperFd);
    run.unnamedOutputs = makesUnnamedFiles(run.paperFd);
    // Where the driver names each output as it creates it, it makes each
    // page itself too; the outputs that workers make all wait at once for
    // their names.
    const bool parallel = run.unnamedOutputs && run.freeDescriptors >= keptParallelDescriptors;
    (void)startScheduler(run.scheduler, parallel ? run.options.jobs : 1, reserveWorkerRoom);
    for (int16_t i = 0; i < 2; ++i) {
        run.conversions[i].bytes = &run.pageFiles[i];
        run.conversions[i].opened.fd = -1;
    }
}

// Whether the run's descriptors suffice for the page file, at a fixed place
// of the story: before the pages of its first page file that needs them.
// Else the failure says how many the run needs.
bool descriptorsSuffice(Run &run, bool durable)
{
    const int16_t needed = durable ? durableDescriptors : keptDescriptors;
    if (run.freeDescriptors >= needed)
        return true;
    char count[8];
    std::snprintf(count, sizeof count, "%d", 4 + needed);
    run.failure = fileFailure(descriptorsMissing, count, 0);
    return false;
}

// Waits for the tasks of the page file that are still out and closes what
// they leave open: the unnamed files of pages not named, and the page file
// itself unless its close is handed out. Before a conversion's record is
// used again, and at the end of the run.
void settle(Run &run, Conversion &c)
{
    for (int16_t page = 0; page < c.handedOut; ++page) {
        awaitTask(run.scheduler, c.pages[page].task);
        if (c.pages[page].fd >= 0)
            (void)close(c.pages[page].fd);
    }
    c.handedOut = 0;
    for (int16_t i = 0; i < c.syncing; ++i)
        awaitTask(run.scheduler, c.syncs[i].task);
    c.syncing = 0;
    if (c.closeHandedOut)
        awaitTask(run.scheduler, c.closing);
    else if (c.opened.fd >= 0)
        (void)close(c.opened.fd);
    c.closeHandedOut = false;
    c.opened.fd = -1;
}

// The page's task once it has run. A page that a worker could not make (for
// want of memory, as a rule) the driver makes itself, as a run of one job
// would; where the workers hold the memory that it lacks, they go, and the
// run goes on as a run of one job, failing only where that would.
const PageTask &madePage(Run &run, PageTask &task)
{
    awaitTask(run.scheduler, task.task);
    if (!failed(task.failure) || !task.byWorker)
        return task;
    makePage(&task);
    if (failed(task.failure) && run.scheduler.workerCount > 0) {
        stopWorkers(run.scheduler);
        releaseRooms();
        makePage(&task);
    }
    return task;
}

// Names the page file's six outputs in page order, as their tasks have
// made them. False, with the failure, at the first that fails.
bool nameOutputs(Run &run, Conversion &c)
{
    for (int16_t page = 0; page < pagesPerFile; ++page) {
        consolePrint(pageLine, page + 1, c.outputs[page]);
        removeOutput(run.paperFd, c.outputs[page]);
        PageTask &task = c.pages[page];
        const PageTask &made = madePage(run, task);
        if (failed(made.failure)) {
            run.failure = made.failure;
            return false;
        }
        int fd = task.fd;
        task.fd = -1; // the output's now, whatever comes
        if (!nameOutput(run.paperFd, &fd, *task.encoded, c.outputs[page], &run.failure))
            return false;
        if (!c.durable) {
            if (!closeOutput(run.paperFd, fd, c.outputs[page], &run.failure))
                return false;
            continue;
        }
        OutputSync &sync = c.syncs[c.syncing++];
        sync.fd = fd;
        sync.output = c.outputs[page];
        handOut(run.scheduler, sync.task, syncOutput, &sync);
    }
    return true;
}

// Deletes the page file converted before, now that its outputs are synced,
// and the directory that holds their names. An output whose sync or close
// failed does not stay under its name. False, with the failure, when the
// page file stays.
bool deleteConverted(Run &run, Conversion &c, Failure *failure)
{
    bool synced = true;
    for (int16_t i = 0; i < c.syncing; ++i) {
        awaitTask(run.scheduler, c.syncs[i].task);
        if (failed(c.syncs[i].failure)) {
            if (synced)
                *failure = c.syncs[i].failure;
            synced = false;
            removeOutput(run.paperFd, c.syncs[i].output);
        }
    }
    c.syncing = 0;
    if (!synced)
        return false;
    // The names of new files are entries of the directory, synced apart
    // from the files' own data.
    if (fsync(run.paperFd) != 0) {
        *failure = fileFailure(directoryNotDurable, paperDirectory, errno);
        return false;
    }
    if (!deletePageFile(run.paperFd, c.name, c.opened, *c.bytes, failure))
        return false;
    handOut(run.scheduler, c.closing, closePageFile, &c.opened);
    c.closeHandedOut = true;
    return true;
}

// The deletion that waits for the next page file's pages, at the end of the
// run or of a page file; its failure is the run's unless the run failed
// before.
bool deletePending(Run &run)
{
    if (run.pending == nullptr)
        return true;
    Conversion &c = *run.pending;
    run.pending = nullptr;
    Failure failure = noFailure();
    const bool deleted = deleteConverted(run, c, &failure);
    if (!deleted && !failed(run.failure))
        run.failure = failure;
    return deleted;
}

// Opens and reads page file `number` if it is there, into c. False when
// there is nothing to convert: no such page file, or one that is no
// regular file, skipped with a note, or one that failed (run.failure).
bool openConversion(Run &run, Conversion &c, int16_t number)
{
    std::snprintf(c.name, sizeof c.name, "%s", mkStr("paper/news%i.mad", number));
    restoreLeftover(run.paperFd, c.name);
    const PageFileOpening opening = openPageFile(run.paperFd, inDirectory(c.name), &c.opened);
    const int openError = errno;
    if (opening == pageFileAbsent)
        return false;
    // Skipped, so that the run neither hangs on a FIFO nor deletes it.
    if (opening == pageFileNotRegular) {
        consoleError(notRegularFile, c.name);
        return false;
    }
    ++run.found;
    consolePrint(fileLine, c.name);
    // A page file that is there but cannot be opened or read ends the run
    // like a failed page: the Datei line stands before the message.
    if (opening == pageFileFailed) {
        c.opened.fd = -1;
        run.failure = fileFailure(readFailed, c.name, openError);
        return false;
    }
    if (!readPageFile(c.opened.fd, c.bytes)) {
        run.failure = fileFailure(readFailed, c.name, errno);
        return false;
    }
    return true;
}

// Converts page file `number` if it is there. False when the run is to
// end: the page file being converted stays, to be converted again.
bool convertPageFile(Run &run, int16_t number)
{
    Conversion &c = run.pending == &run.conversions[0] ? run.conversions[1] : run.conversions[0];
    settle(run, c);
    if (!openConversion(run, c, number))
        return !failed(run.failure);
    // Its bytes behind six pages are in no output; and a page file that is
    // kept loses nothing to a power cut, so its outputs need not wait for
    // the disk.
    const bool tooLong = c.opened.status.st_size > pageFileBytes;
    c.durable = !run.options.keep && !tooLong;
    if (!descriptorsSuffice(run, c.durable))
        return false;
    for (int16_t page = 0; page < pagesPerFile; ++page) {
        std::snprintf(c.outputs[page], sizeof c.outputs[page], "%s",
                      mkStr("paper/news%i_%i.gif", number, page + 1));
        PageTask &task = c.pages[page];
        task.source = PageSource{c.bytes, page};
        task.directoryFd = run.paperFd;
        task.unnamedOutputs = run.unnamedOutputs;
        task.output = c.outputs[page];
        task.fd = -1;
        handOut(run.scheduler, task.task, makePage, &task);
        ++c.handedOut;
    }
    const bool named = nameOutputs(run, c);
    // The page file before goes now, after this one's pages, whatever they
    // came to; after its failure this one stays too.
    if (!deletePending(run) || !named)
        return false;
    if (c.durable) {
        consolePrint(deleteLine, c.name);
        run.pending = &c;
        return true;
    }
    settle(run, c);
    consolePrint(keepLine, c.name);
    if (!run.options.keep)
        consoleError(pageFileTooLong, c.name);
    return true;
}

bool convertPageFiles(Run &run)
{
    bool present;
    if (!takeDirectory(run, &present))
        return false;
    if (present) {
        prepareRun(run);
        bool going = true;
        for (int16_t n = firstFileNumber; going && n <= lastFileNumber; ++n)
            going = convertPageFile(run, n);
        going = deletePending(run) && going;
        for (Conversion &c : run.conversions)
            settle(run, c);
        if (!going)
            return false;
    }
    if (run.found == 0)
        consoleError(noPageFiles);
    return true;
}

// The one end of every run: the workers stopped, then the last message and
// the status.
int endRun(Run &run, bool converted)
{
    stopWorkers(run.scheduler);
    releaseRooms();
    if (!converted)
        return reportFailure(run.failure);
    return consoleFinish() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    openMissingStandardDescriptors();
    // The user's locale decides the character set of the messages.
    (void)std::setlocale(LC_ALL, "");
    // One heap for all threads: an arena of its own for each would hold
    // megabytes for the few blocks a page needs.
    (void)mallopt(M_ARENA_MAX, 1);
    // A page file's bytes are too many for the stack.
    static Run run;
    run.failure = noFailure();
    if (!parseOptions(argc, argv, &run.options))
        return usageStatus;
    if (run.options.help) {
        printUsage();
        return consoleFinish() ? 0 : usageStatus;
    }
    if (run.options.version) {
        printVersion();
        return consoleFinish() ? 0 : usageStatus;
    }
    if (run.options.directory != nullptr && chdir(run.options.directory) != 0) {
        consoleError(directoryNotEntered, run.options.directory, std::strerror(errno));
        return usageStatus;
    }
    return endRun(run, convertPageFiles(run));
}
