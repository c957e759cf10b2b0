// Shared set-up for the writer tests: a scratch directory, a clean error
// word and signature, and a way to encode one image and get its data back.
#ifndef WRITER_FIXTURE_H
#define WRITER_FIXTURE_H

#include "gif_decode.h"
#include "gifwriter.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

struct WriterTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("out.gif");
    void SetUp() override
    {
        gifError = GIF_OK;
        std::strcpy(gifSignature, "GIF87a");
    }
};

// How an image's pixels are handed to the writer: each entry is the count of
// one gifWritePixels call (0 meaning the width, as the writer reads it); an
// empty list writes them one at a time with gifWritePixel.
using Split = std::vector<int>;

// count random pixels of bits bits each, the same for the same seed.
inline std::vector<uint8_t> noise(size_t count, int bits, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(count);
    for (auto &p : pixels)
        p = static_cast<uint8_t>(random() & ((1u << bits) - 1));
    return pixels;
}

inline std::vector<GifColor> greyPalette(int bits)
{
    std::vector<GifColor> palette(size_t{1} << bits);
    for (size_t i = 0; i < palette.size(); ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (palette.size() - 1));
        palette[i] = {level, level, level, 0};
    }
    return palette;
}

// A handle on a new file at path, its screen described with a grey global
// table of bits per pixel, and a width x height image begun on it.
inline GifHandle *beginImage(const std::string &path, int bits, int width, int height)
{
    const auto palette = greyPalette(bits);
    GifHandle *h = gifCreate(path.c_str(), 0);
    EXPECT_NE(h, nullptr);
    if (h == nullptr)
        return nullptr;
    const auto w = static_cast<int16_t>(width), hgt = static_cast<int16_t>(height);
    const auto b = static_cast<int16_t>(bits);
    EXPECT_EQ(gifScreenDescriptor(h, w, hgt, b, 0, b, palette.data()), 1);
    EXPECT_EQ(gifImageDescriptor(h, 0, 0, w, hgt, 0, b, nullptr), 1);
    return h;
}

// The call that takes the runs of a split: gifWritePixels, which masks the
// buffer in place, or gifWriteConstPixels, which must leave it as it was.
enum class PixelCall { inPlace, constant };

// Writes a file with one width x height image at bits per pixel from a
// global table and returns the whole file.
inline std::vector<uint8_t> writeImageFile(const std::string &path, int bits, int width, int height,
                                           std::vector<uint8_t> pixels, const Split &split,
                                           PixelCall call = PixelCall::inPlace)
{
    GifHandle *h = beginImage(path, bits, width, height);
    if (h == nullptr)
        return {};
    if (split.empty()) {
        for (uint8_t p : pixels)
            EXPECT_EQ(gifWritePixel(h, p), 1);
    } else {
        const std::vector<uint8_t> given = pixels;
        size_t at = 0;
        for (int count : split) {
            const size_t n = count == 0 ? size_t(width) : size_t(count);
            const int16_t written = call == PixelCall::constant
                                        ? gifWriteConstPixels(h, pixels.data() + at, count)
                                        : gifWritePixels(h, pixels.data() + at, count);
            EXPECT_EQ(written, 1);
            at += n;
        }
        EXPECT_EQ(at, pixels.size());
        if (call == PixelCall::constant) {
            EXPECT_EQ(pixels, given) << "gifWriteConstPixels wrote to its buffer";
        }
    }
    EXPECT_EQ(gifClose(h), 1);
    return readFile(path);
}

// The image data of a file written by writeImageFile: from the code size
// byte up to the trailer.
inline std::vector<uint8_t> imageDataOf(const std::vector<uint8_t> &file, int bits)
{
    const size_t start = 13 + (3u << bits) + 10;
    if (file.size() < start + 1)
        return {};
    return {file.begin() + start, file.end() - 1};
}

inline Split rowsOf(int width, int height) { return Split(size_t(height), width); }

#endif
