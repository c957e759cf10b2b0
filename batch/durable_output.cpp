#include "durable_output.h"

#include "file_failure.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool keepOutput(DurableOutputs &outputs, int fd, const char *name)
{
    if (outputs.count == pagesPerFile) {
        errno = EMFILE;
        return false;
    }
    // A descriptor of its own: the writer closes its one in gifClose.
    const int kept = dup(fd);
    if (kept < 0)
        return false;
    outputs.descriptors[outputs.count] = kept;
    std::strncpy(outputs.names[outputs.count], name, outputNameSize - 1);
    outputs.names[outputs.count][outputNameSize - 1] = '\0';
    ++outputs.count;
    return true;
}

void startWriteBack(const DurableOutputs &outputs)
{
    // Only a head start: whatever goes wrong here is reported by the
    // fdatasync that waits for the same pages.
    if (outputs.count > 0)
        (void)sync_file_range(outputs.descriptors[outputs.count - 1], 0, 0, SYNC_FILE_RANGE_WRITE);
}

void makeOutputsDurable(DurableOutputs &outputs, const char *directory)
{
    for (int16_t i = 0; i < outputs.count; ++i)
        if (fdatasync(outputs.descriptors[i]) != 0)
            failOnFile(fileNotDurable, outputs.names[i], errno);
    // The names of new files are entries of the directory, synced apart
    // from the files' own data.
    const int fd = open(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0)
        failOnFile(directoryNotDurable, directory, errno);
    (void)close(fd);
    for (int16_t i = 0; i < outputs.count; ++i)
        (void)close(outputs.descriptors[i]);
    outputs.count = 0;
}
