// mad2gif: converts every page file paper/news1.mad .. paper/news99.mad in
// the current directory (or the one given with -C) into six GIF files and
// deletes it afterwards, unless asked to keep it.
#include "console.h"
#include "durable_output.h"
#include "file_failure.h"
#include "mk_str.h"
#include "options.h"
#include "page_export.h"
#include "page_file.h"
#include "page_file_loader.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int16_t firstFileNumber = 1;
constexpr int16_t lastFileNumber = 99;

// The longest names built are 16 and 18 characters (paper/news99.mad,
// paper/news99_6.gif).
constexpr int nameBufferSize = outputNameSize;

// The directory of both names, which holds the outputs' names.
constexpr char paperDirectory[] = "paper";

// Converts the page files present and returns how many there were.
int convertPageFiles(const Options &options)
{
    char pageFileName[nameBufferSize];
    char outputName[nameBufferSize];
    int found = 0;

    for (int16_t n = firstFileNumber; n <= lastFileNumber; ++n) {
        std::strcpy(pageFileName, mkStr("paper/news%i.mad", n));
        const int pageFile = openPageFile(pageFileName);
        if (pageFile < 0)
            continue;
        ++found;
        consolePrint("\n\nDatei  : %s", pageFileName);
        // A read error after the open ends the run like a failed page: the
        // Datei line stands before the message, the page file stays.
        madFile = readPageFile(pageFile);
        if (madFile == nullptr)
            failOnFile(readFailed, pageFileName, errno);
        // A page file that is kept loses nothing to a power cut, so its
        // outputs need not wait for the disk.
        DurableOutputs outputs{};
        DurableOutputs *durable = options.keep ? nullptr : &outputs;
        for (madPage = 0; madPage < pagesPerFile; ++madPage) {
            std::strcpy(outputName, mkStr("paper/news%i_%i.gif", n, madPage + 1));
            consolePrint("\nSeite %i: %s", madPage + 1, outputName);
            // Deleted first, so that a read-only earlier output or a link is
            // replaced rather than written through.
            (void)std::remove(outputName);
            savePage(PageSource{madFile, madPage}, outputName, durable);
        }
        if (options.keep)
            continue;
        // The previous page file's outputs went to the disk while this one
        // was converted. A sync that failed there is reported only now,
        // after this file's pages, and both page files stay.
        prepareDeletion(outputs, paperDirectory);
        // Code page 437: \x94 is the o with umlaut.
        consolePrint("\nL\x94sche  : %s\n", pageFileName);
        // Reached only after all six pages are written and closed: a failure
        // has ended the process and left its page file to be rerun. The page
        // file is deleted once its outputs are on the disk.
        handOverDeletion(pageFileName);
    }
    awaitDeletion();
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    // The user's locale decides the character set of the messages.
    (void)std::setlocale(LC_ALL, "");
    Options options;
    if (!parseOptions(argc, argv, &options))
        return usageStatus;
    if (options.help) {
        printUsage();
        return 0;
    }
    if (options.version) {
        printVersion();
        return 0;
    }
    if (options.directory != nullptr && chdir(options.directory) != 0) {
        consoleError("mad2gif: kann nicht in das Verzeichnis '%s' wechseln: %s\n",
                     options.directory, std::strerror(errno));
        return usageStatus;
    }
    if (convertPageFiles(options) == 0)
        consoleError("\nKeine Seitendatei gefunden (paper/news1.mad bis paper/news99.mad).\n");
    return 0;
}
