// The encoder against the reference encoder of the test support, on the
// inputs where a table that treats runs of one colour and one-pixel strings
// apart from the rest could part from plain LZW: runs of every colour at
// every code size, runs that outgrow the longest run made so far, runs that
// cross a clear or a call boundary, and images that end right at a change of
// the code width.
#include "lzw_reference.h"
#include "writer_fixture.h"

#include <random>

namespace {

using Pixels = std::vector<uint8_t>;

void appendRun(Pixels &pixels, int colour, int length)
{
    pixels.insert(pixels.end(), size_t(length), static_cast<uint8_t>(colour));
}

// Runs of each colour of lengths 1 to 40 and back, each followed by another
// colour, then one long run of each: every run string the table can hold,
// and runs longer than any made so far.
Pixels runsOfEveryColour(int bits)
{
    const int colours = 1 << bits;
    Pixels pixels;
    for (int c = 0; c < colours; ++c) {
        for (int length = 1; length <= 40; ++length)
            appendRun(pixels, c, length), appendRun(pixels, (c + 1) % colours, 1);
        for (int length = 40; length >= 1; length -= 3)
            appendRun(pixels, c, length), appendRun(pixels, (c + colours - 1) % colours, 2);
        appendRun(pixels, c, 3000);
    }
    return pixels;
}

// Pages of runs and noise, with stretches copied from earlier on, as text
// repeats its letters: long strings, many clears, runs across them.
Pixels runsAndNoise(int bits, unsigned seed, size_t count)
{
    std::mt19937 random(seed);
    const auto below = [&](uint32_t n) { return static_cast<int>(random() % n); };
    const int colours = 1 << bits;
    Pixels pixels;
    while (pixels.size() < count) {
        switch (below(4)) {
        case 0: // a run, mostly short, now and then very long
            appendRun(pixels, below(colours), below(8) == 0 ? 1 + below(5000) : 1 + below(40));
            break;
        case 1: // noise
            for (int n = below(200); n > 0; --n)
                pixels.push_back(static_cast<uint8_t>(below(colours)));
            break;
        default: // a copy of something seen before
            if (pixels.size() > 64) {
                const size_t length = 1 + size_t(below(64));
                const size_t from = random() % (pixels.size() - length);
                for (size_t i = 0; i < length; ++i)
                    pixels.push_back(pixels[from + i]);
            }
        }
    }
    pixels.resize(count);
    return pixels;
}

// Random call sizes from 1 to 700 that add up to total.
Split randomSplit(size_t total, unsigned seed)
{
    std::mt19937 random(seed);
    Split split;
    for (size_t left = total; left > 0;) {
        const size_t n = std::min<size_t>(left, 1 + random() % (random() % 2 ? 700 : 3));
        split.push_back(static_cast<int>(n));
        left -= n;
    }
    return split;
}

// The pixels with random bits set above the low bits, which only the
// writer's masking takes off again.
Pixels withHighBits(Pixels pixels, int bits, unsigned seed)
{
    std::mt19937 random(seed);
    for (auto &p : pixels)
        p = static_cast<uint8_t>(p | (random() << bits));
    return pixels;
}

using LzwRunTest = WriterTest;

// Runs and noise at a width that keeps each call within one int16_t count.
constexpr int imageWidth = 1000;

Pixels padToRows(Pixels pixels)
{
    const size_t rows = (pixels.size() + imageWidth - 1) / imageWidth;
    pixels.resize(rows * imageWidth, 0);
    return pixels;
}

TEST_F(LzwRunTest, MatchesTheReferenceOnRunsAndNoiseAtEveryCodeSize)
{
    for (int bits = 1; bits <= 8; ++bits) {
        const int root = std::max(bits, 2);
        const struct {
            const char *what;
            Pixels pixels;
        } images[] = {
            {"runs of every colour", padToRows(runsOfEveryColour(bits))},
            {"runs and noise", runsAndNoise(bits, unsigned(bits), 400 * imageWidth)},
            {"runs and noise, other seed", runsAndNoise(bits, unsigned(bits) + 100, 150 * imageWidth)},
        };
        for (const auto &image : images) {
            const int height = static_cast<int>(image.pixels.size() / imageWidth);
            const auto expected = lzwReferenceImageData(root, image.pixels);
            const Split splits[] = {rowsOf(imageWidth, height),
                                    randomSplit(image.pixels.size(), unsigned(bits) * 7)};
            // The constant call masks as it reads, in its run counts too.
            const Pixels unmasked = withHighBits(image.pixels, root, unsigned(bits));
            for (const Split &split : splits) {
                const auto file = writeImageFile(path, bits, imageWidth, height, image.pixels, split);
                ASSERT_EQ(imageDataOf(file, bits), expected)
                    << image.what << ", " << bits << " bits, " << split.size() << " calls";
                const auto constant = writeImageFile(path, bits, imageWidth, height, unmasked,
                                                     split, PixelCall::constant);
                ASSERT_EQ(imageDataOf(constant, bits), expected) << image.what << ", " << bits
                    << " bits, " << split.size() << " constant calls";
            }
        }
    }
}

TEST_F(LzwRunTest, SinglePixelWritesMatchTheReference)
{
    for (int bits : {1, 4, 8}) {
        const Pixels pixels = runsAndNoise(bits, 7, 60 * imageWidth);
        const auto file = writeImageFile(path, bits, imageWidth, 60, pixels, {});
        EXPECT_EQ(imageDataOf(file, bits), lzwReferenceImageData(std::max(bits, 2), pixels)) << bits;
    }
}

// Every image length from 1 up: some of them end with the data code that
// widens the codes, so the end code goes out at the new width, and some end
// inside a run, in a call of its own or not.
TEST_F(LzwRunTest, MatchesTheReferenceForEveryImageLength)
{
    for (int bits : {2, 8}) {
        const Pixels all = runsAndNoise(bits, 11, 1400);
        for (size_t n = 1; n <= all.size(); ++n) {
            const Pixels pixels(all.begin(), all.begin() + long(n));
            const int first = static_cast<int>(n / 2);
            const Split split = first == 0 ? Split{int(n)} : Split{first, int(n) - first};
            const auto file = writeImageFile(path, bits, int(n), 1, pixels, split);
            ASSERT_EQ(imageDataOf(file, bits), lzwReferenceImageData(std::max(bits, 2), pixels))
                << bits << " bits, " << n << " pixels";
        }
    }
}

} // namespace
