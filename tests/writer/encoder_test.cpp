/*
 * Checks the LZW image data that the writer puts into a GIF, down to single codes and their bit
 * widths. Tests of whole files go through writeImageFile and compare the bytes, or cut out the
 * image data with imageDataOf and pass it to decodeData, which gives back codes, widths, sub-block
 * sizes and pixels. Tests of refusals drive a handle from beginImage and look into h->state at the
 * stream position or the pixels left. Files go to the same path again and again, so a result must
 * be read into memory before the next write replaces it. gifError outlives later successes, hence
 * the resets to GIF_OK.
 */
#include "gif_internal.h"
#include "writer_fixture.h"

#include <sys/mman.h>

namespace {

using namespace gifwriter_internal;

// The 256 x 32 image whose pixel (x, y) is x * y mod 256.
std::vector<uint8_t> productImage()
{
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 256; ++x)
            pixels.push_back(static_cast<uint8_t>(x * y));
    return pixels;
}

// Decodes data from its first byte and expects the decoder to stop exactly at its end, so stray
// bytes behind the terminator fail the test too. The checks are EXPECTs because gtest's ASSERT
// needs a function that returns void; after a failed decode the caller still gets the image, as
// far as it was filled.
DecodedImage decodeData(const std::vector<uint8_t> &data)
{
    DecodedImage image;
    std::string error;
    size_t offset = 0;
    EXPECT_TRUE(decodeImageData(data, offset, image, error)) << error;
    EXPECT_EQ(offset, data.size());
    return image;
}

using EncoderTest = WriterTest;

// The bytes can be read by hand, lowest bit first. In the last case 0x9C 0x5F holds the 3-bit
// codes 4 (clear), 3, 6 and 7, for the strings 3, 33 and 333, and then the end code 5 in 4 bits:
// the third data code has already made the width grow. The first two cases share their data
// because the code size is at least 2, even for one-bit images.
TEST_F(EncoderTest, SmallImagesGiveTheirExactImageData)
{
    const struct {
        const char *what;
        int bits;
        std::vector<uint8_t> pixels, data;
    } cases[] = {
        {"runs of 1 and 2 at 2 bits", 2, {1, 1, 1, 1, 2, 2, 2, 2},
         {0x02, 0x04, 0x8C, 0x23, 0x29, 0x05, 0x00}},
        {"the same at 1 bit, code size 2", 1, {1, 1, 1, 1, 2, 2, 2, 2},
         {0x02, 0x04, 0x8C, 0x23, 0x29, 0x05, 0x00}},
        {"four zeros at 8 bits", 8, {0, 0, 0, 0},
         {0x08, 0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0x00}},
        {"one pixel", 8, {5}, {0x08, 0x04, 0x00, 0x0B, 0x04, 0x04, 0x00}},
        {"end code widened by the last data code", 2, {3, 3, 3, 3, 3, 3},
         {0x02, 0x02, 0x9C, 0x5F, 0x00}},
    };
    for (const auto &c : cases) {
        const int n = static_cast<int>(c.pixels.size());
        const auto file = writeImageFile(path, c.bits, n, 1, c.pixels, {n});
        EXPECT_EQ(imageDataOf(file, c.bits), c.data) << c.what;
    }
}

TEST_F(EncoderTest, ProductImageExhaustsTheCodesAsExpected)
{
    const auto file = writeImageFile(path, 8, 256, 32, productImage(), rowsOf(256, 32));
    const auto data = imageDataOf(file, 8);
    // One code size byte, 35 full sub-blocks of 256 bytes with their counts, a last one of 208 and
    // the terminator: 1 + 8960 + 208 + 1 = 9170. It is an ASSERT because the lines below take the
    // first 8 bytes.
    ASSERT_EQ(data.size(), 9170u);
    EXPECT_EQ(crc32(data.data(), data.size()), 0x89911A0Au);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
              (std::vector<uint8_t>{0x08, 0xFF, 0x00, 0x01, 0x08, 0x1C, 0x48, 0xB0}));

    const DecodedImage image = decodeData(data);
    EXPECT_EQ(image.subBlockSizes, [] {
        std::vector<int> sizes(35, 255);
        sizes.push_back(207);
        return sizes;
    }());
    // Code 0 is the first clear code. The 3838 data codes behind it (4094 - 256) use up the 12-bit
    // codes, so the second clear code sits at index 3839, still 12 bits wide, and the code after
    // it is back at 9 bits.
    ASSERT_EQ(image.codes.size(), 6557u);
    EXPECT_EQ(image.codes[3839].code, 256);
    EXPECT_EQ(image.codes[3839].width, 12);
    EXPECT_EQ(image.codes[3840].width, 9);
    EXPECT_EQ(image.pixels, productImage());
}

