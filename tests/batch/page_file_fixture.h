// Page files for the converter's unit tests, loaded the way the driver
// loads them.
#ifndef MAD2GIF_PAGE_FILE_FIXTURE_H
#define MAD2GIF_PAGE_FILE_FIXTURE_H

#include "page_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

// A temporary file holding bytes, at its start; closing it removes it.
inline FILE *temporaryFile(const std::vector<uint8_t> &bytes)
{
    FILE *file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    EXPECT_EQ(std::fflush(file), 0);
    std::rewind(file);
    return file;
}

// Reads the six pages of the file open on fd into file, as the tasks of a
// run read a page file, one page each.
inline bool readPages(int fd, PageFileBytes *file)
{
    for (int16_t page = 0; page < pagesPerFile; ++page)
        if (!readPage(fd, file, page))
            return false;
    return true;
}

// Reads a temporary file holding bytes into file, as a run reads a page
// file.
inline void load(const std::vector<uint8_t> &bytes, PageFileBytes *file)
{
    FILE *written = temporaryFile(bytes);
    EXPECT_TRUE(readPages(fileno(written), file));
    std::fclose(written);
}

// A temporary page file with the given bytes, loaded.
struct PageFile {
    explicit PageFile(const std::vector<uint8_t> &bytes) { load(bytes, loaded.get()); }
    PageSource page(int16_t index) const { return PageSource{loaded.get(), index}; }
    PageFile(const PageFile &) = delete;
    PageFile &operator=(const PageFile &) = delete;
    // Too large for the stack.
    std::unique_ptr<PageFileBytes> loaded{new PageFileBytes};
};

// A byte per offset that differs from its neighbours in all six pages.
inline uint8_t patternAt(int32_t offset) { return static_cast<uint8_t>(offset * 7 + offset / 251); }

inline std::vector<uint8_t> patternFile(int32_t size)
{
    std::vector<uint8_t> bytes(size);
    for (int32_t i = 0; i < size; ++i)
        bytes[i] = patternAt(i);
    return bytes;
}

// The file offset of pixel (x, y) of page `page`.
inline int32_t planarOffset(int16_t page, int32_t x, int32_t y)
{
    return page * pageBytes + x % planeCount * planeBytes + y * planeRowBytes + x / planeCount;
}

#endif
