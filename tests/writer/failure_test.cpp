// Write and allocation failures while the writer works.
#include "allocation_seam.h"
#include "descriptor_seam.h"
#include "writer_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <csignal>
#include <filesystem>
#include <optional>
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

// Puts exactly `bytes` bytes into the stream as data blocks, so that later
// writes meet the end of the stream buffer where a test wants them to.
void fillBuffer(GifHandle *h, long bytes)
{
    Bytes block(256, 0x55);
    for (; bytes > 0; bytes -= block[0] + 1) {
        block[0] = static_cast<uint8_t>(std::min(bytes, 256L) - 1);
        ASSERT_EQ(gifWriteDataBlock(h, 0, block.data()), 1);
    }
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
    // Every case but the first has a screen (without a table) before the
    // buffer is filled, so the call meets the buffer's end at the same byte.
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
        {"extension blocks", [](GifHandle *h) {
             const Bytes data(255, 7);
             const GifSubBlock blocks[2] = {{data.data(), 255}, {data.data(), 255}};
             return gifWriteExtensionBlocks(h, 0x01, 2, blocks);
         },
         [](GifHandle *) {}},
        {"graphics control", [](GifHandle *h) {
             int16_t result = 1;
             for (int i = 0; i < 1024 && result; ++i)
                 result = gifWriteGraphicsControl(h, 10, GIF_DISPOSE_KEEP, GIF_NO_TRANSPARENT);
             return result;
         },
         [](GifHandle *) {}},
    };
    constexpr long screenSize = 7;
    for (const auto &c : cases) {
        GifHandle *h = openDevFull();
        ASSERT_NE(h, nullptr);
        const bool screenFirst = &c != &cases[0];
        if (screenFirst) {
            ASSERT_EQ(gifScreenDescriptor(h, 1, 1, 8, 0, 8, nullptr), 1);
        }
        fillBuffer(h, 16384 - 300 - (screenFirst ? screenSize : 0));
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
    ASSERT_EQ(gifScreenDescriptor(h, 1, 1, 8, 0, 8, nullptr), 1);
    fillBuffer(h, 16384 - 256 - 7);
    const uint8_t data[255] = {};
    {
        FileSizeLimit limit(0);
        EXPECT_EQ(gifWriteExtension(h, 0x01, 255, data), 1);
        EXPECT_EQ(gifWriteExtension(h, 0x01, 255, data), 1);
    }
    gifError = GIF_OK;
    EXPECT_EQ(gifClose(h), 0);
    EXPECT_EQ(gifError, GIF_ERR_CLOSE);
    EXPECT_LT(readFile(path).size(), 6u + 7 + 63 * 256 + 2 * 259 + 1);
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

TEST_F(FailureTest, UnfinishedImageStillReportsAFailedClose)
{
    // Lost bytes outrank the unfinished image: the file is not even what
    // the writer put out.
    GifHandle *h = beginImage(path, 8, 2, 2);
    ASSERT_NE(h, nullptr);
    FileSizeLimit limit(10);
    EXPECT_EQ(gifClose(h), 0);
    EXPECT_EQ(gifError, GIF_ERR_CLOSE);
}

// The outcome of the pixel call that delivers an image's last pixel.
struct Ending {
    int16_t result;
    int16_t code;
    long imageData; // file offset of the image's first sub-block
};

// Writes a 40 x 40 noise image, one row per call, behind `padding` bytes of
// data blocks; a file size limit, when given, holds for the last row only.
Ending writeNoiseImage(const std::string &path, long padding, std::optional<rlim_t> limit)
{
    constexpr int16_t side = 40;
    Ending ending{1, GIF_OK, 0};
    GifHandle *h = gifCreate(path.c_str(), 0);
    EXPECT_NE(h, nullptr);
    if (h == nullptr)
        return ending;
    const auto palette = greyPalette(8);
    EXPECT_EQ(gifScreenDescriptor(h, side, side, 8, 0, 8, palette.data()), 1);
    fillBuffer(h, padding);
    EXPECT_EQ(gifImageDescriptor(h, 0, 0, side, side, 0, 8, nullptr), 1);
    ending.imageData = std::ftell(h->state->stream);
    Bytes row(side);
    uint32_t seed = 1;
    for (int y = 0; y < side; ++y) {
        for (auto &p : row)
            p = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        std::optional<FileSizeLimit> lowered;
        if (y == side - 1 && limit)
            lowered.emplace(*limit);
        gifError = GIF_OK;
        ending.result = gifWritePixels(h, row.data(), side);
        ending.code = gifError;
        if (ending.result == 0)
            break;
    }
    gifClose(h);
    return ending;
}

TEST_F(FailureTest, PixelCallThatEndsTheImageReportsItsLastFailedWrite)
{
    // A written copy shows where the last, partial sub-block lies.
    const Ending reference = writeNoiseImage(path, 0, std::nullopt);
    ASSERT_EQ(reference.result, 1);
    const Bytes file = readFile(path);
    long last = reference.imageData;
    for (long at = last; file.at(size_t(at)) != 0; at += file[size_t(at)] + 1)
        last = at;
    const long lastSize = file[size_t(last)] + 1;
    ASSERT_LT(lastSize, 256) << "the image must end in a partial sub-block";

    // Padding moves it to the end of the stream's second buffer, so that
    // the write that the buffer no longer takes, and that fails against a
    // limit at the first buffer's end, is that sub-block (or the terminator
    // behind it, in the last case): every byte before it is in the file or
    // fits in the buffer.
    constexpr long buffer = 16384;
    const struct {
        const char *what;
        long room; // bytes left in the buffer before the last sub-block
    } cases[] = {
        {"the sub-block finds the buffer full", 0},
        {"only its count byte fits", 1},
        {"all but its last byte fit", lastSize - 1},
        {"it fits exactly, the terminator does not", lastSize},
    };
    for (const auto &c : cases) {
        const long padding = 2 * buffer - c.room - last;
        const Ending ending = writeNoiseImage(path, padding, rlim_t{buffer});
        EXPECT_EQ(ending.imageData, reference.imageData + padding) << c.what;
        EXPECT_EQ(ending.result, 0) << c.what;
        EXPECT_EQ(ending.code, GIF_ERR_DISK_FULL) << c.what;
    }
}

TEST_F(FailureTest, CreateRefusesADescriptorAbove32767WithoutTouchingTheFile)
{
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        const char *what;
        int16_t exclusive;
        bool exists;
    } cases[] = {
        {"existing file", 0, true},
        {"existing file, exclusive", 1, true},
        {"new file", 0, false},
        {"new file, exclusive", 1, false},
    };
    for (const auto &c : cases) {
        const std::string name = dir.file(std::string(c.what) + ".gif");
        if (c.exists)
            writeFile(name, old);
        raiseDescriptors(INT16_MAX + 1);
        gifError = GIF_OK;
        EXPECT_EQ(gifCreate(name.c_str(), c.exclusive), nullptr) << c.what;
        const int opened = lastOpened();
        raiseDescriptors(0);
        EXPECT_EQ(gifError, GIF_ERR_OPEN) << c.what;
        if (opened >= 0) {
            EXPECT_EQ(fcntl(opened, F_GETFD), -1) << c.what; // closed again
        }
        if (c.exists) {
            EXPECT_EQ(readFile(name), old) << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(name)) << c.what;
        }
        // Nothing is left behind that would make a retry fail.
        GifHandle *h = gifCreate(name.c_str(), c.exclusive);
        EXPECT_EQ(h != nullptr, !(c.exists && c.exclusive)) << c.what;
        if (h != nullptr) {
            EXPECT_EQ(gifClose(h), 1) << c.what;
        }
    }
}

