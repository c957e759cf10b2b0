// Outputs that are on the disk before their page file is deleted. A closed
// file may stay in memory for many seconds while the deletion of the page
// file reaches the disk first; a power cut in between would lose the page
// both ways.
#ifndef MAD2GIF_DURABLE_OUTPUT_H
#define MAD2GIF_DURABLE_OUTPUT_H

#include "page_file.h"

constexpr int outputNameSize = 26;

// The outputs of one page file, each held open from its creation until it
// is known to be on the disk.
struct DurableOutputs {
    int descriptors[pagesPerFile];
    char names[pagesPerFile][outputNameSize];
    int16_t count;
};

// Keeps a descriptor of the output name that the writer has just created on
// fd. False, with errno, when there is no descriptor to be had (EMFILE also
// for a seventh output).
bool keepOutput(DurableOutputs &outputs, int fd, const char *name);

// Starts writing the last kept output to the disk, now that it is closed
// and complete, so that the wait before the deletion finds it done or
// under way while the next pages are converted.
void startWriteBack(const DurableOutputs &outputs);

// Waits until every kept output and the directory that holds their names
// are on the disk, then lets go of the outputs. A sync that fails ends the
// run with a message naming the file or the directory.
void makeOutputsDurable(DurableOutputs &outputs, const char *directory);

#endif
