// Outputs that are on the disk before their page file is deleted. A closed
// file may stay in memory for many seconds while the deletion of the page
// file reaches the disk first; a power cut in between would lose the page
// both ways.
#ifndef MAD2GIF_DURABLE_OUTPUT_H
#define MAD2GIF_DURABLE_OUTPUT_H

#include "page_file.h"
#include "page_file_loader.h"

constexpr int outputNameSize = 26;

// The outputs of one page file, each held open from its creation until it
// is known to be on the disk.
struct DurableOutputs {
    int descriptors[pagesPerFile];
    char names[pagesPerFile][outputNameSize];
    int16_t count;
};

// Keeps a descriptor of the output name that the writer has just created on
// fd, at 3 or above and closed on exec. False, with errno, when there is no
// descriptor to be had (EMFILE also for a seventh output).
bool keepOutput(DurableOutputs &outputs, int fd, const char *name);

// Starts writing the last kept output to the disk, now that it is closed
// and complete, so that the wait before the deletion finds it done or
// under way while the next pages are converted.
void startWriteBack(const DurableOutputs &outputs);

// The wait for the disk (a journal commit and a cache flush per output)
// would add a fifth to a run's time, so it overlaps the conversion of the
// next page files: the deletion is handed to a thread of its own, which
// syncs the outputs and the directory, and once all of them are on the
// disk, another thread deletes the page file, but only when the name still
// holds the file that was read, unchanged since it was opened. At most one
// page file is being synced and one deleted at a time.

// Waits for the syncs handed over before and hands their page file on to
// its deletion (see awaitDeletion), then opens the directory that holds the
// outputs' names for its sync, a failure ending the run at once, and takes
// the outputs over for the deletion.
void prepareDeletion(DurableOutputs &outputs, const char *directory);

// Hands the deletion of the page file name, open as file, prepared just
// before, over to its threads, which close file's descriptor when done.
void handOverDeletion(const char *name, const OpenPageFile &file);

// Waits for the deletions handed over, to their end. A sync that failed,
// a page file changed since it was opened, or a deletion that failed ends
// the run when the wait comes to it, with a message naming the file or the
// directory; its page file stays, and so do those after it that were not
// deleted yet. prepareDeletion reports a failed sync of the page file
// before, and the failed deletion of the one before that. The run's exit
// waits for the threads under way as well, so that no page file is left
// half handled.
void awaitDeletion();

#endif
