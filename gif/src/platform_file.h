// The few file and stream operations that differ between platforms.
#ifndef PLATFORM_FILE_H
#define PLATFORM_FILE_H

#include "gifwriter.h"

#include <cstdio>

namespace gifwriter_internal {

// Opens path write-only without cutting it, creating it when it does not
// exist; with exclusive the open fails unless it creates the file. A new file
// gets the permissions of any ordinary new file: read and write for everyone,
// less the umask. created tells whether this open made the file. Returns the
// descriptor, or -1.
int platformOpenForWriting(const char *path, bool exclusive, bool &created);

// Cuts the file on fd to length 0. Only regular files have a length to cut;
// devices and pipes are left as they are. False when the cut fails.
bool platformTruncate(int fd);

// Removes the file of that name; the result is not needed.
void platformRemove(const char *path);

// Switches off line-end translation on fd. Nothing translates here.
void platformSetUntranslated(int fd);

// A write-only stream whose bytes go to write(context, ...), so that a
// caller's sink takes the same output path as a file, stdio's buffering and
// error indicator included. A failed write sets the error indicator. nullptr
// when no stream can be made.
FILE *platformOpenSinkStream(GifWriteFunc write, void *context);

} // namespace gifwriter_internal

#endif
