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

// Deletes the page file pageFile (the name shown), open as file, whose
// bytes were read as bytes, in the directory open on directoryFd. It is
// renamed to a name of the run's own first, so that nothing renamed onto
// its name afterwards is what is deleted; there it must be the file open
// on file.fd, holding exactly bytes, read again through that descriptor.
// False, with the failure, when it is not or cannot be deleted: it goes
// back to its name, or stays under the run's where the name is taken.
bool deletePageFile(int directoryFd, const char *pageFile, const OpenPageFile &file,
                    const PageFileBytes &bytes, Failure *failure);

#endif
