#include "page_file.h"

#include <cstring>

FILE *madFile = nullptr;
int16_t madPage = 0;

void madReadRow(int16_t y, uint8_t *destination)
{
    // The page part stays in 16 bits (at most 5 * 4 * 598 = 11,960) before it
    // is widened; the row part is formed in 32 bits from the start.
    const auto pageRows = static_cast<int16_t>(madPage * planeCount * pageHeight);
    const int32_t base = int32_t{pageRows} * planeRowBytes + int32_t{y} * planeRowBytes;

    uint8_t planes[planeCount][planeRowBytes];
    for (int16_t k = 0; k < planeCount; ++k) {
        // Cleared first and read as single bytes, so that whatever a short
        // file cannot deliver stays 0 and the output is the same every run.
        std::memset(planes[k], 0, planeRowBytes);
        std::fseek(madFile, base + k * planeBytes, SEEK_SET);
        (void)std::fread(planes[k], 1, planeRowBytes, madFile);
    }
    for (int16_t i = 0; i < planeRowBytes; ++i)
        for (int16_t k = 0; k < planeCount; ++k)
            destination[planeCount * i + k] = planes[k][i];
}
