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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int16_t firstFileNumber = 1;
constexpr int16_t lastFileNumber = 99;

// The descriptors a run holds besides the standard three and the lock: a
// page file waiting for its deletion and the one being converted, each
// with its six outputs; where the page files are kept, the page file and
// the output being named, or all six of its outputs when workers make them;
// and the next page file with its six, where it is read ahead, while the
// page file deleted before is closed.
constexpr int16_t durableDescriptors = 2 * (1 + pagesPerFile);
constexpr int16_t keptDescriptors = 2;
constexpr int16_t keptParallelDescriptors = 1 + pagesPerFile;
constexpr int16_t aheadDescriptors = durableDescriptors + 1 + pagesPerFile + 1;

// How far the look for a page file got, from a first number on.
enum Look : int8_t {
    lookedAtNone,     // no page file up to the last number
    lookedToLeftover, // stopped at a name a killed run left, to be put back
    lookedAtOne,      // at a page file, opened and read, or not
};

// One page file, from its open to its deletion or its end.
struct Conversion {
    int16_t number;
    Look look;
    bool skipped[lastFileNumber + 1]; // names passed over, not regular files
    int error; // of the open that failed, or 0
    char name[nameSize]; // as shown: paper/newsN.mad
    OpenPageFile opened;
    PageFileBytes *bytes;
    bool durable; // to be deleted once its outputs are on the disk
    PageTask pages[pagesPerFile];
    char outputs[pagesPerFile][nameSize];
    int16_t handedOut; // page tasks
    OutputSync syncs[pagesPerFile];
    int16_t syncing; // sync tasks handed out
    DirectorySync directorySync;
    bool directorySyncing;
};

// The last close of a deleted page file, handed out off the story's way: it
// frees the file's pages, which takes a while. The descriptor is held here,
// apart from the page file's record, which the page file read ahead takes
// at once; the close handed out before is awaited first, so that the run
// holds at most one such descriptor.
struct LastClose {
    OpenPageFile file;
    Task task;
    bool handedOut;
};

