#include "page_file.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *madFile = nullptr;
int16_t madPage = 0;

FILE *openPageFile(const char *name)
{
    // Non-blocking, so that a FIFO does not wait for a writer (a regular
    // file ignores the flag). The type is tested on the open descriptor,
    // so the file tested is the file read, whatever replaces the name.
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat status;
    FILE *stream = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        stream = fdopen(fd, "rb");
    if (stream == nullptr)
        close(fd);
    return stream;
}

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