TEST_F(EncoderTest, OutputDoesNotDependOnHowPixelsAreSplit)
{
    const auto pixels = productImage();
    const auto reference = writeImageFile(path, 8, 256, 32, pixels, {8192});
    // Chunk sizes run 1, 4, 13, 40, 121, 364, 492, 275 and so on, so calls end in the middle of
    // rows. The loop stops while total is still below 8192, which keeps the closing chunk above 0
    // and makes the sum exact.
    const Split odd = [] {
        Split s;
        int total = 0;
        for (int n = 1; total + n < 8192; n = n * 3 % 601 + 1)
            s.push_back(n), total += n;
        s.push_back(8192 - total);
        return s;
    }();
    const struct {
        const char *what;
        Split split;
    } splits[] = {
        {"rows", rowsOf(256, 32)},
        {"count 0 for each row", Split(32, 0)},
        {"odd chunks", odd},
        {"one pixel at a time", {}},
    };
    for (const auto &s : splits)
        EXPECT_EQ(writeImageFile(path, 8, 256, 32, pixels, s.split), reference) << s.what;
}

// Counts beyond 16 bits: a frame of 90,000 pixels in one call is the same
// file as the frame row by row, and a count that is too large is refused
// whole, even where its low 16 bits would fit.
TEST_F(EncoderTest, AWholeFrameGoesInOneCall)
{
    const auto pixels = noise(300 * 300, 5, 11);
    const auto byRows = writeImageFile(path, 5, 300, 300, pixels, rowsOf(300, 300));
    EXPECT_EQ(writeImageFile(path, 5, 300, 300, pixels, {300 * 300}), byRows);
    // 65536 has low 16 bits of 0, and a count of 0 means a row; cut to 16 bits, the first call
    // would write 300 pixels instead of 65536.
    EXPECT_EQ(writeImageFile(path, 5, 300, 300, pixels, {65536, 300 * 300 - 65536}), byRows);

    const struct {
        const char *what;
        int32_t written, count;
    } refused[] = {
        {"one more than the frame", 0, 300 * 300 + 1},
        {"65,537 with 60,000 left", 30000, 65537},
        {"all pixels of 32 bits", 0, INT32_MAX},
    };
    for (const auto &r : refused) {
        GifHandle *h = beginImage(path, 5, 300, 300);
        // gifWritePixels masks the caller's buffer in place, so it gets a copy and pixels stays as
        // it was for the next case.
        auto copy = pixels;
        if (r.written > 0) {
            ASSERT_EQ(gifWritePixels(h, copy.data(), r.written), 1) << r.what;
        }
        // ftell also counts bytes still in the stream's buffer, so an unchanged position shows
        // that the refused call put out nothing at all, not merely that nothing reached the file.
        const long before = std::ftell(h->state->stream);
        gifError = GIF_OK;
        EXPECT_EQ(gifWritePixels(h, copy.data(), r.count), 0) << r.what;
        EXPECT_EQ(gifError, GIF_ERR_TOO_MANY_PIXELS) << r.what;
        EXPECT_EQ(std::ftell(h->state->stream), before) << r.what;
        gifClose(h);
    }
}

