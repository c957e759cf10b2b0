#include "file_failure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void failOnFile(const char *what, const char *name, int error)
{
    std::fprintf(stderr, "\n%s: %s: %s.\n", what, name, std::strerror(error));
    std::exit(1);
}