// gifCreate opened the descriptor, so it closes it when no stream can be
// attached; gifOpenFd leaves it to its caller (StreamWriterTest). errno
// keeps the reason of the failure, whatever the close reports.
TEST_F(FailureTest, CreateClosesTheDescriptorThatGetsNoStream)
{
    failStreams(true);
    failCloses(true);
    errno = 0;
    GifHandle *h = gifCreate(path.c_str(), 0);
    const int error = errno;
    failCloses(false);
    failStreams(false);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);
    EXPECT_EQ(error, ENOMEM);
    ASSERT_GE(lastOpened(), 0);
    EXPECT_EQ(fcntl(lastOpened(), F_GETFD), -1);
}

TEST_F(FailureTest, CreateTakesTheDescriptor32767)
{
    // An open gets the lowest free descriptor; raised, it is the last that fits.
    const int next = open("/dev/null", O_RDONLY);
    ASSERT_GE(next, 0);
    close(next);
    raiseDescriptors(INT16_MAX - next);
    GifHandle *h = gifCreate(path.c_str(), 0);
    const int opened = lastOpened();
    raiseDescriptors(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(opened, next);
    EXPECT_EQ(h->state->fd, INT16_MAX);
    const auto palette = greyPalette(1);
    ASSERT_EQ(gifScreenDescriptor(h, 1, 1, 1, 0, 1, palette.data()), 1);
    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 1, 1, 0, 1, nullptr), 1);
    ASSERT_EQ(gifWritePixel(h, 1), 1);
    EXPECT_EQ(gifClose(h), 1);
    DecodedGif gif;
    std::string error;
    ASSERT_TRUE(decodeGif(readFile(path), gif, error)) << error;
    EXPECT_EQ(gif.images.at(0).pixels, Bytes{1});
}

// A sink whose every write fails the way a pipe whose reader has gone does.
int brokenPipe(void *, const void *, size_t)
{
    errno = EPIPE;
    return -1;
}

