#include "page_file.h"
#include "page_file_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Row = std::array<uint8_t, pageWidth>;

Row readRow(const PageFile &file, int16_t page, int16_t y)
{
    Row row;
    row.fill(0xEE);
    readPageRow(file.page(page), y, row.data());
    return row;
}

TEST(ReadPageRow, FindsEachPixelAtItsPlanarOffset)
{
    struct Case {
        int16_t page, x, y;
        int32_t offset;
    };
    const Case cases[] = {
        {0, 0, 0, 0},         {0, 1, 0, 62192},    {0, 2, 0, 124384},   {0, 3, 0, 186576},
        {0, 4, 0, 1},         {0, 0, 1, 104},      {0, 415, 0, 186679}, {0, 0, 597, 62088},
        {1, 0, 0, 248768},    {2, 5, 10, 497536 + 62192 + 1040 + 1},
        {5, 415, 597, 1492607},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " x " << c.x << " y " << c.y);
        // One marked byte in a file of zeros: it must land at (x, y) and
        // nowhere else in that row.
        std::vector<uint8_t> bytes(pageFileBytes, 0);
        bytes[c.offset] = 0xA5;
        PageFile file(bytes);
        Row expected{};
        expected[c.x] = 0xA5;
        EXPECT_EQ(readRow(file, c.page, c.y), expected);
    }
}

TEST(ReadPageRow, GivesTheSameRowInAnyOrder)
{
    PageFile file(patternFile(pageFileBytes));
    const Row first = readRow(file, 3, 300);
    (void)readRow(file, 3, 597);
    (void)readRow(file, 0, 0);
    EXPECT_EQ(readRow(file, 3, 300), first);
    for (int16_t x = 0; x < pageWidth; ++x)
        ASSERT_EQ(first[x], patternAt(planarOffset(3, x, 300))) << x;
}

TEST(ReadPageRow, WritesExactly416Bytes)
{
    PageFile file(patternFile(pageFileBytes));
    std::array<uint8_t, pageWidth + 8> buffer;
    buffer.fill(0xEE);
    readPageRow(file.page(2), 17, buffer.data());
    for (size_t i = pageWidth; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << i;
}

// What a short file cannot deliver reads as 0, also after a row that did
// deliver data, so nothing of an earlier row leaks into a later one.
TEST(ReadPageRow, ReadsBytesBeyondTheEndOfTheFileAsZero)
{
    struct Case {
        int32_t size;
        int16_t page, y;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, 0},
        {62192 + 50, 0, 0},          // plane 1 of the top row ends mid-row
        {pageBytes + 2 * planeBytes + 104 * 9 + 20, 1, 9},
        {pageFileBytes - 1, 5, 597}, // only the very last pixel is missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        PageFile file(patternFile(c.size));
        (void)readRow(file, 0, 0); // whatever was delivered before
        const Row row = readRow(file, c.page, c.y);
        for (int16_t x = 0; x < pageWidth; ++x) {
            const int32_t offset = planarOffset(c.page, x, c.y);
            ASSERT_EQ(row[x], offset < c.size ? patternAt(offset) : 0) << x;
        }
    }
}

TEST(ReadPageRow, IgnoresBytesBehindSixPages)
{
    std::vector<uint8_t> bytes = patternFile(pageFileBytes);
    Row last;
    {
        PageFile exact(bytes);
        last = readRow(exact, 5, 597);
    }
    bytes.resize(pageFileBytes + 4096, 0x77);
    PageFile longer(bytes);
    EXPECT_EQ(readRow(longer, 5, 597), last);
}

// A descriptor that cannot be read gives no bytes at all, not a short file.
TEST(ReadPage, ReportsAReadError)
{
    struct Case {
        const char *name;
        int fd;
        int error;
    };
    char tempName[] = "/tmp/mad2gif-page-XXXXXX";
    const int made = mkstemp(tempName);
    ASSERT_GE(made, 0);
    const int writeOnly = open(tempName, O_WRONLY);
    (void)close(made);
    (void)unlink(tempName);
    const Case cases[] = {
        {"a directory", open("/tmp", O_RDONLY | O_DIRECTORY), EISDIR},
        {"open for writing only", writeOnly, EBADF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.fd, 0);
        errno = 0;
        static PageFileBytes file;
        EXPECT_FALSE(readPage(c.fd, &file, 0));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(close(c.fd), 0);
    }
}

