#include "page_file.h"

const PageFileBytes *madFile = nullptr;
int16_t madPage = 0;

void readPageRow(const PageSource &source, int16_t y, uint8_t *destination)
{
    // The page part stays in 16 bits (at most 5 * 4 * 598 = 11,960) before it
    // is widened; the row part is formed in 32 bits from the start.
    const auto pageRows = static_cast<int16_t>(source.page * planeCount * pageHeight);
    const int32_t base = int32_t{pageRows} * planeRowBytes + int32_t{y} * planeRowBytes;
    const PageFileBytes &file = *source.file;
    const int32_t last = base + (planeCount - 1) * planeBytes + planeRowBytes;

    if (base >= 0 && last <= file.length) {
        const uint8_t *plane = file.bytes + base;
        for (int16_t i = 0; i < planeRowBytes; ++i)
            for (int16_t k = 0; k < planeCount; ++k)
                destination[planeCount * i + k] = plane[k * planeBytes + i];
        return;
    }
    // Bytes a short file lacks read as 0, so the output is the same every
    // run; the same test keeps a row or page out of range inside the buffer.
    for (int16_t i = 0; i < planeRowBytes; ++i)
        for (int16_t k = 0; k < planeCount; ++k) {
            const int32_t at = base + k * planeBytes + i;
            destination[planeCount * i + k] = at >= 0 && at < file.length ? file.bytes[at] : 0;
        }
}

void madReadRow(int16_t y, uint8_t *destination)
{
    readPageRow(PageSource{madFile, madPage}, y, destination);
}