TEST_F(EncoderTest, CodeWidthsFollowTheNextCodeAtEveryDepth)
{
    for (int bits = 1; bits <= 8; ++bits) {
        const int root = std::max(bits, 2);
        const int clear = 1 << root;
        // Fewer values make longer strings: more pixels to run out twice.
        const int height = bits <= 3 ? 800 : 200;
        const auto pixels = noise(200 * size_t(height), bits, static_cast<unsigned>(bits));
        const auto file = writeImageFile(path, bits, 200, height, pixels, rowsOf(200, height));
        const DecodedImage image = decodeData(imageDataOf(file, bits));
        // Stops here on a wrong decode, since the walk over the codes below would then only add
        // misleading failures.
        ASSERT_EQ(image.pixels, pixels) << bits;

        // k counts the data codes since the last clear code.
        int k = 0, clears = 0;
        // Starts at 1 to pass over the leading clear code. The end code runs through the width
        // check like a data code, as it follows the same rule.
        for (size_t i = 1; i < image.codes.size(); ++i) {
            const DecodedCode code = image.codes[i];
            if (code.code == clear) {
                // After k data codes the newest table entry has the code clear + 1 + k. It reaches
                // 4095, the last 12-bit code, at k = 4094 - clear, and there the table must be
                // cleared: after 3838 codes at 8 bits, after 4090 at 1 or 2 bits.
                EXPECT_EQ(k, 4094 - clear) << "bits " << bits << " code " << i;
                EXPECT_EQ(code.width, 12);
                k = 0, ++clears;
                continue;
            }
            int width = root + 1;
            // The width grows as soon as the newest entry no longer fits. With clear = 4 and k = 3
            // that entry is 8, so the next code takes 4 bits; with clear = 256 the step to 10 bits
            // comes at k = 255. The clear code at 4095 keeps the width from passing 12.
            while (k + 1 >= (1 << width) - clear)
                ++width;
            EXPECT_EQ(code.width, width) << "bits " << bits << " code " << i;
            ++k;
        }
        EXPECT_EQ(image.codes.back().code, clear + 1);
        EXPECT_GE(clears, 2) << "bits " << bits;
    }
}

TEST_F(EncoderTest, PixelsAreMaskedToTheCodeSize)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    for (int bits = 1; bits <= 8; ++bits) {
        const auto file = writeImageFile(path, bits, 16, 16, all, {256});
        const DecodedImage image = decodeData(imageDataOf(file, bits));
        const int root = std::max(bits, 2);
        EXPECT_EQ(image.codeSize, root);
        // The mask follows the code size, not the declared bits: at 1 bit it is 3, so a pixel of 2
        // or 3 comes through unchanged.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(image.pixels[i], i & ((1 << root) - 1)) << "bits " << bits;
    }

    // The caller's buffer is masked in place; a single pixel's value is not.
    GifHandle *h = beginImage(path, 2, 4, 1);
    uint8_t row[3] = {7, 0xFE, 0x81};
    ASSERT_EQ(gifWritePixels(h, row, 3), 1);
    EXPECT_EQ(row[0], 3);
    EXPECT_EQ(row[1], 2);
    EXPECT_EQ(row[2], 1);
    // The fourth pixel completes the 4 x 1 image; a value above both a byte and the code size is
    // taken, not refused.
    ASSERT_EQ(gifWritePixel(h, 0x107), 1);
    gifClose(h);
}

// A read-only copy of pixels, mapped for the life of the record.
struct ReadOnlyPixels {
    // MAP_FAILED, not null, is how mmap reports failure. A constructor cannot return an error, so
    // the test has to check map before it uses data().
    void *map = MAP_FAILED;
    size_t size;
    explicit ReadOnlyPixels(const std::vector<uint8_t> &pixels) : size(pixels.size())
    {
        map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        std::memcpy(map, pixels.data(), size);
        // Must follow the memcpy, which needs the pages writable. With them read-only, a pixel
        // call that masked in place would crash the test instead of passing unnoticed.
        mprotect(map, size, PROT_READ);
    }
    ~ReadOnlyPixels()
    {
        if (map != MAP_FAILED)
            munmap(map, size);
    }
    const uint8_t *data() const { return static_cast<const uint8_t *>(map); }
};