// The descriptor is held until the page file's deletion compares it with
// the name.
TEST(ReadPage, LeavesTheDescriptorOpen)
{
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    static PageFileBytes file;
    ASSERT_TRUE(readPages(fd, &file));
    EXPECT_EQ(std::count(std::begin(file.pageLengths), std::end(file.pageLengths), 0), pagesPerFile);
    EXPECT_EQ(close(fd), 0);
}

// A buffer is read into again for a later page file: what a short one lacks
// reads as 0, not as the bytes of the longer file before it.
TEST(ReadPage, ZeroesWhatAShortFileLacksInARecycledBuffer)
{
    static PageFileBytes file;
    load(std::vector<uint8_t>(pageFileBytes, 0x5A), &file);
    load(std::vector<uint8_t>(1000, 0x11), &file);
    const int32_t lengths[pagesPerFile] = {1000, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(lengths), std::end(lengths), file.pageLengths));
    EXPECT_EQ(std::count(file.bytes + 1000, file.bytes + pageFileBytes, 0), pageFileBytes - 1000);
    Row row;
    readPageRow(PageSource{&file, 0}, 0, row.data());
    EXPECT_EQ(row[415], 0);
}

// The deletion reads the page file again through its descriptor and
// compares every byte with those converted: any change shows, at the start,
// across the pieces it reads in, at the end, one byte or sixteen, and so
// does a file grown or cut by one byte.
TEST(HoldsBytes, SeesEveryChangeOfTheBytes)
{
    struct Case {
        const char *name;
        int32_t length;      // of the file read
        int32_t changeAt;    // -1: none
        int32_t changeBytes; // bytes flipped from changeAt on
        int32_t fileLength;  // of the file compared
        bool same;
    };
    const Case cases[] = {
        {"unchanged", pageFileBytes, -1, 0, pageFileBytes, true},
        {"unchanged, short", 5000, -1, 0, 5000, true},
        {"empty", 0, -1, 0, 0, true},
        {"first byte", pageFileBytes, 0, 1, pageFileBytes, false},
        {"across two pieces", pageFileBytes, 32 * 1024 - 8, 16, pageFileBytes, false},
        {"last byte", pageFileBytes, pageFileBytes - 1, 1, pageFileBytes, false},
        {"sixteen bytes", 5000, 100, 16, 5000, false},
        {"one byte longer", 5000, -1, 0, 5001, false},
        {"one byte shorter", 5000, -1, 0, 4999, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = patternFile(c.length);
        PageFile read(bytes);
        bytes.resize(size_t(c.fileLength), 0x33);
        for (int32_t i = 0; c.changeAt >= 0 && i < c.changeBytes; ++i)
            bytes[size_t(c.changeAt + i)] ^= 0x10;
        FILE *now = temporaryFile(bytes);
        EXPECT_EQ(holdsBytes(fileno(now), *read.loaded), c.same);
        std::fclose(now);
    }
}

// Pages read while the file changed (a short first page, the next one full:
// the file grew between their reads) are the bytes of no file, short or
// long, and so of none that the deletion may remove.
TEST(HoldsBytes, SeesPagesReadFromAChangingFile)
{
    const std::vector<uint8_t> whole = patternFile(pageFileBytes);
    const std::vector<uint8_t> start(whole.begin(), whole.begin() + 1000);
    static PageFileBytes file;
    FILE *shortFile = temporaryFile(start);
    FILE *longFile = temporaryFile(whole);
    ASSERT_TRUE(readPage(fileno(shortFile), &file, 0));
    for (int16_t page = 1; page < pagesPerFile; ++page)
        ASSERT_TRUE(readPage(fileno(longFile), &file, page));
    EXPECT_FALSE(holdsBytes(fileno(shortFile), file));
    EXPECT_FALSE(holdsBytes(fileno(longFile), file));
    // Nor a file of the bytes kept, one after the other as far as the
    // pages hold them: the first page's missing bytes then stand in for
    // the next page's, whose output shows what that file never held.
    const int32_t held = 1000 + (pagesPerFile - 1) * pageBytes;
    FILE *runTogether = temporaryFile(std::vector<uint8_t>(file.bytes, file.bytes + held));
    EXPECT_FALSE(holdsBytes(fileno(runTogether), file));
    std::fclose(runTogether);
    // The same pages read from one file are its bytes.
    ASSERT_TRUE(readPage(fileno(longFile), &file, 0));
    EXPECT_TRUE(holdsBytes(fileno(longFile), file));
    std::fclose(shortFile);
    std::fclose(longFile);
}

} // namespace
