// Write and allocation failures while the writer works.
#include "allocation_seam.h"
#include "writer_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct FailureTest : WriterTest {
    void TearDown() override { failAllocation(0); }
};

// Writes beyond limit bytes fail with EFBIG for as long as it lives.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t limit)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

GifHandle *openDevFull()
{
    const int fd = open("/dev/full", O_WRONLY);
    EXPECT_GE(fd, 0);
    return gifOpenFd(static_cast<int16_t>(fd));
}

// Fills the stream buffer with data blocks up to about `bytes`, so that the
// next writes cross its end and reach the file.
void fillBuffer(GifHandle *h, int bytes)
{
    Bytes block(256, 0x55);
    block[0] = 255;
    for (int i = 0; i < bytes / 256; ++i)
        ASSERT_EQ(gifWriteDataBlock(h, 0, block.data()), 1);
}

TEST_F(FailureTest, ImageDataOnAFullDiskReportsDiskFull)
{
    GifHandle *h = openDevFull();
    ASSERT_NE(h, nullptr);
    const auto palette = greyPalette(8);
    ASSERT_EQ(gifScreenDescriptor(h, 416, 598, 8, 0, 8, palette.data()), 1);
    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 416, 598, 0, 8, nullptr), 1);
    Bytes row(416);
    int16_t result = 1;
    uint32_t seed = 1;
    for (int y = 0; y < 598 && result == 1; ++y) {
        for (auto &p : row)
            p = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16) | 0xF0;
        result = gifWritePixels(h, row.data(), 416);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gifError, GIF_ERR_DISK_FULL);
    EXPECT_EQ(gifClose(h), 0);
    EXPECT_EQ(gifError, GIF_ERR_CLOSE);
}

TEST_F(FailureTest, TestedWritesReportWriteFailures)
{
    const auto palette = greyPalette(8);
    const struct {
        const char *what;
        std::function<int16_t(GifHandle *)> call;
        std::function<void(GifHandle *)> check;
    } cases[] = {
        {"global colour table",
         [&](GifHandle *h) { return gifScreenDescriptor(h, 1, 1, 8, 0, 8, palette.data()); },
         [](GifHandle *h) {
             EXPECT_EQ(h->state->flags & GIF_F_SD, 0);
             EXPECT_NE(h->globalColors, nullptr);
         }},
        {"local colour table",
         [&](GifHandle *h) { return gifImageDescriptor(h, 0, 0, 1, 1, 0, 8, palette.data()); },
         [](GifHandle *h) {
             EXPECT_EQ(h->state->flags & GIF_F_ID, 0);
             EXPECT_NE(h->localColors, nullptr);
         }},
        {"data block", [](GifHandle *h) {
             Bytes block(256, 1);
             block[0] = 255;
             int16_t result = 1;
             for (int i = 0; i < 4 && result; ++i)
                 result = gifWriteDataBlock(h, 0, block.data());
             return result;
         },
         [](GifHandle *) {}},
        {"block terminator", [](GifHandle *h) {
             int16_t result = 1;
             for (int i = 0; i < 1024 && result; ++i) {
                 h->state->pixelsLeft = 1;
                 result = gifWriteDataBlock(h, 0, nullptr);
             }
             return result;
         },
         [](GifHandle *h) { EXPECT_NE(h->state->pixelsLeft, 0); }},
    };
    for (const auto &c : cases) {
        GifHandle *h = openDevFull();
        ASSERT_NE(h, nullptr);
        fillBuffer(h, 16384 - 300);
        gifError = GIF_OK;
        EXPECT_EQ(c.call(h), 0) << c.what;
        EXPECT_EQ(gifError, GIF_ERR_WRITE) << c.what;
        c.check(h);
        EXPECT_EQ(gifClose(h), 0) << c.what;
    }
}

