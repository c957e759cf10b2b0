// The deletion of converted page files, one long-lived stage beside the
// conversion. A page file goes only once its six outputs and the paper/
// directory holding their names are on the disk: a closed file may stay
// in memory for many seconds while the deletion of the page file reaches
// the disk first, and a power cut in between would lose the page both
// ways. And it goes only when the file at its name is the file that was
// read, with the bytes that were read.
//
// The driver hands each converted page file over, in order. The stage
// takes what is waiting, up to deletionBatch page files, syncs all their
// outputs at once (the disk then commits them together), syncs the
// directory once, and then checks and deletes those page files in order.
// The first failure ends the stage: that page file and every one after it
// stay, and the driver reports it at its next hand-over or at the end.
#ifndef MAD2GIF_DELETION_H
#define MAD2GIF_DELETION_H

#include "console.h"
#include "page_file.h"

#include <pthread.h>

// Room for the names, "paper/news99_6.gif" and "paper/news99.mad.deleting"
// the longest.
constexpr int outputNameSize = 26;

// Page files synced together; more waited longer for their syncs than
// they gained on the machines measured.
constexpr int16_t deletionBatch = 4;

// Page files handed over and not yet deleted, at most: each holds its six
// outputs' descriptors and its own. Fewer when the process may not have
// that many descriptors.
constexpr int16_t mostPendingDeletions = 2 * deletionBatch;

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

// Closes the outputs' descriptors, of a page file that is not deleted.
void closeOutputs(DurableOutputs &outputs);

// Puts back a page file that a killed run left under its deletion name,
// with a note, before the page file is looked at; or, where the name is
// taken, leaves both and says so.
void restoreLeftover(const char *pageFile);

// A page file handed over for its deletion.
struct DeletionJob {
    DurableOutputs outputs;
    char pageFile[outputNameSize];
    OpenPageFile opened;
    PageFileDigest digest; // of the bytes that were converted
};

// The threads that sync a batch's outputs at once, besides the stage's own.
constexpr int16_t syncHelpers = deletionBatch * pagesPerFile - 1;

struct Deletion {
    int directoryFd; // the directory holding the outputs' names
    const char *directoryName;
    int16_t capacity; // page files pending at most
    pthread_mutex_t lock;
    pthread_cond_t changed;
    pthread_t stage;
    bool stageRunning;
    DeletionJob jobs[mostPendingDeletions]; // a ring, from first
    int16_t first;
    int16_t pending;
    bool closing;
    bool failed;
    Failure failure;
    // A round of syncs: the helpers take descriptors from the list until
    // none is left.
    pthread_t helpers[syncHelpers];
    int16_t helperCount;
    bool helpersClosing;
    pthread_cond_t syncsGiven;
    pthread_cond_t syncsDone;
    int syncFds[deletionBatch * pagesPerFile];
    int syncErrors[deletionBatch * pagesPerFile];
    int16_t syncCount;
    int16_t nextSync;
    int16_t syncsFinished;
};

// Starts the stage for the run, whose outputs' names are in the directory
// open on directoryFd.
void startDeletion(Deletion &deletion, int directoryFd, const char *directoryName);

// Waits until the stage has room for another page file. False, with the
// failure, when a deletion handed over before failed: nothing more is
// handed over then, and the page files left stay.
bool prepareDeletion(Deletion &deletion, Failure *failure);

// Hands the page file name, open as file and read as digest, with its
// outputs over to the stage, which closes all their descriptors when done.
void handOverDeletion(Deletion &deletion, const char *name, const OpenPageFile &file,
                      const PageFileDigest &digest, DurableOutputs &outputs);

// Waits for the deletions handed over, to their end. False, with the
// failure, when one failed: its page file stays, and so do those after it.
bool awaitDeletion(Deletion &deletion, Failure *failure);

// Lets the stage finish what was handed over and ends its threads, so that
// no page file is left half handled and no thread outlives the run.
void stopDeletion(Deletion &deletion);

#endif
