#include "page_export.h"
#include "page_file_fixture.h"

#include "gif_decode.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The row buffer holds one row of the page; an image of any other size
// gets the page where it has pixels and 0 everywhere else.
TEST(SaveImage, WritesThePageAndZerosBeyondItAtAnySize)
{
    struct Case {
        int16_t width, height;
    };
    const Case cases[] = {{416, 598}, {417, 599}, {1000, 3}, {5, 700}, {832, 2}, {2000, 1}};
    TempDir dir;
    PageFile file(patternFile(pageFileBytes));
    madPage = 4;
    const std::vector<GifColor> palette(256, GifColor{1, 2, 3, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const std::string path = dir.file(std::to_string(c.width) + "x" + std::to_string(c.height));
        saveImage(palette.data(), 8, c.width, c.height, path.c_str());
        DecodedGif gif;
        std::string error;
        ASSERT_TRUE(decodeGif(readFile(path), gif, error)) << error;
        ASSERT_EQ(gif.images.size(), 1u);
        const DecodedImage &image = gif.images[0];
        EXPECT_EQ((std::vector<int>{gif.screenWidth, gif.screenHeight, image.width, image.height}),
                  (std::vector<int>{c.width, c.height, c.width, c.height}));
        ASSERT_EQ(image.pixels.size(), size_t(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool onPage = x < pageWidth && y < pageHeight;
                ASSERT_EQ(image.pixels[size_t(y) * c.width + x],
                          onPage ? patternAt(planarOffset(4, x, y)) : 0)
                    << x << ", " << y;
            }
    }
}

// The line after the writer's message names the output, and the system's
// reason only where the failure comes from a system call or an allocation.
TEST(GifAbort, NamesTheOutputWithTheReasonOfASystemFailureOnly)
{
    const struct {
        int16_t code;
        int error;
        const char *ending;
    } cases[] = {
        {GIF_ERR_DISK_FULL, ENOSPC, "Platte voll\\?\\)\\.\nout\\.gif: No space left on device\n$"},
        {GIF_ERR_CLOSE, EIO, "\\.\nout\\.gif: Input/output error\n$"},
        {GIF_ERR_OPEN, EEXIST, "\\.\nout\\.gif: File exists\n$"},
        {GIF_ERR_IMAGE_INCOMPLETE, EIO, "ndig\\.\nout\\.gif\n$"},
        {GIF_ERR_TOO_MANY_PIXELS, EIO, "Bildpunkte\\.\nout\\.gif\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EXIT(
            {
                gifError = c.code;
                errno = c.error;
                gifAbort(nullptr, "out.gif");
            },
            testing::ExitedWithCode(1), c.ending);
    }
}

} // namespace