// Everything a run holds, from the lock to its end.
struct Run {
    Options options;
    int paperFd; // locked for the run
    bool unnamedOutputs;
    Scheduler scheduler;
    int16_t freeDescriptors; // at the start, up to the most the run holds
    // A page file's bytes are kept until its deletion, which comes after
    // the next page file's pages: two page files at once, and the one after
    // them where workers take its pages meanwhile.
    PageFileBytes pageFile;
    bool plainMemory; // the second page file's room and the driver's, mapped
    Conversion conversions[3];
    LastClose lastClose;
    bool readingAhead;
    Conversion *pending; // converted, to be deleted after the next one's pages
    Conversion *ahead;   // looked at ahead of the story, from aheadFrom on
    int16_t aheadFrom;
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
    int taken[aheadDescriptors];
    int16_t had = 0;
    while (had < aheadDescriptors && (taken[had] = fcntl(from, F_DUPFD_CLOEXEC, 0)) >= 0)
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
    DirectoryLocking locking = lockDirectory(false, &run.paperFd);
    // A user who asked to wait sees why nothing happens meanwhile.
    if (locking == directoryInUse && run.options.wait) {
        consoleError(waitingForDirectory, paperDirectory);
        locking = lockDirectory(true, &run.paperFd);
    }
    switch (locking) {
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
// can be had. What a worker lacks costs the run time only. False, with the
// failure, where the directory's file system fails a close.
bool prepareRun(Run &run)
{
    // What a run of one job needs comes first: only what is left serves
    // the workers.
    void *second = mmap(nullptr, sizeof(PageFileBytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    run.conversions[0].bytes = &run.pageFile;
    run.conversions[1].bytes = second == MAP_FAILED ? nullptr : static_cast<PageFileBytes *>(second);
    run.plainMemory = second != MAP_FAILED && reserveDriverRoom();
    for (Conversion &c : run.conversions)
        c.opened.fd = -1;
    if (!run.plainMemory)
        return true;
    run.freeDescriptors = descriptorsFree(run.paperFd);
    if (!makesUnnamedFiles(run.paperFd, &run.unnamedOutputs, &run.failure))
        return false;
    // Where the driver names each output as it creates it, it makes each
    // page itself too; the outputs that workers make all wait at once for
    // their names.
    const bool parallel = run.unnamedOutputs && run.freeDescriptors >= keptParallelDescriptors;
    const int16_t workers =
        startScheduler(run.scheduler, parallel ? run.options.jobs : 1, reserveWorkerRoom);
    if (workers > 0 && run.freeDescriptors >= aheadDescriptors) {
        run.conversions[2].bytes = static_cast<PageFileBytes *>(std::malloc(sizeof(PageFileBytes)));
        run.readingAhead = run.conversions[2].bytes != nullptr;
    }
    return true;
}

// Whether the run's memory and descriptors suffice for the page file, at a
// fixed place of the story: before the pages of its first page file that
// needs them. Else the failure says what the run lacks.
bool resourcesSuffice(Run &run, const Conversion &c, bool durable)
{
    if (!run.plainMemory) {
        run.failure = fileFailure(memoryMissing, c.name, ENOMEM);
        return false;
    }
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
// itself unless its last close is handed out. Before a conversion's record
// is used again, and at the end of the run.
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
    if (c.directorySyncing)
        awaitTask(run.scheduler, c.directorySync.task);
    c.directorySyncing = false;
    if (c.opened.fd >= 0)
        (void)close(c.opened.fd);
    c.opened.fd = -1;
}

void awaitLastClose(Run &run)
{
    if (run.lastClose.handedOut)
        awaitTask(run.scheduler, run.lastClose.task);
    run.lastClose.handedOut = false;
}

// Hands out the last close of the page file deleted, whose record is then
// free for another.
void handOutLastClose(Run &run, Conversion &c)
{
    awaitLastClose(run);
    run.lastClose.file = c.opened;
    c.opened.fd = -1;
    handOut(run.scheduler, run.lastClose.task, closePageFile, &run.lastClose.file);
    run.lastClose.handedOut = true;
}

// Gives up the page file read ahead of current: its tasks waited for, what
// it holds closed and the room of a third page file released where no
// page file holds it, so that the story looks at it again in its place, as
// a run of one job does.
void dropReadAhead(Run &run, const Conversion &current)
{
    if (run.ahead != nullptr) {
        settle(run, *run.ahead);
        run.ahead->look = lookedToLeftover;
        run.ahead->number = run.aheadFrom;
    }
    run.readingAhead = false;
    Conversion &third = run.conversions[2];
    if (&third != &current && &third != run.pending) {
        std::free(third.bytes);
        third.bytes = nullptr;
    }
}

// The page's task once it has run. A page that a worker could not make (for
// want of memory, as a rule) the driver makes itself, as a run of one job
// would; where the workers and the page file read ahead hold the memory
// that it lacks, they go, and the run goes on as a run of one job, failing
// only where that would.
const PageTask &madePage(Run &run, const Conversion &c, PageTask &task)
{
    awaitTask(run.scheduler, task.task);
    if (!failed(task.failure) || !task.byWorker)
        return task;
    makePage(&task);
    if (failed(task.failure) && run.scheduler.workerCount > 0) {
        stopWorkers(run.scheduler);
        releaseWorkerRooms();
        dropReadAhead(run, c);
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
        const PageTask &made = madePage(run, c, task);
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
    if (c.durable) {
        c.directorySync.fd = run.paperFd;
        handOut(run.scheduler, c.directorySync.task, syncDirectory, &c.directorySync);
        c.directorySyncing = true;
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
    awaitTask(run.scheduler, c.directorySync.task);
    c.directorySyncing = false;
    if (failed(c.directorySync.failure)) {
        *failure = c.directorySync.failure;
        return false;
    }
    if (!deletePageFile(run.paperFd, c.name, c.opened, *c.bytes, failure))
        return false;
    handOutLastClose(run, c);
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

// The pages of the page file just opened, each to be read by its task or,
// ahead of it, by the driver.
void preparePageReads(Run &run, Conversion &c)
{
    for (int16_t page = 0; page < pagesPerFile; ++page) {
        PageTask &task = c.pages[page];
        task.pageFile = c.bytes;
        task.page = page;
        task.pageFileFd = c.opened.fd;
        task.scheduler = &run.scheduler;
        task.pageRead = false;
    }
}

// Looks for the first page file from number `from` on, into c: opens it and
// reads it. Ahead of the story, it goes no further than a name that a
// killed run left, which is put back only in the story's place, and keeps
// the notes on what it passes over for then; in the story's place it puts
// back and notes at once.
void lookForPageFile(Run &run, Conversion &c, int16_t from, bool ahead)
{
    c.look = lookedAtNone;
    for (bool &skipped : c.skipped)
        skipped = false;
    for (c.number = from; c.number <= lastFileNumber; ++c.number) {
        std::snprintf(c.name, sizeof c.name, "%s", mkStr("paper/news%i.mad", c.number));
        if (ahead && leftoverThere(run.paperFd, c.name)) {
            c.look = lookedToLeftover;
            return;
        }
        if (!ahead)
            restoreLeftover(run.paperFd, c.name);
        const PageFileOpening opening = openPageFile(run.paperFd, inDirectory(c.name), &c.opened);
        c.error = errno;
        if (opening == pageFileAbsent)
            continue;
        // Skipped, so that the run neither hangs on a FIFO nor deletes it.
        if (opening == pageFileNotRegular) {
            if (ahead)
                c.skipped[c.number] = true;
            else
                consoleError(notRegularFile, c.name);
            continue;
        }
        c.look = lookedAtOne;
        if (opening == pageFileFailed) {
            c.opened.fd = -1;
            return;
        }
        c.error = 0;
        preparePageReads(run, c);
        return;
    }
}

// Reads the page file's six pages before its Datei line, so that the page
// file it names has been read whole when it shows: each page by its task
// where workers take the tasks handed out, else by the driver, the tasks
// then finding their pages read. The error of the first page whose read
// failed, or 0.
int readPages(Run &run, Conversion &c)
{
    int error = 0;
    for (int16_t page = 0; page < pagesPerFile; ++page) {
        PageTask &task = c.pages[page];
        if (page < c.handedOut && run.scheduler.workerCount > 0) {
            awaitMark(run.scheduler, task.pageRead);
        } else if (!task.pageRead) {
            readTaskPage(task);
            task.pageRead = true;
        }
        if (error == 0)
            error = task.readError;
    }
    return error;
}

// The page file looked at, in the story's place: the notes on the names
// passed over, its Datei line. False when there is nothing to convert, or,
// with the failure, when it could not be opened or read (readError): the
// Datei line stands before the message, as before a failed page's.
bool tellPageFile(Run &run, Conversion &c, int readError)
{
    for (int16_t number = firstFileNumber; number <= lastFileNumber; ++number)
        if (c.skipped[number])
            consoleError(notRegularFile, mkStr("paper/news%i.mad", number));
    if (c.look != lookedAtOne)
        return false;
    ++run.found;
    consolePrint(fileLine, c.name);
    const int error = c.error != 0 ? c.error : readError;
    if (error == 0)
        return true;
    run.failure = fileFailure(readFailed, c.name, error);
    return false;
}

// Whether the page file is to be deleted once converted. Its bytes behind
// six pages are in no output; and a page file that is kept loses nothing to
// a power cut, so its outputs need not wait for the disk.
bool toBeDeleted(const Run &run, const Conversion &c)
{
    return !run.options.keep && c.opened.status.st_size <= pageFileBytes;
}

// Hands out the page file's six pages, to be made by the workers or, in
// their turn, by the driver.
void handOutPages(Run &run, Conversion &c)
{
    c.durable = toBeDeleted(run, c);
    for (int16_t page = 0; page < pagesPerFile; ++page) {
        std::snprintf(c.outputs[page], sizeof c.outputs[page], "%s",
                      mkStr("paper/news%i_%i.gif", c.number, page + 1));
        PageTask &task = c.pages[page];
        task.directoryFd = run.paperFd;
        task.unnamedOutputs = run.unnamedOutputs;
        task.output = c.outputs[page];
        task.fd = -1;
        handOut(run.scheduler, task.task, makePage, &task);
        ++c.handedOut;
    }
}

// The record neither pending nor c.
Conversion &otherConversion(Run &run, const Conversion &c)
{
    Conversion *other = &run.conversions[0];
    while (other == &c || other == run.pending || other->bytes == nullptr)
        ++other;
    return *other;
}

// While c's pages are made, the next page file is looked at and its pages
// handed out, so that the workers find them when c's are done. Nothing of
// it shows before the story comes to it.
void readAhead(Run &run, const Conversion &c)
{
    if (!run.readingAhead || c.number >= lastFileNumber)
        return;
    Conversion &next = otherConversion(run, c);
    settle(run, next);
    run.ahead = &next;
    run.aheadFrom = static_cast<int16_t>(c.number + 1);
    lookForPageFile(run, next, run.aheadFrom, true);
    // The story looks again from where this look began, noting what it
    // passes over in its place.
    if (next.look == lookedToLeftover)
        next.number = run.aheadFrom;
    if (next.look == lookedAtOne && next.error == 0)
        handOutPages(run, next);
}

// Converts the page file looked at in c, in its place in the story. False
// when the run is to end: the page file being converted stays, to be
// converted again.
bool convertPageFile(Run &run, Conversion &c)
{
    const bool opened = c.look == lookedAtOne && c.error == 0;
    // What the run lacks for the page file is told after its Datei line,
    // and after a failed read of it.
    const bool enough = !opened || c.handedOut > 0 || resourcesSuffice(run, c, toBeDeleted(run, c));
    if (opened && enough && c.handedOut == 0)
        handOutPages(run, c);
    if (!tellPageFile(run, c, opened ? readPages(run, c) : 0))
        return !failed(run.failure);
    if (!enough)
        return false;
    readAhead(run, c);
    const bool named = nameOutputs(run, c);
    // The page file before goes now, after this one's pages, whatever they
    // came to; after its failure this one stays too.
    if (!deletePending(run) || !named)
        return false;
    // A short page file is converted all the same, its missing bytes read
    // as 0; but a dump cut short is worth a word, as one too long is.
    const bool shortFile = c.opened.status.st_size < pageFileBytes;
    if (c.durable) {
        consolePrint(deleteLine, c.name);
        if (shortFile)
            consoleError(pageFileShort, c.name);
        run.pending = &c;
        return true;
    }
    settle(run, c);
    consolePrint(keepLine, c.name);
    if (shortFile)
        consoleError(pageFileShort, c.name);
    else if (!run.options.keep)
        consoleError(pageFileTooLong, c.name);
    return true;
}

// Converts the page files from the first number on, each looked at in the
// story's place or ahead of it. False when the run is to end.
bool convertEveryPageFile(Run &run)
{
    int16_t from = firstFileNumber;
    while (from <= lastFileNumber) {
        Conversion *ahead = run.ahead;
        run.ahead = nullptr;
        Conversion *c = ahead;
        if (ahead == nullptr || ahead->look == lookedToLeftover) {
            const int16_t at = ahead == nullptr ? from : ahead->number;
            if (ahead == nullptr || ahead->bytes == nullptr)
                c = &otherConversion(run, run.conversions[2]);
            settle(run, *c);
            lookForPageFile(run, *c, at, false);
        }
        if (!convertPageFile(run, *c))
            return false;
        from = static_cast<int16_t>(c->number + 1);
    }
    return true;
}

bool convertPageFiles(Run &run)
{
    bool present;
    if (!takeDirectory(run, &present))
        return false;
    if (present) {
        bool going = prepareRun(run) && convertEveryPageFile(run);
        going = deletePending(run) && going;
        for (Conversion &c : run.conversions)
            settle(run, c);
        awaitLastClose(run);
        std::free(run.conversions[2].bytes);
        if (run.conversions[1].bytes != nullptr)
            (void)munmap(run.conversions[1].bytes, sizeof(PageFileBytes));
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
    releaseWorkerRooms();
    releaseDriverRoom();
    if (!converted)
        return reportFailure(run.failure);
    return consoleFinish() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    openMissingStandardDescriptors();
    // A reader of stdout that went away, or an output beyond the file size
    // limit, is a failed write to report like any other, not the end of
    // the run.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    // Another program's open of a page file for writing breaks the run's
    // lease on it, which the kernel tells with SIGIO, whose default action
    // ends the process; the deletion asks the lease itself.
    (void)std::signal(SIGIO, SIG_IGN);
    // The user's locale decides the character set of the messages.
    setUpConsole(std::setlocale(LC_ALL, "") != nullptr);
    // One heap for all threads: an arena of its own for each would hold
    // megabytes for the few blocks a page needs.
    (void)mallopt(M_ARENA_MAX, 1);
    // The writer's tables for each page (344 KiB) come from that heap and go
    // back to it: mapped and unmapped afresh, as the C library would do
    // blocks of that size, each page would fault its pages in again and
    // stall every thread of the run on the unmap.
    (void)mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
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
