// The outputs: the paper/ directory that holds them, locked for the run,
// and each page's GIF file written from memory under its name.
#ifndef MAD2GIF_OUTPUTS_H
#define MAD2GIF_OUTPUTS_H

#include "console.h"
#include "deletion.h"
#include "pages.h"

enum DirectoryLocking {
    directoryLocked,
    directoryAbsent,     // no such directory: nothing to convert
    directoryInUse,      // another process holds the lock
    directoryLockFailed, // errno says why
};

// One run at a time in a directory: two runs on the same page files would
// delete and recreate each other's outputs, and one could delete a page
// file whose outputs the other has just replaced. Opens directory into *fd
// and takes an exclusive lock on it for the rest of the process; the kernel
// releases it when the process ends, however it ends. With wait, waits for
// another process's lock instead of giving directoryInUse.
DirectoryLocking lockDirectory(const char *directory, bool wait, int *fd);

// Writes the page's bytes as the new file path in the directory open on
// directoryFd; the caller has deleted any earlier file of that name. The
// file gets its name only once all its bytes are written, and whatever
// appears at the name meanwhile is neither written through nor replaced.
// With outputs given, its descriptor is kept there, to be synced before
// its page file goes; else it is closed. False, with the failure as the
// writer's, when the file cannot be made, written or named; nothing is
// left at path then.
bool saveGIF(int directoryFd, const char *path, const EncodedPage &page, DurableOutputs *outputs,
             Failure *failure);

#endif
