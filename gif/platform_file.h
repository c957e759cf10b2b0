// The few file operations whose flags differ between platforms.
#ifndef PLATFORM_FILE_H
#define PLATFORM_FILE_H

// Opens path write-only, creating it readable and writable by the owner;
// an existing file is cut to length 0, or, with exclusive, makes the open
// fail. Returns the descriptor, or -1.
int platformCreateForWriting(const char *path, bool exclusive);

// Switches off line-end translation on fd. Nothing translates here.
void platformSetUntranslated(int fd);

#endif
