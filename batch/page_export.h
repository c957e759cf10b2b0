// Turns one page of a page file into one GIF file.
#ifndef MAD2GIF_PAGE_EXPORT_H
#define MAD2GIF_PAGE_EXPORT_H

#include "durable_output.h"
#include "encoded_page.h"
#include "gifwriter.h"
#include "page_file.h"

#include <cstdint>

// Entries of the palette, stored afresh by every saveGIF, and bits per pixel.
extern int16_t paletteSize;
extern int16_t paletteBits;

// Writes the page to path as a new file; the caller has deleted any file of
// that name, and whatever appears there meanwhile is not written through.
// With outputs given, the output's descriptor is kept there to be made
// durable before the page file goes. Returns only on success; any failure
// ends the process (status 1 after a failure of the writer or of keeping
// the descriptor, -3 when the palette cannot be allocated).
void savePage(const PageSource &source, const char *path, DurableOutputs *outputs);

// savePage in two halves, so that a worker can encode a page while the
// driver writes another. encodePage makes the GIF file of the page in
// memory, in page; pixels has room for the page's pixels. It never ends the
// process: a failure is kept in page, for saveEncodedPage to report.
void encodePage(const PageSource &source, uint8_t *pixels, EncodedPage &page);

// Writes the page that encodePage made to path as savePage would have, and
// ends the process where savePage would have, with the same messages and
// statuses.
void saveEncodedPage(const EncodedPage &page, const PageSource &source, const char *path,
                     DurableOutputs *outputs);

// savePage of page madPage of madFile, without keeping its descriptor.
void saveGIF(const char *path);

// Creates path and writes a width x height image of page madPage of madFile
// with the given global colour table. Columns and rows beyond the page's
// 416 x 598 pixels are 0.
void saveImage(const GifColor *colors, int16_t bits, int16_t width, int16_t height,
               const char *path);

// Prints the writer's last error and a line naming path, the output it was
// writing, with the system's reason, closes handle when there is one and
// ends the process with status 1.
[[noreturn]] void gifAbort(GifHandle *handle, const char *path);

#endif
