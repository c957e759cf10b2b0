// The planar page file: six pages of 416 x 598 one-byte pixels, each stored
// as the four display planes of a VGA in its unchained 256-colour mode.
#ifndef MAD2GIF_PAGE_FILE_H
#define MAD2GIF_PAGE_FILE_H

#include <cstdint>
#include <cstdio>

constexpr int16_t pageWidth = 416;
constexpr int16_t pageHeight = 598;
constexpr int16_t pagesPerFile = 6;
constexpr int16_t planeCount = 4;
constexpr int16_t planeRowBytes = pageWidth / planeCount;           // 104
constexpr int32_t planeBytes = int32_t{pageHeight} * planeRowBytes; // 62,192
constexpr int32_t pageBytes = planeCount * planeBytes;              // 248,768
constexpr int32_t pageFileBytes = pagesPerFile * pageBytes;         // 1,492,608

// The page file being converted (null after a failed open) and the index
// 0..5 of the page being converted; both set by the driver.
extern FILE *madFile;
extern int16_t madPage;

// Writes the 416 pixels of row y of page madPage, column 0 first, into
// destination. Seeks before every read, so rows may come in any order.
// Bytes that lie beyond the end of the file are delivered as 0.
void madReadRow(int16_t y, uint8_t *destination);

#endif
