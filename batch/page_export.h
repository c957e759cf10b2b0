// Turns the current page of the page file into one GIF file.
#ifndef MAD2GIF_PAGE_EXPORT_H
#define MAD2GIF_PAGE_EXPORT_H

#include "gifwriter.h"

#include <cstdint>

// Entries of the palette, stored afresh by every saveGIF, and bits per pixel.
extern int16_t paletteSize;
extern int16_t paletteBits;

// Writes page madPage of madFile to path, replacing any file of that name.
// Returns only on success; any failure ends the process (status 1 after a
// writer failure, -3 when the palette cannot be allocated).
void saveGIF(const char *path);

// Creates path and writes a width x height image with the given global
// colour table, reading the rows through madReadRow.
void saveImage(const GifColor *colors, int16_t bits, int16_t width, int16_t height,
               const char *path);

// Prints the writer's last error, closes handle when there is one and ends
// the process with status 1.
[[noreturn]] void gifAbort(GifHandle *handle);

#endif
