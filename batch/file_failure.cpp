#include "file_failure.h"

#include "console.h"

#include <cstdlib>
#include <cstring>

void failOnFile(const char *what, const char *name, int error)
{
    consoleError("\n%s: %s: %s.\n", what, name, std::strerror(error));
    std::exit(1);
}
