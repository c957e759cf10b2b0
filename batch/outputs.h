// The outputs: the paper/ directory that holds them, locked for the run,
// and each page's GIF file, written unnamed and named once complete, then
// synced to the disk before its page file goes. Every name is one inside
// the locked directory, reached through its descriptor, so that a rename
// of the directory cannot send the run elsewhere; the names given here are
// those the messages show, "paper/news4_2.gif".
#ifndef MAD2GIF_OUTPUTS_H
#define MAD2GIF_OUTPUTS_H

#include "console.h"
#include "pages.h"
#include "scheduler.h"

// The directory of every name, and the prefix that the messages show.
constexpr char paperDirectory[] = "paper";

// A name shown as "paper/NAME", as the locked directory knows it.
const char *inDirectory(const char *shown);

enum DirectoryLocking {
    directoryLocked,
    directoryAbsent,     // no such directory: nothing to convert
    directoryInUse,      // another process holds the lock
    directoryLockFailed, // errno says why
};

// One run at a time in a directory: two runs on the same page files would
// delete and recreate each other's outputs, and one could delete a page
// file whose outputs the other has just replaced. Opens paper/ into *fd
// and takes an exclusive lock on it for the rest of the process; the kernel
// releases it when the process ends, however it ends. With wait, waits for
// another process's lock instead of giving directoryInUse.
DirectoryLocking lockDirectory(bool wait, int *fd);

// Whether the directory's file system makes unnamed files (O_TMPFILE),
// into *makes: where it does not, each output is created under its name
// by the driver. False, with the failure, where the file system reports an
// error at the close of the one made to find out, as it would at an
// output's.
bool makesUnnamedFiles(int directoryFd, bool *makes, Failure *failure);

// Writes the page as a new unnamed file in the directory, into *fd. False,
// with the failure and no descriptor left open, when that fails.
bool writeUnnamedOutput(int directoryFd, const EncodedPage &page, const char *output, int *fd,
                        Failure *failure);

// Gives the output its name, where the earlier file of that name has been
// removed (removeOutput): links the unnamed file open on *fd there, or,
// with *fd -1, writes page to a file of the run's own name beside it,
// newsN_P.gif.writing, and renames that to the name once complete, leaving
// its descriptor in *fd; so that no killed run leaves a part of an output
// under its name. A file that appears at the name meanwhile is neither written through
// nor replaced. False, with the failure, when it fails: nothing is left at
// the name, and no descriptor open (*fd is -1).
bool nameOutput(int directoryFd, int *fd, const EncodedPage &page, const char *output,
                Failure *failure);

// Renames from to to, both names in the directory open on directoryFd,
// where nothing has the name to: with RENAME_NOREPLACE, which refuses a
// taken name in the same step; where the file system lacks it, by a second
// link and the removal of the first, which refuse one too; where it has no
// links either (FAT), by a look that finds the name free and a plain
// rename, which leaves the moment between the two. False, with errno
// (EEXIST for a taken name), when it is not renamed.
bool renameToFreeName(int directoryFd, const char *from, const char *to);

// Closes a named output that needs no sync; when the close fails, its name
// is removed and false returned with the failure.
bool closeOutput(int directoryFd, int fd, const char *output, Failure *failure);

// Removes what is at an output's name (a file, or an empty directory): the
// earlier output before its page is named, so that a read-only one or a
// link is replaced rather than written through, with what a killed run
// left under the run's own name for it; or the output itself, after its
// last step failed.
void removeOutput(int directoryFd, const char *output);

// An output's sync before its page file goes: a task that syncs the file
// and closes it, leaving the failure of either.
struct OutputSync {
    int fd;
    const char *output;
    Failure failure;
    Task task;
};

void syncOutput(void *outputSync);

// The sync of the directory, once a page file's outputs all have their
// names in it: a task that leaves its failure.
struct DirectorySync {
    int fd;
    Failure failure;
    Task task;
};

void syncDirectory(void *directorySync);

#endif
