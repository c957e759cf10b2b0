// Several threads write their own animations at once, to files and to
// memory, and each provokes failures of its own between barriers, so that
// every other thread has set other codes, or cleared its own with an open,
// before it looks at its error word again.
//
// The workers make no gtest assertions: they record what they saw, and the
// test checks it after joining them.
#include "gif_decode.h"
#include "gifwriter.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int rounds = 5;

struct Barrier {
    pthread_barrier_t barrier;
    explicit Barrier(unsigned count) { pthread_barrier_init(&barrier, nullptr, count); }
    ~Barrier() { pthread_barrier_destroy(&barrier); }
    Barrier(const Barrier &) = delete;
    Barrier &operator=(const Barrier &) = delete;
    void wait() { pthread_barrier_wait(&barrier); }
};

int appendBytes(void *context, const void *data, size_t size)
{
    auto *bytes = static_cast<Bytes *>(context);
    const auto *from = static_cast<const uint8_t *>(data);
    bytes->insert(bytes->end(), from, from + size);
    return 1;
}

int refuseBytes(void *, const void *, size_t) { return 0; }

// A scratch handle into a buffer of the calling thread's own.
GifHandle *openScratch(Bytes &bytes) { return gifOpenSink(appendBytes, &bytes); }

const GifColor scratchPalette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// A scratch file whose screen has the given table, one image begun on it
// without a table of its own, and the file closed at once; true when the
// image descriptor and the close return what is given.
bool scratchImage(const GifColor *screenTable, int16_t imageResult, int16_t closeResult)
{
    Bytes bytes;
    GifHandle *scratch = openScratch(bytes);
    return scratch != nullptr && gifScreenDescriptor(scratch, 4, 4, 1, 0, 1, screenTable) == 1 &&
           gifImageDescriptor(scratch, 0, 0, 4, 4, 0, 1, nullptr) == imageResult &&
           gifClose(scratch) == closeResult;
}

// One way for a thread to fail: the calls that leave code in its error word.
// provoke is true when every call returned what it should, the failing one 0.
struct Failure {
    int16_t code;
    const char *name;
    bool (*provoke)(GifHandle *h, const std::string &dir);
};

// Each runs in the middle of an image on h, which must come out unharmed.
const Failure failures[] = {
    {GIF_ERR_OPEN, "open in a missing directory",
     [](GifHandle *, const std::string &dir) {
         return gifCreate((dir + "/missing/x.gif").c_str(), 0) == nullptr;
     }},
    // On a scratch handle: inside an image a comment is refused for the image.
    {GIF_ERR_ARGUMENT, "empty comment",
     [](GifHandle *, const std::string &) {
         Bytes bytes;
         GifHandle *scratch = openScratch(bytes);
         return scratch != nullptr && gifScreenDescriptor(scratch, 4, 4, 1, 0, 1, nullptr) == 1 &&
                gifWriteComment(scratch, "") == 0 && gifClose(scratch) == 1;
     }},
    {GIF_ERR_BLOCK_BEFORE_SD, "comment before the screen",
     [](GifHandle *, const std::string &) {
         Bytes bytes;
         GifHandle *scratch = openScratch(bytes);
         return scratch != nullptr && gifWriteComment(scratch, "x") == 0 && gifClose(scratch) == 1;
     }},
    {GIF_ERR_ID_BEFORE_SD, "image before the screen",
     [](GifHandle *, const std::string &) {
         Bytes bytes;
         GifHandle *scratch = openScratch(bytes);
         return scratch != nullptr &&
                gifImageDescriptor(scratch, 0, 0, 4, 4, 0, 1, scratchPalette) == 0 &&
                gifClose(scratch) == 1;
     }},
    {GIF_ERR_SD_SET, "second screen descriptor",
     [](GifHandle *h, const std::string &) { return gifScreenDescriptor(h, 4, 4, 1, 0, 1, scratchPalette) == 0; }},
    {GIF_ERR_ID_ACTIVE, "descriptor inside an image",
     [](GifHandle *h, const std::string &) { return gifImageDescriptor(h, 0, 0, 4, 4, 0, 1, scratchPalette) == 0; }},
    // The terminator ends the overrun image, so that its close succeeds.
    {GIF_ERR_TOO_MANY_PIXELS, "one pixel too many",
     [](GifHandle *, const std::string &) {
         Bytes bytes;
         GifHandle *scratch = openScratch(bytes);
         return scratch != nullptr && gifScreenDescriptor(scratch, 1, 1, 1, 0, 1, scratchPalette) == 1 &&
                gifImageDescriptor(scratch, 0, 0, 1, 1, 0, 1, nullptr) == 1 &&
                gifWritePixel(scratch, 0) == 1 && gifWritePixel(scratch, 0) == 0 &&
                gifWriteDataBlock(scratch, 0, nullptr) == 1 && gifClose(scratch) == 1;
     }},
    {GIF_ERR_NOT_WRITABLE, "pixel without a handle",
     [](GifHandle *, const std::string &) { return gifWritePixel(nullptr, 0) == 0; }},
    {GIF_ERR_NO_COLORTABLE, "image without any colour table",
     [](GifHandle *, const std::string &) { return scratchImage(nullptr, 0, 1); }},
    {GIF_ERR_IMAGE_INCOMPLETE, "close inside an image",
     [](GifHandle *, const std::string &) { return scratchImage(scratchPalette, 1, 0); }},
    {GIF_ERR_CLOSE, "close of a refusing sink",
     [](GifHandle *, const std::string &) {
         GifHandle *scratch = gifOpenSink(refuseBytes, nullptr);
         return scratch != nullptr && gifClose(scratch) == 0;
     }},
};
constexpr int threadCount = sizeof failures / sizeof *failures;

