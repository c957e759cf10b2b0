// mad2gif, the driver: converts every page file paper/news1.mad ..
// paper/news99.mad in the current directory (or the one given with -C)
// into six GIF files and deletes it afterwards, unless asked to keep it.
// The story of a run: lock paper/; for each page file, its Datei line, its
// six pages, its deletion; then the run's one end.
#include "console.h"
#include "deletion.h"
#include "options.h"
#include "outputs.h"
#include "page_file.h"
#include "pages.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int16_t firstFileNumber = 1;
constexpr int16_t lastFileNumber = 99;

// The longest names built are 16 and 18 characters (paper/news99.mad,
// paper/news99_6.gif).
constexpr int nameBufferSize = outputNameSize;

// The directory of both names, which holds the outputs' names.
constexpr char paperDirectory[] = "paper";

// Everything a run holds, from the lock to its end.
struct Run {
    Options options;
    int paperFd; // locked for the run
    PageFileBytes pageFile;
    Pages pages;
    Deletion deletion;
    int found; // page files found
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

// From now on to the process's end, no other run converts the directory.
// False with no failure when there is no such directory, and so no page
// file.
bool takeDirectory(Run &run, bool *present)
{
    *present = false;
    switch (lockDirectory(paperDirectory, run.options.wait, &run.paperFd)) {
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

// The six pages of the page file read, each written to its output in page
// order; with outputs given, each output's descriptor is kept there for the
// deletion, and digest is taken of the bytes converted.
bool convertPages(Run &run, int16_t number, DurableOutputs *outputs, PageFileDigest *digest)
{
    char outputName[nameBufferSize];
    beginPages(run.pages, &run.pageFile);
    // While the workers start on the pages.
    if (digest != nullptr)
        *digest = digestPageFile(run.pageFile.bytes, run.pageFile.length);
    for (int16_t page = 0; page < pagesPerFile; ++page) {
        std::strcpy(outputName, mkStr("paper/news%i_%i.gif", number, page + 1));
        consolePrint(pageLine, page + 1, outputName);
        // Deleted first, so that a read-only earlier output or a link is
        // replaced rather than written through.
        (void)std::remove(outputName);
        const EncodedPage *encoded = takePage(run.pages, page, outputName, &run.failure);
        if (encoded == nullptr ||
            !saveGIF(run.paperFd, outputName, *encoded, outputs, &run.failure))
            return false;
    }
    return true;
}

// Converts page file `number` if it is there. False when the run is to
// end: the page file being converted stays, to be converted again.
bool convertPageFile(Run &run, int16_t number)
{
    char pageFileName[nameBufferSize];
    std::strcpy(pageFileName, mkStr("paper/news%i.mad", number));
    restoreLeftover(pageFileName);
    OpenPageFile opened;
    const PageFileOpening opening = openPageFile(pageFileName, &opened);
    const int openError = errno;
    if (opening == pageFileAbsent)
        return true;
    // Skipped, so that the run neither hangs on a FIFO nor deletes it.
    if (opening == pageFileNotRegular) {
        consoleError(notRegularFile, pageFileName);
        return true;
    }
    ++run.found;
    consolePrint(fileLine, pageFileName);
    // A page file that is there but cannot be opened or read ends the run
    // like a failed page: the Datei line stands before the message.
    if (opening == pageFileFailed || !readPageFile(opened.fd, &run.pageFile)) {
        const int error = opening == pageFileFailed ? openError : errno;
        run.failure = fileFailure(readFailed, pageFileName, error);
        return false;
    }
    // Its bytes behind six pages are in no output.
    const bool tooLong = opened.status.st_size > pageFileBytes;
    // A page file that is kept loses nothing to a power cut, so its
    // outputs need not wait for the disk.
    if (run.options.keep || tooLong) {
        const bool converted = convertPages(run, number, nullptr, nullptr);
        (void)close(opened.fd);
        if (!converted)
            return false;
        consolePrint(keepLine, pageFileName);
        if (!run.options.keep)
            consoleError(pageFileTooLong, pageFileName);
        return true;
    }
    DurableOutputs outputs{};
    PageFileDigest digest;
    if (!convertPages(run, number, &outputs, &digest)) {
        closeOutputs(outputs);
        return false;
    }
    // The page files before went to the disk and away while this one was
    // converted. A deletion that failed there is reported only now, after
    // this file's pages, and this page file stays too.
    if (!prepareDeletion(run.deletion, &run.failure)) {
        closeOutputs(outputs);
        return false;
    }
    consolePrint(deleteLine, pageFileName);
    handOverDeletion(run.deletion, pageFileName, opened, digest, outputs);
    return true;
}

bool convertPageFiles(Run &run)
{
    bool present;
    if (!takeDirectory(run, &present))
        return false;
    if (present) {
        startPages(run.pages, run.options.jobs);
        startDeletion(run.deletion, run.paperFd, paperDirectory);
        for (int16_t n = firstFileNumber; n <= lastFileNumber; ++n)
            if (!convertPageFile(run, n))
                return false;
        if (!awaitDeletion(run.deletion, &run.failure))
            return false;
    }
    if (run.found == 0)
        consoleError(noPageFiles);
    return true;
}

// The one end of every run: the workers stopped and the deletions under
// way finished, then the last message and the status.
int endRun(Run &run, bool converted)
{
    stopPages(run.pages);
    stopDeletion(run.deletion);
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
    // The user's locale decides the character set of the messages.
    setUpConsole(std::setlocale(LC_ALL, "") != nullptr);
    // One heap for all threads: an arena of its own for each would hold
    // megabytes for the few blocks a page needs.
    (void)mallopt(M_ARENA_MAX, 1);
    // A page file's bytes are too many for the stack.
    static Run run;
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
