// mad2gif: converts every page file paper/news1.mad .. paper/news99.mad in
// the current directory into six GIF files and deletes it afterwards.
#include "durable_output.h"
#include "file_failure.h"
#include "mk_str.h"
#include "page_export.h"
#include "page_file.h"
#include "page_file_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int16_t firstFileNumber = 1;
constexpr int16_t lastFileNumber = 99;

// The longest names built are 16 and 18 characters (paper/news99.mad,
// paper/news99_6.gif).
constexpr int nameBufferSize = outputNameSize;

// The directory of both names, which holds the outputs' names.
constexpr char paperDirectory[] = "paper";

} // namespace

int main()
{
    char pageFileName[nameBufferSize];
    char outputName[nameBufferSize];

    for (int16_t n = firstFileNumber; n <= lastFileNumber; ++n) {
        std::strcpy(pageFileName, mkStr("paper/news%i.mad", n));
        const int pageFile = openPageFile(pageFileName);
        if (pageFile < 0)
            continue;
        std::printf("\n\nDatei  : %s", pageFileName);
        // A read error after the open ends the run like a failed page: the
        // Datei line stands before the message, the page file stays.
        madFile = readPageFile(pageFile);
        if (madFile == nullptr)
            failOnFile(readFailed, pageFileName, errno);
        DurableOutputs outputs{};
        for (madPage = 0; madPage < pagesPerFile; ++madPage) {
            std::strcpy(outputName, mkStr("paper/news%i_%i.gif", n, madPage + 1));
            std::printf("\nSeite %i: %s", madPage + 1, outputName);
            // Deleted first, so that a read-only earlier output or a link is
            // replaced rather than written through.
            (void)std::remove(outputName);
            savePage(PageSource{madFile, madPage}, outputName, &outputs);
        }
        makeOutputsDurable(outputs, paperDirectory);
        // Code page 437: \x94 is the o with umlaut.
        std::printf("\nL\x94sche  : %s\n", pageFileName);
        // Reached only after all six pages are written, closed and on the
        // disk: a failure has ended the process and left its page file to be
        // rerun.
        (void)std::remove(pageFileName);
    }
    return 0;
}