TEST_F(FailureTest, BytesLostInAnUncheckedWriteFailTheClose)
{
    // The extension header's write overflows the buffer while the limit
    // holds; the limit is gone again by the time the file is closed.
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    fillBuffer(h, 16384 - 256);
    const uint8_t data[255] = {};
    {
        FileSizeLimit limit(0);
        EXPECT_EQ(gifWriteExtension(h, 0x01, 255, data), 1);
        EXPECT_EQ(gifWriteExtension(h, 0x01, 255, data), 1);
    }
    gifError = GIF_OK;
    EXPECT_EQ(gifClose(h), 0);
    EXPECT_EQ(gifError, GIF_ERR_CLOSE);
    EXPECT_LT(readFile(path).size(), 6u + 63 * 256 + 2 * 259 + 1);
}

TEST_F(FailureTest, FullDiskDuringTheLastFlushFailsTheClose)
{
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    const auto palette = greyPalette(8);
    gifScreenDescriptor(h, 1, 1, 8, 0, 8, palette.data());
    FileSizeLimit limit(100);
    EXPECT_EQ(gifClose(h), 0);
    EXPECT_EQ(gifError, GIF_ERR_CLOSE);
}

TEST_F(FailureTest, OpenReleasesWhatItTookWhenMemoryRunsOut)
{
    // Allocations of an open, in order: stream buffer, handle, state, table.
    const struct {
        const char *what;
        int allocation;
        size_t fileSize;
    } cases[] = {{"handle", 2, 0}, {"state", 3, 6}, {"string table", 4, 6}};
    for (const auto &c : cases) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        failAllocation(c.allocation);
        EXPECT_EQ(gifOpenFd(static_cast<int16_t>(fd)), nullptr) << c.what;
        failAllocation(0);
        EXPECT_EQ(gifError, GIF_ERR_NO_MEMORY) << c.what;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << c.what; // the stream closed it
        EXPECT_EQ(readFile(path).size(), c.fileSize) << c.what;
    }

    // Without its buffer the stream writes straight through.
    failAllocation(1);
    GifHandle *h = gifCreate(path.c_str(), 0);
    failAllocation(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readFile(path).size(), 6u);
    EXPECT_EQ(gifClose(h), 1);

    // ... and so the signature meets a full disk at once.
    const int full = open("/dev/full", O_WRONLY);
    failAllocation(1);
    EXPECT_EQ(gifOpenFd(static_cast<int16_t>(full)), nullptr);
    failAllocation(0);
    EXPECT_EQ(gifError, GIF_ERR_WRITE);
    EXPECT_EQ(fcntl(full, F_GETFD), -1);
}

TEST_F(FailureTest, ColourTableCopyThatCannotBeMadeChangesNothing)
{
    const auto palette = greyPalette(8);
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    const long start = std::ftell(h->state->stream);

    failAllocation(1);
    EXPECT_EQ(gifScreenDescriptor(h, 5, 5, 8, 0, 8, palette.data()), 0);
    EXPECT_EQ(gifError, GIF_ERR_NO_MEMORY);
    EXPECT_EQ(h->screenWidth, 0);
    EXPECT_EQ(h->globalColors, nullptr);
    EXPECT_EQ(h->state->flags, GIF_F_OPEN);
    EXPECT_EQ(std::ftell(h->state->stream), start);
    ASSERT_EQ(gifScreenDescriptor(h, 5, 5, 8, 0, 8, palette.data()), 1);

    const long afterScreen = std::ftell(h->state->stream);
    failAllocation(1);
    EXPECT_EQ(gifImageDescriptor(h, 0, 0, 5, 5, 1, 8, palette.data()), 0);
    EXPECT_EQ(gifError, GIF_ERR_NO_MEMORY);
    EXPECT_EQ(h->localColors, nullptr);
    EXPECT_EQ(h->width, 0);
    EXPECT_EQ(h->state->flags & GIF_F_ID, 0);
    EXPECT_EQ(std::ftell(h->state->stream), afterScreen);
    failAllocation(0);
    EXPECT_EQ(gifClose(h), 1);
}

TEST_F(FailureTest, WritingPixelsAllocatesNothing)
{
    GifHandle *h = beginImage(path, 8, 256, 32);
    failAllocation(0);
    Bytes row(256);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 256; ++x)
            row[x] = static_cast<uint8_t>(x * y);
        ASSERT_EQ(gifWritePixels(h, row.data(), 256), 1);
    }
    EXPECT_EQ(allocationsSeen(), 0);
    EXPECT_EQ(gifClose(h), 1);
}

} // namespace
