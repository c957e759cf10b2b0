// One run at a time in a directory. Two runs on the same page files would
// delete and recreate each other's outputs, and one could delete a page
// file whose outputs the other has just replaced.
#ifndef MAD2GIF_DIRECTORY_LOCK_H
#define MAD2GIF_DIRECTORY_LOCK_H

enum DirectoryLocking {
    directoryLocked,
    directoryAbsent, // no such directory: nothing to convert
    directoryInUse,  // another process holds the lock
    directoryLockFailed, // errno says why
};

// Takes an exclusive lock on directory for the rest of the process; the
// kernel releases it when the process ends, however it ends. With wait,
// waits for another process's lock instead of giving directoryInUse.
DirectoryLocking lockDirectory(const char *directory, bool wait);

#endif
