// The deletion of a converted page file. A page file goes only once its
// six outputs and the paper/ directory holding their names are on the disk:
// a closed file may stay in memory for many seconds while the deletion of
// the page file reaches the disk first, and a power cut in between would
// lose the page both ways. And it goes only when the file at its name is
// the file that was read, with the bytes that were read.
#ifndef MAD2GIF_DELETION_H
#define MAD2GIF_DELETION_H

#include "console.h"
#include "page_file.h"

// Room for every name the run shows, "paper/news99.mad.deleting" the
// longest.
constexpr int nameSize = 32;

// Whether a killed run left the page file pageFile (the name shown) under
// its deletion name.
bool leftoverThere(int directoryFd, const char *pageFile);

// Puts back a page file that a killed run left under its deletion name,
// with a note, before the page file is looked at; or, where the name is
// taken, leaves both and says so. pageFile is the name shown.
void restoreLeftover(int directoryFd, const char *pageFile);

// Another program that holds the page file open for writing, or mapped
// writable, may write it yet. A read lease on the descriptor held since the
// open is refused then, and broken by any open for writing after it; where
// the file system or the file's owner allows none, the bytes alone decide.
enum Lease : int8_t { leaseHeld, leaseRefused, noLease };

// The deletion of the page file pageFile (the name shown), open as file,
// whose bytes were read as bytes, in the directory open on directoryFd, in
// two steps, so that its check runs while its outputs are synced. First it
// is renamed to a name of the run's own, so that nothing renamed onto its
// name afterwards is what is deleted; there it must be the file open on
// file.fd, holding exactly bytes, read again through that descriptor. Then,
// once its outputs are on the disk, it is removed; where they are not, it
// goes back to its name.
struct Deletion {
    const char *pageFile;
    const OpenPageFile *file;
    Lease lease;
    bool renamed; // under the run's own name
    bool same;    // there the file read, with the bytes read
    Failure failure; // why it was not renamed
};

Deletion beginDeletion(int directoryFd, const char *pageFile, const OpenPageFile &file,
                       const PageFileBytes &bytes);

// Ends the deletion: with outputsDurable, removes the page file; false,
// with the failure, when it is not or cannot be removed: it goes back to
// its name, or stays under the run's where the name is taken. Without,
// puts it back; false, with the failure, only where it stays under the
// run's name.
bool endDeletion(int directoryFd, Deletion &deletion, bool outputsDurable, Failure *failure);

#endif