// Pixels the caller's program cannot write: the constant call reads them
// from read-only memory, masked, and gives the bytes gifWritePixels gives,
// whether the frame goes in one call or row by row.
TEST_F(EncoderTest, ConstPixelsComeFromReadOnlyMemory)
{
    const int width = 300, height = 40;
    const auto pixels = noise(width * height, 8, 5);
    const ReadOnlyPixels frame(pixels);
    ASSERT_NE(frame.map, MAP_FAILED);
    for (int bits : {1, 3, 7, 8}) {
        const auto expected = writeImageFile(path, bits, width, height, pixels, {width * height});
        // One call with all 12,000 pixels, then 40 calls of 300.
        for (int rows : {height, 1}) {
            GifHandle *h = beginImage(path, bits, width, height);
            for (int y = 0; y < height; y += rows)
                ASSERT_EQ(gifWriteConstPixels(h, frame.data() + y * width, rows * width), 1);
            // The close writes out what the stream still buffers, so the file can be compared only
            // after it.
            ASSERT_EQ(gifClose(h), 1);
            EXPECT_EQ(readFile(path), expected) << bits << " bits, rows of " << rows;
        }
    }

    // Refused as gifWritePixels refuses, before reading a pixel.
    const struct {
        const char *what;
        int32_t count;
        const uint8_t *buffer;
        int16_t code;
    } refused[] = {
        {"more than the image", width * height + 1, frame.data(), GIF_ERR_TOO_MANY_PIXELS},
        {"negative count", -1, frame.data(), GIF_ERR_ARGUMENT},
        {"no buffer", 10, nullptr, GIF_ERR_ARGUMENT},
    };
    for (const auto &r : refused) {
        GifHandle *h = beginImage(path, 8, width, height);
        const long before = std::ftell(h->state->stream);
        gifError = GIF_OK;
        EXPECT_EQ(gifWriteConstPixels(h, r.buffer, r.count), 0) << r.what;
        EXPECT_EQ(gifError, r.code) << r.what;
        EXPECT_EQ(std::ftell(h->state->stream), before) << r.what;
        gifClose(h);
    }
    EXPECT_EQ(gifWriteConstPixels(nullptr, frame.data(), 1), 0);
    EXPECT_EQ(gifError, GIF_ERR_NOT_WRITABLE);
}

// The mask and the code size byte must both come from the colour table in force. A table passed
// for the image wins over the global one; with only a global table, its bits count and not those
// the image declares, so the first case gives 8 and not 4.
TEST_F(EncoderTest, CodeSizeComesFromTheTableThatExists)
{
    const auto global8 = greyPalette(8);
    const auto local4 = greyPalette(4);
    const auto local1 = greyPalette(1);
    const struct {
        const char *what;
        int screenBits;
        bool global;
        int imageBits;
        const GifColor *local;
        int codeSize;
    } cases[] = {
        {"global table, image declares fewer bits", 8, true, 4, nullptr, 8},
        {"local table wins", 8, true, 4, local4.data(), 4},
        {"local table only", 8, false, 4, local4.data(), 4},
        {"one-bit global table", 1, true, 8, nullptr, 2},
        {"one-bit local table", 8, true, 1, local1.data(), 2},
    };
    for (const auto &c : cases) {
        GifHandle *h = gifCreate(path.c_str(), 0);
        ASSERT_EQ(gifScreenDescriptor(h, 2, 1, 8, 0, c.screenBits, c.global ? global8.data() : nullptr), 1);
        ASSERT_EQ(gifImageDescriptor(h, 0, 0, 2, 1, 0, c.imageBits, c.local), 1) << c.what;
        EXPECT_EQ(h->state->rootBits, c.codeSize) << c.what;
        uint8_t pixels[2] = {0xFF, 0xFF};
        ASSERT_EQ(gifWritePixels(h, pixels, 2), 1);
        EXPECT_EQ(pixels[0], (1 << c.codeSize) - 1) << c.what;
        gifClose(h);
        const auto file = readFile(path);
        // Offset of the code size byte: 6 bytes of signature and 7 of screen descriptor, the
        // global table, 10 bytes of image descriptor, the local table. With 8 global and 4 local
        // bits that is 13 + 768 + 10 + 48 = 839.
        const size_t data = 13 + (c.global ? 3u << c.screenBits : 0) + 10 + (c.local ? 3u << c.imageBits : 0);
        EXPECT_EQ(file[data], c.codeSize) << c.what;
    }

    // A local copy stays with the handle: the next image takes its own bits.
    GifHandle *h = gifCreate(path.c_str(), 0);
    gifScreenDescriptor(h, 2, 1, 8, 0, 8, global8.data());
    gifImageDescriptor(h, 0, 0, 1, 1, 0, 4, local4.data());
    gifWritePixel(h, 1);
    // No table is passed, yet the declared 6 bits count and not the global table's 8, unlike in
    // the first case above: the copy left by the 4-bit image makes the difference. The pixel
    // before this line completed that 1 x 1 image.
    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 1, 1, 0, 6, nullptr), 1);
    EXPECT_EQ(h->state->rootBits, 6);
    gifClose(h);
}

