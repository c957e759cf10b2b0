// mad2gif: converts every page file paper/news1.mad .. paper/news99.mad in
// the current directory (or the one given with -C) into six GIF files and
// deletes it afterwards, unless asked to keep it.
#include "console.h"
#include "directory_lock.h"
#include "durable_output.h"
#include "file_failure.h"
#include "mk_str.h"
#include "options.h"
#include "page_export.h"
#include "page_file.h"
#include "page_file_loader.h"
#include "page_workers.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int16_t firstFileNumber = 1;
constexpr int16_t lastFileNumber = 99;

// The longest names built are 16 and 18 characters (paper/news99.mad,
// paper/news99_6.gif).
constexpr int nameBufferSize = outputNameSize;

// The directory of both names, which holds the outputs' names.
constexpr char paperDirectory[] = "paper";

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
// False when there is no such directory, and so no page file.
bool takeDirectory(const char *directory, bool wait)
{
    switch (lockDirectory(directory, wait)) {
    case directoryLocked:
        return true;
    case directoryAbsent:
        return false;
    case directoryInUse:
        failOnFile(directoryBusy, directory, 0);
    case directoryLockFailed:
        failOnFile(directoryNotLocked, directory, errno);
    }
    return false;
}

// Converts the page files present and returns how many there were.
int convertPageFiles(const Options &options)
{
    char pageFileName[nameBufferSize];
    char outputName[nameBufferSize];
    int found = 0;

    for (int16_t n = firstFileNumber; n <= lastFileNumber; ++n) {
        std::strcpy(pageFileName, mkStr("paper/news%i.mad", n));
        OpenPageFile pageFile;
        const PageFileOpening opening = openPageFile(pageFileName, &pageFile);
        const int openError = errno;
        if (opening == pageFileAbsent)
            continue;
        // Skipped, so that the run neither hangs on a FIFO nor deletes it.
        if (opening == pageFileNotRegular) {
            reportOnFile(notRegularFile, pageFileName, 0);
            continue;
        }
        ++found;
        consolePrint("\n\nDatei  : %s", pageFileName);
        // A page file that is there but cannot be opened or read ends the
        // run like a failed page: the Datei line stands before the message,
        // the page file stays.
        if (opening == pageFileFailed)
            failOnFile(readFailed, pageFileName, openError);
        madFile = readPageFile(pageFile.fd);
        if (madFile == nullptr)
            failOnFile(readFailed, pageFileName, errno);
        // Its bytes behind six pages are in no output.
        const bool tooLong = pageFile.status.st_size > pageFileBytes;
        const bool keep = options.keep || tooLong;
        // A page file that is kept loses nothing to a power cut, so its
        // outputs need not wait for the disk.
        DurableOutputs outputs{};
        DurableOutputs *durable = keep ? nullptr : &outputs;
        beginPages(madFile);
        for (madPage = 0; madPage < pagesPerFile; ++madPage) {
            std::strcpy(outputName, mkStr("paper/news%i_%i.gif", n, madPage + 1));
            consolePrint("\nSeite %i: %s", madPage + 1, outputName);
            // Deleted first, so that a read-only earlier output or a link is
            // replaced rather than written through.
            (void)std::remove(outputName);
            writePage(PageSource{madFile, madPage}, outputName, durable);
        }
        if (keep) {
            (void)close(pageFile.fd);
            consolePrint("\nBleibt  : %s\n", pageFileName);
            if (!options.keep)
                reportOnFile(pageFileTooLong, pageFileName, 0);
            continue;
        }
        // The previous page file's outputs went to the disk while this one
        // was converted. A sync that failed there is reported only now,
        // after this file's pages, and both page files stay.
        prepareDeletion(outputs, paperDirectory);
        // Code page 437: \x94 is the o with umlaut.
        consolePrint("\nL\x94sche  : %s\n", pageFileName);
        // Reached only after all six pages are written and closed: a failure
        // has ended the process and left its page file to be rerun. The page
        // file is deleted once its outputs are on the disk, and only if it
        // is still the file that was read.
        handOverDeletion(pageFileName, pageFile);
    }
    awaitDeletion();
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    openMissingStandardDescriptors();
    // The user's locale decides the character set of the messages.
    (void)std::setlocale(LC_ALL, "");
    Options options;
    if (!parseOptions(argc, argv, &options))
        return usageStatus;
    if (options.help) {
        printUsage();
        return consoleFinish() ? 0 : usageStatus;
    }
    if (options.version) {
        printVersion();
        return consoleFinish() ? 0 : usageStatus;
    }
    if (options.directory != nullptr && chdir(options.directory) != 0) {
        consoleError("mad2gif: kann nicht in das Verzeichnis '%s' wechseln: %s\n",
                     options.directory, std::strerror(errno));
        return usageStatus;
    }
    int found = 0;
    if (takeDirectory(paperDirectory, options.wait)) {
        startPageWorkers(options.jobs);
        found = convertPageFiles(options);
    }
    if (found == 0)
        consoleError("\nKeine Seitendatei gefunden (paper/news1.mad bis paper/news99.mad).\n");
    return consoleFinish() ? 0 : 1;
}