enum class Feed { WholeHalves, Rows, OnePixel };

// What one thread writes, and what it saw.
struct ThreadRun {
    int index = 0;
    int width = 0, height = 0, bits = 0;
    bool toFile = false;
    Feed feed = Feed::WholeHalves;
    std::string path;
    std::vector<GifColor> palette;
    std::vector<Bytes> frames;
    Bytes sinkBytes;

    // Per round: the word right after the thread's own failure, once every
    // thread has failed, once half of them have opened a handle as well,
    // then gifGetError's result and the word after it.
    struct Codes {
        int16_t ownFailed, allFailed, halfOpened, got, afterGet;
        bool operator==(const Codes &o) const
        {
            return ownFailed == o.ownFailed && allFailed == o.allFailed && halfOpened == o.halfOpened &&
                   got == o.got && afterGet == o.afterGet;
        }
    };
    std::vector<Codes> codes;
    std::vector<std::string> wrongResults; // calls that did not return what they should
};

std::ostream &operator<<(std::ostream &out, const ThreadRun::Codes &c)
{
    return out << '{' << c.ownFailed << ", " << c.allFailed << ", " << c.halfOpened << ", " << c.got << ", "
               << c.afterGet << '}';
}

// Threads that open a scratch handle in a round, and so clear their own word.
bool opensInRound(int index, int round) { return (index + round) % 2 == 1; }

Bytes makeFrame(const ThreadRun &run, int round)
{
    Bytes frame(size_t(run.width) * size_t(run.height));
    const int mask = (1 << run.bits) - 1;
    uint32_t noise = 2654435761u * uint32_t(run.index * 31 + round + 1);
    for (int y = 0; y < run.height; ++y)
        for (int x = 0; x < run.width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // Runs broken by noise give the encoder both long strings and
            // fresh codes.
            int value = x / (1 + run.index % 4) + (y / (2 + round)) * 3 + run.index;
            if (noise >> 29 == 0)
                value = int(noise >> 13);
            frame[size_t(y) * size_t(run.width) + size_t(x)] = uint8_t(value & mask);
        }
    return frame;
}

void expectResult(ThreadRun &run, int round, bool asExpected, const std::string &call)
{
    if (!asExpected)
        run.wrongResults.push_back("round " + std::to_string(round) + ": " + call);
}

// Rows from..to of frame.
void feedRows(ThreadRun &run, int round, GifHandle *h, Bytes &frame, int from, int to)
{
    uint8_t *first = frame.data() + size_t(from) * size_t(run.width);
    switch (run.feed) {
    case Feed::WholeHalves:
        expectResult(run, round, gifWritePixels(h, first, int32_t(to - from) * run.width) == 1, "gifWritePixels");
        break;
    case Feed::Rows:
        for (int y = from; y < to; ++y)
            expectResult(run, round, gifWritePixels(h, first + size_t(y - from) * size_t(run.width), 0) == 1,
                         "gifWritePixels row");
        break;
    case Feed::OnePixel:
        for (size_t i = 0; i < size_t(to - from) * size_t(run.width); ++i)
            expectResult(run, round, gifWritePixel(h, first[i]) == 1, "gifWritePixel");
        break;
    }
}

