// The deletion of converted page files. A page file goes only once its six
// outputs and the paper/ directory holding their names are on the disk:
// a closed file may stay in memory for many seconds while the deletion of
// the page file reaches the disk first, and a power cut in between would
// lose the page both ways. And it goes only when its name still holds the
// file that was read, unchanged since it was opened.
//
// The wait for the disk (a journal commit and a cache flush per output)
// would add a fifth to a run's time, so it overlaps the conversion of the
// next page files: a page file's outputs and the directory are synced in a
// thread of their own, and once all of them are on the disk, another
// thread checks and deletes the page file, so that a slow unlink does not
// hold up the next page file's syncs. At most one page file is being
// synced and one deleted at a time.
#ifndef MAD2GIF_DELETION_H
#define MAD2GIF_DELETION_H

#include "console.h"
#include "page_file.h"

#include <pthread.h>

constexpr int outputNameSize = 26;

// The outputs of one page file, each held open from its creation until it
// is known to be on the disk.
struct DurableOutputs {
    int descriptors[pagesPerFile];
    char names[pagesPerFile][outputNameSize];
    int16_t count;
};

// Keeps the descriptor fd of the output name, complete under its name, to
// be synced and closed by the deletion.
void keepOutput(DurableOutputs &outputs, int fd, const char *name);

// A page file handed over for its deletion, and what its stage found.
struct DeletionJob {
    DurableOutputs outputs;
    char pageFile[outputNameSize];
    OpenPageFile opened;
    bool failed;
    Failure failure;
};

// A stage's thread, when it runs in one.
struct DeletionStage {
    pthread_t thread;
    bool running;
};

struct Deletion {
    int directoryFd;           // the directory holding the outputs' names
    const char *directoryName;
    DeletionJob syncing;       // its outputs being synced
    DeletionJob removing;      // being checked and deleted
    bool removalBefore;        // the syncing thread found the removal before failed
    Failure removalFailure;
    DeletionStage syncStage;
    DeletionStage removalStage;
    bool syncsHandedOver;      // and not yet awaited
};

// The deletions of the run, whose outputs' names are in the directory open
// on directoryFd.
void startDeletion(Deletion &deletion, int directoryFd, const char *directoryName);

// Waits for the syncs handed over before. False, with the failure, when
// one of them failed, or the deletion of the page file before them: that
// page file stays, and so do those after it.
bool prepareDeletion(Deletion &deletion, Failure *failure);

// Hands the page file name, open as file, with its outputs over to the
// stages, which close all their descriptors when done.
void handOverDeletion(Deletion &deletion, const char *name, const OpenPageFile &file,
                      DurableOutputs &outputs);

// Waits for the deletions handed over, to their end. False, with the
// failure, when one failed: its page file stays, and so do those after it.
bool awaitDeletion(Deletion &deletion, Failure *failure);

// Waits for the stages under way, whatever they find, so that no page file
// is left half handled and no thread outlives the run.
void stopDeletion(Deletion &deletion);

#endif
