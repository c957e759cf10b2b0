#include "encoded_page.h"

#include "gifwriter.h"
#include "page_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The largest GIF file of a page: header, descriptors and the 768-byte
// table, then at worst a 12-bit code for every pixel (a page's pixels are
// its bytes), one clear code every 3,838 codes, and a length byte for every
// 255 bytes of them.
constexpr int32_t maxCodeBytes = (pageBytes + pageBytes / 3838 + 4) * 12 / 8 + 1;
constexpr int32_t maxPageBytes = 1024 + maxCodeBytes + maxCodeBytes / 255 + 4;

} // namespace

bool writeFully(int fd, const void *bytes, size_t size)
{
    const auto *data = static_cast<const uint8_t *>(bytes);
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool reserveEncodedPage(EncodedPage &page)
{
    // Only what a page's file takes is ever touched, so the room costs
    // little memory.
    page.bytes = static_cast<uint8_t *>(std::malloc(maxPageBytes));
    return page.bytes != nullptr;
}

void releaseEncodedPage(EncodedPage &page)
{
    std::free(page.bytes);
    page.bytes = nullptr;
}

void restartEncodedPage(EncodedPage &page)
{
    page.length = 0;
    page.writeCount = 0;
    page.paletteMissing = false;
    page.failure = GIF_OK;
    page.error = 0;
}

int appendToEncodedPage(void *context, const void *data, size_t size)
{
    auto &page = *static_cast<EncodedPage *>(context);
    if (size > static_cast<size_t>(maxPageBytes - page.length))
        return 0;
    std::memcpy(page.bytes + page.length, data, size);
    page.length += static_cast<int32_t>(size);
    if (page.writeCount < maxRecordedWrites)
        ++page.writeCount;
    page.writeEnds[page.writeCount - 1] = page.length;
    return 1;
}

int16_t writeEncodedPage(const EncodedPage &page, int fd)
{
    int32_t start = 0;
    for (int16_t i = 0; i < page.writeCount; ++i) {
        if (!writeFully(fd, page.bytes + start, size_t(page.writeEnds[i] - start)))
            return i;
        start = page.writeEnds[i];
    }
    return -1;
}