void writeAnimation(ThreadRun &run, Barrier &barrier, const std::string &dir)
{
    const Failure &failure = failures[run.index];
    barrier.wait();
    GifHandle *h = run.toFile ? gifCreate(run.path.c_str(), 0) : gifOpenSink(appendBytes, &run.sinkBytes);
    expectResult(run, 0, h != nullptr, "open");
    if (h == nullptr)
        return;
    const auto w = int16_t(run.width), hgt = int16_t(run.height), bits = int16_t(run.bits);
    expectResult(run, 0, gifScreenDescriptor(h, w, hgt, bits, 0, bits, run.palette.data()) == 1,
                 "gifScreenDescriptor");
    expectResult(run, 0, gifWriteLoop(h, 0) == 1, "gifWriteLoop");

    for (int round = 0; round < rounds; ++round) {
        Bytes &frame = run.frames[size_t(round)];
        expectResult(run, round, gifWriteGraphicsControl(h, 5 + round, GIF_DISPOSE_KEEP, GIF_NO_TRANSPARENT) == 1,
                     "gifWriteGraphicsControl");
        expectResult(run, round, gifImageDescriptor(h, 0, 0, w, hgt, 0, bits, nullptr) == 1, "gifImageDescriptor");
        feedRows(run, round, h, frame, 0, run.height / 2);

        ThreadRun::Codes seen{};
        expectResult(run, round, failure.provoke(h, dir), failure.name);
        seen.ownFailed = gifError;
        barrier.wait();
        seen.allFailed = gifError;
        barrier.wait();

        // Everyone at once: the rest of the image, and for half of the
        // threads a successful open, which stores GIF_OK.
        feedRows(run, round, h, frame, run.height / 2, run.height);
        if (opensInRound(run.index, round)) {
            Bytes bytes;
            GifHandle *scratch = openScratch(bytes);
            expectResult(run, round, scratch != nullptr && gifClose(scratch) == 1, "scratch open and close");
        }
        barrier.wait();

        seen.halfOpened = gifError;
        seen.got = gifGetError();
        seen.afterGet = gifError;
        run.codes.push_back(seen);
    }
    expectResult(run, rounds, gifClose(h) == 1, "gifClose");
}

Bytes rgbOf(const std::vector<GifColor> &palette)
{
    Bytes rgb;
    for (const GifColor &c : palette)
        rgb.insert(rgb.end(), {c.red, c.green, c.blue});
    return rgb;
}

// What the thread saw and what it wrote, once it has been joined.
void checkRun(const ThreadRun &run)
{
    const Failure &failure = failures[run.index];
    EXPECT_EQ(run.wrongResults, std::vector<std::string>{});

    std::vector<ThreadRun::Codes> expected;
    for (int round = 0; round < rounds; ++round) {
        const int16_t left = opensInRound(run.index, round) ? int16_t{GIF_OK} : failure.code;
        expected.push_back({failure.code, failure.code, left, left, GIF_OK});
    }
    EXPECT_EQ(run.codes, expected);

    const Bytes file = run.toFile ? readFile(run.path) : run.sinkBytes;
    DecodedGif gif;
    std::string error;
    ASSERT_TRUE(decodeGif(file, gif, error)) << error;
    EXPECT_EQ(gif.signature, "GIF89a");
    EXPECT_EQ(gif.screenWidth, run.width);
    EXPECT_EQ(gif.screenHeight, run.height);
    EXPECT_EQ(gif.colors, rgbOf(run.palette));
    EXPECT_TRUE(gif.trailer);
    ASSERT_EQ(gif.images.size(), size_t{rounds});
    for (int round = 0; round < rounds; ++round) {
        const DecodedImage &image = gif.images[size_t(round)];
        EXPECT_EQ(image.width, run.width);
        EXPECT_EQ(image.height, run.height);
        EXPECT_TRUE(image.ended);
        EXPECT_TRUE(image.pixels == run.frames[size_t(round)]) << "round " << round;
    }
}

TEST(WriterThreads, EachThreadGetsItsOwnFileAndItsOwnErrorWord)
{
    TempDir dir;
    // The signature is the process's: set before the threads start.
    gifSetVersion("89a");

    std::vector<ThreadRun> runs(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        ThreadRun &run = runs[size_t(t)];
        run.index = t;
        run.width = 240 + 47 * t;
        run.height = 160 + 29 * t;
        run.bits = 1 + t % 8;
        run.toFile = t % 2 == 0;
        run.feed = Feed(t % 3);
        run.path = dir.file("thread" + std::to_string(t) + ".gif");
        run.palette.resize(size_t{1} << run.bits);
        for (size_t i = 0; i < run.palette.size(); ++i)
            run.palette[i] = {uint8_t(i * 3 + t), uint8_t(255 - i), uint8_t(i * 7 * (t + 1)), 0};
        for (int round = 0; round < rounds; ++round)
            run.frames.push_back(makeFrame(run, round));
    }

    // The main thread's own word, which no call of the workers may reach.
    gifError = GIF_ERR_DISK_FULL;
    {
        Barrier barrier(threadCount);
        std::vector<std::thread> threads;
        for (ThreadRun &run : runs)
            threads.emplace_back(writeAnimation, std::ref(run), std::ref(barrier), std::cref(dir.path));
        for (std::thread &thread : threads)
            thread.join();
    }
    EXPECT_EQ(gifGetError(), GIF_ERR_DISK_FULL);
    gifSetVersion("87a");

    for (const ThreadRun &run : runs) {
        SCOPED_TRACE("thread " + std::to_string(run.index) + ", " + failures[run.index].name);
        checkRun(run);
    }
}

} // namespace
