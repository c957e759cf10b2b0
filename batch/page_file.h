// The planar page file: six pages of 416 x 598 one-byte pixels, each stored
// as the four display planes of a VGA in its unchained 256-colour mode.
#ifndef MAD2GIF_PAGE_FILE_H
#define MAD2GIF_PAGE_FILE_H

#include <cstdint>

constexpr int16_t pageWidth = 416;
constexpr int16_t pageHeight = 598;
constexpr int16_t pagesPerFile = 6;
constexpr int16_t planeCount = 4;
constexpr int16_t planeRowBytes = pageWidth / planeCount;           // 104
constexpr int32_t planeBytes = int32_t{pageHeight} * planeRowBytes; // 62,192
constexpr int32_t pageBytes = planeCount * planeBytes;              // 248,768
constexpr int32_t pageFileBytes = pagesPerFile * pageBytes;         // 1,492,608

// A page file's bytes as far as the file holds them, at most six pages; what
// a short file lacks is not stored and reads as 0.
struct PageFileBytes {
    uint8_t bytes[pageFileBytes];
    int32_t length;
};

// One page of a page file, the source of the rows of one output.
struct PageSource {
    const PageFileBytes *file;
    int16_t page; // 0..5
};

// Writes the 416 pixels of row y of the page, column 0 first, into
// destination. Rows may be read in any order and any number of times.
void readPageRow(const PageSource &source, int16_t y, uint8_t *destination);

// The page file being converted (null when none is loaded) and the index
// 0..5 of the page being converted; both set by the driver.
extern const PageFileBytes *madFile;
extern int16_t madPage;

// readPageRow of page madPage of madFile.
void madReadRow(int16_t y, uint8_t *destination);

#endif
