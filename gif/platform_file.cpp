#include "platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>

int platformCreateForWriting(const char *path, bool exclusive)
{
    int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    return open(path, flags, S_IRUSR | S_IWUSR);
}

void platformSetUntranslated(int) {}
