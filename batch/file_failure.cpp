/*
 * Prints file failures through consoleError, ending the process for fatal ones.
 */
#include "file_failure.h"

#include "console.h"

#include <cstdlib>
#include <cstring>

void reportOnFile(const char *what, const char *name, int error)
{
    if (error == 0)
        consoleError("\n%s: %s.\n", what, name);
    else
        consoleError("\n%s: %s: %s.\n", what, name, std::strerror(error));
}

void failOnFile(const char *what, const char *name, int error)
{
    reportOnFile(what, name, error);
    // Runs atexit handlers, so a registered joinStages still waits.
    std::exit(1);
}
