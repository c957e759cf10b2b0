/*
 * Encodes one page of a patterned page file into memory and takes the result apart again with
 * decodeGif, so header, palette and pixels are each checked against values worked out here. The
 * second test feeds made-up failures to reportFailure and compares what it prints on stderr and
 * the exit status it returns.
 */
#include "console.h"
#include "page_file_fixture.h"
#include "pages.h"

#include "gif_decode.h"
#include "gifwriter.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A page in memory is the whole GIF file: the fixed screen, the palette as
// its global table, one image, every pixel where the planes put it.
TEST(EncodePage, MakesTheWholeFileOfThePage)
{
    PageFile file(patternFile(pageFileBytes));
    // The bytes are copied into a vector before this buffer is freed, so a failing check further
    // down cannot leak it.
    EncodedPage page{static_cast<uint8_t *>(std::malloc(2 * pageBytes)), 0};
    Failure failure = noFailure();
    ASSERT_TRUE(encodePage(file.page(4), page, "out.gif", &failure));
    EXPECT_FALSE(failed(failure));
    const std::vector<uint8_t> bytes(page.bytes, page.bytes + page.length);
    std::free(page.bytes);
    // Sizes are stored low byte first: A0 01 is 416 and 56 02 is 598. F7 announces a global table
    // of 256 colours.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 13),
              (std::vector<uint8_t>{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0xA0, 0x01, 0x56, 0x02,
                                    0xF7, 0x00, 0x00}));
    DecodedGif gif;
    std::string error;
    ASSERT_TRUE(decodeGif(bytes, gif, error)) << error;
    const auto color = [&](int i) {
        return std::vector<int>{gif.colors[3 * i], gif.colors[3 * i + 1], gif.colors[3 * i + 2]};
    };
    EXPECT_EQ(color(1), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(color(2), (std::vector<int>{130, 130, 130}));
    EXPECT_EQ(color(32), (std::vector<int>{3, 3, 3}));
    EXPECT_EQ(color(95), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(color(96), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(color(208), (std::vector<int>{255, 36, 0}));
    ASSERT_EQ(gif.images.size(), 1u);
    const DecodedImage &image = gif.images[0];
    ASSERT_EQ(image.pixels.size(), size_t(pageBytes));
    // Page 4 starts at offset 995072, so pixel (1, 0) must be the byte at 995072 + 62192 =
    // 1057264, in the second plane.
    for (int y = 0; y < pageHeight; ++y)
        for (int x = 0; x < pageWidth; ++x)
            ASSERT_EQ(image.pixels[size_t(y) * pageWidth + x], patternAt(planarOffset(4, x, y)))
                << x << ", " << y;
}

// The line after the writer's message names the output, and the system's
// reason only where the failure comes from a system call or an allocation.
TEST(ReportFailure, NamesTheOutputWithTheReasonOfASystemFailureOnly)
{
    // The last three codes carry EIO as well, which proves that its text is left out for them.
    const struct {
        int16_t code;
        int error;
        const char *ending;
    } cases[] = {
        {GIF_ERR_DISK_FULL, ENOSPC, "Platte voll?).\nout.gif: No space left on device\n"},
        {GIF_ERR_CLOSE, EIO, ".\nout.gif: Input/output error\n"},
        {GIF_ERR_OPEN, EEXIST, ".\nout.gif: File exists\n"},
        {GIF_ERR_IMAGE_INCOMPLETE, EIO, "ndig.\nout.gif\n"},
        {GIF_ERR_TOO_MANY_PIXELS, EIO, "Bildpunkte.\nout.gif\n"},
        {GIF_ERR_ARGUMENT, EIO, "Bereichs.\nout.gif\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        int status = 0;
        const std::string printed =
            captureStderr([&] { status = reportFailure(writerFailure(c.code, "out.gif", c.error)); });
        EXPECT_EQ(status, 1);
        // Without this check, output shorter than the ending would wrap the subtraction below and
        // make substr throw.
        ASSERT_GE(printed.size(), std::string(c.ending).size());
        EXPECT_EQ(printed.substr(printed.size() - std::string(c.ending).size()), c.ending);
    }
    int status = 0;
    // This message is compared whole: neither the name "x" nor a system reason may appear, and the
    // status is 253 instead of 1.
    EXPECT_EQ(captureStderr([&] { status = reportFailure(fileFailure(paletteMissing, "x", 0)); }),
              "\nsaveGIF: Zu wenig Speicher.\n");
    EXPECT_EQ(status, 253);
}

} // namespace