TEST_F(EncoderTest, ImageDataIsCompleteWhenTheLastPixelArrives)
{
    GifHandle *h = beginImage(path, 8, 300, 2);
    auto pixels = noise(600, 8, 7);
    const auto expected = pixels;
    ASSERT_EQ(gifWritePixels(h, pixels.data(), 300), 1);
    ASSERT_EQ(gifWritePixels(h, pixels.data() + 300, 300), 1);
    // The handle stays open, so only this flush brings the buffered bytes to where readFile can
    // see them.
    std::fflush(h->state->stream);
    auto file = readFile(path);
    // Drops the signature, screen descriptor, 256-colour table and image descriptor. decodeData
    // then also proves that nothing follows the image data before the close.
    file.erase(file.begin(), file.begin() + 13 + 768 + 10);
    const DecodedImage image = decodeData(file);
    EXPECT_TRUE(image.ended);
    EXPECT_EQ(image.pixels, expected);
    gifClose(h);
}

TEST_F(EncoderTest, TooManyPixelsAreRefusedUntouched)
{
    GifHandle *h = beginImage(path, 2, 4, 1);
    const long before = std::ftell(h->state->stream);
    uint8_t five[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(gifWritePixels(h, five, 5), 0);
    EXPECT_EQ(gifError, GIF_ERR_TOO_MANY_PIXELS);
    EXPECT_EQ(five[0], 0xFF);
    EXPECT_EQ(std::ftell(h->state->stream), before);
    // The refused count stays in force: pixelsLeft is below zero, so even a single pixel, which
    // the empty image had room for, is refused afterwards.
    EXPECT_LT(h->state->pixelsLeft, 0);
    gifError = GIF_OK;
    EXPECT_EQ(gifWritePixel(h, 1), 0);
    EXPECT_EQ(gifError, GIF_ERR_TOO_MANY_PIXELS);
    gifClose(h);

    // Once complete, an image takes no more pixels.
    h = beginImage(path, 2, 4, 1);
    uint8_t four[4] = {1, 2, 3, 0};
    // Count 0 writes a row, here all 4 pixels, and so completes the image.
    ASSERT_EQ(gifWritePixels(h, four, 0), 1);
    const long complete = std::ftell(h->state->stream);
    gifError = GIF_OK;
    EXPECT_EQ(gifWritePixel(h, 1), 0);
    EXPECT_EQ(gifError, GIF_ERR_TOO_MANY_PIXELS);
    EXPECT_EQ(std::ftell(h->state->stream), complete);
    gifClose(h);
}

// The counts lie on both sides of the block limit. 255 bytes must give one full block and the
// terminator, with no empty block between; 256 give 0xFF, 255 bytes, 0x01, one byte and 0x00.
TEST_F(EncoderTest, SubBlocksHoldAtMost255Bytes)
{
    for (int count : {1, 254, 255, 256, 510, 511}) {
        FILE *stream = std::tmpfile();
        // Room for a count byte and 255 data bytes. It carries the unfinished block from call to
        // call, so it has to start zeroed and must be the same array for gifEndSubBlocks.
        uint8_t block[256] = {0};
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(gifPutByte(stream, block, static_cast<uint8_t>(i)));
        ASSERT_TRUE(gifEndSubBlocks(stream, block));
        // The position after the last write is the size, so it has to be taken before the rewind.
        std::vector<uint8_t> written(static_cast<size_t>(std::ftell(stream)));
        std::rewind(stream);
        ASSERT_EQ(std::fread(written.data(), 1, written.size(), stream), written.size());
        std::fclose(stream);

        std::vector<uint8_t> expected;
        for (int at = 0; at < count; at += 255) {
            const int n = std::min(255, count - at);
            expected.push_back(static_cast<uint8_t>(n));
            for (int i = at; i < at + n; ++i)
                expected.push_back(static_cast<uint8_t>(i & 0xFF));
        }
        expected.push_back(0);
        EXPECT_EQ(written, expected) << count << " bytes";
    }
}

} // namespace