// The codes that carry the system's reason leave it in errno, whatever the
// calls that clean up after the failure do to it.
// call() with the n-th allocation from now on failing, and none after it.
bool failingAllocation(int n, const std::function<bool()> &call)
{
    failAllocation(n);
    const bool failed = call();
    failAllocation(0);
    return failed;
}

TEST_F(FailureTest, ErrnoHoldsTheReasonOfTheCodesThatHaveOne)
{
    const auto palette = greyPalette(8);
    const std::string missing = dir.file("missing/x.gif");
    const struct {
        const char *what;
        int16_t code;
        int error;
        // True when the call under test failed; a handle it leaves is closed
        // once errno has been read.
        std::function<bool(GifHandle *&)> fails;
    } cases[] = {
        {"create in a missing directory", GIF_ERR_OPEN, ENOENT,
         [&](GifHandle *&) { return gifCreate(missing.c_str(), 0) == nullptr; }},
        {"create without a path", GIF_ERR_OPEN, EINVAL,
         [](GifHandle *&) { return gifCreate(nullptr, 0) == nullptr; }},
        {"create exclusively over a file", GIF_ERR_OPEN, EEXIST, [&](GifHandle *&) {
             writeFile(path, {'x'});
             return gifCreate(path.c_str(), 1) == nullptr;
         }},
        {"create beyond descriptor 32767", GIF_ERR_OPEN, EMFILE, [&](GifHandle *&) {
             raiseDescriptors(INT16_MAX + 1);
             const bool failed = gifCreate(dir.file("high.gif").c_str(), 0) == nullptr;
             raiseDescriptors(0);
             return failed;
         }},
        {"sink without a function", GIF_ERR_OPEN, EINVAL,
         [](GifHandle *&) { return gifOpenSink(nullptr, nullptr) == nullptr; }},
        {"no memory for the state", GIF_ERR_NO_MEMORY, ENOMEM, [&](GifHandle *&) {
             return failingAllocation(3, [&] { return gifCreate(path.c_str(), 0) == nullptr; });
         }},
        // The stream's close then fails to write the signature it holds.
        {"no memory for the state of a stream on a full disk", GIF_ERR_NO_MEMORY, ENOMEM,
         [](GifHandle *&) {
             const int full = open("/dev/full", O_WRONLY);
             return failingAllocation(
                 3, [&] { return gifOpenFd(static_cast<int16_t>(full)) == nullptr; });
         }},
        {"no memory for a colour table copy", GIF_ERR_NO_MEMORY, ENOMEM, [&](GifHandle *&h) {
             h = gifCreate(path.c_str(), 0);
             return failingAllocation(
                 1, [&] { return gifScreenDescriptor(h, 1, 1, 8, 0, 8, palette.data()) == 0; });
         }},
        {"signature on a full disk", GIF_ERR_WRITE, ENOSPC, [](GifHandle *&) {
             const int full = open("/dev/full", O_WRONLY);
             return failingAllocation(
                 1, [&] { return gifOpenFd(static_cast<int16_t>(full)) == nullptr; });
         }},
        {"colour table on a full disk", GIF_ERR_WRITE, ENOSPC, [&](GifHandle *&h) {
             h = openDevFull();
             fillBuffer(h, 16384 - 300);
             const bool failed = gifScreenDescriptor(h, 1, 1, 8, 0, 8, palette.data()) == 0;
             return failed;
         }},
        {"image data on a full disk", GIF_ERR_DISK_FULL, ENOSPC, [&](GifHandle *&h) {
             h = openDevFull();
             gifScreenDescriptor(h, 200, 200, 8, 0, 8, palette.data());
             gifImageDescriptor(h, 0, 0, 200, 200, 0, 8, nullptr);
             Bytes frame = noise(200 * 200, 8, 5);
             const bool failed = gifWritePixels(h, frame.data(), 200 * 200) == 0;
             return failed;
         }},
        {"last flush on a full disk", GIF_ERR_CLOSE, ENOSPC, [&](GifHandle *&) {
             GifHandle *h = openDevFull();
             gifScreenDescriptor(h, 1, 1, 8, 0, 8, palette.data());
             return gifClose(h) == 0;
         }},
        {"last flush into a broken pipe", GIF_ERR_CLOSE, EPIPE, [](GifHandle *&) {
             GifHandle *h = gifOpenSink(brokenPipe, nullptr);
             return h != nullptr && gifClose(h) == 0;
         }},
    };
    for (const auto &c : cases) {
        gifError = GIF_OK;
        errno = 0;
        GifHandle *left = nullptr;
        EXPECT_TRUE(c.fails(left)) << c.what;
        const int error = errno;
        EXPECT_EQ(gifError, c.code) << c.what;
        EXPECT_EQ(error, c.error) << c.what << ": " << std::strerror(error);
        gifClose(left);
    }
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
