// page_bench: in-process timing of the parts of a page's conversion.
//
//   page_bench encode ROUNDS FILE.mad...
//       Reads every page of the files into memory (untimed), then, ROUNDS
//       times over, writes each page as a GIF to /dev/null with the calls
//       the converter makes: a handle on a new descriptor, the screen
//       descriptor with a 256-entry table, the image descriptor, the whole
//       page in one gifWriteConstPixels, close.
//   page_bench encode-in-place ROUNDS FILE.mad...
//       The same with gifWritePixels in place of gifWriteConstPixels.
//   page_bench encode-rows ROUNDS FILE.mad...
//       The same with 598 row writes of gifWritePixels, as the converter
//       once wrote a page.
//   page_bench read ROUNDS STREAM FILE.mad...
//       ROUNDS times over, opens every file and reads the 598 rows of each
//       page with the converter's row reader, from the stream STREAM:
//       "converter", the converter's own reader (the whole file read at the
//       open, rows taken from memory); a number, four seeks and reads a row
//       on a stream over the file itself buffered with that many bytes (0:
//       the C library's default buffer), as the reader once did.
//   page_bench seeks ROUNDS FILE.mad...
//       Only the lseek system calls that the C library makes for the row
//       reader's seeks on a stream over the file, even when they land
//       inside the stream's buffer: one per seek, four per row, 2,392 per
//       page.
//
// Each mode runs one round more than ROUNDS first, not counted, and prints
// one line: pages=N rounds=R median_us=M min_us=m, the time per page of the
// median and of the fastest round.
#include "gifwriter.h"
#include "page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Page = std::vector<uint8_t>;

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "page_bench: %s\n", what.c_str());
    std::exit(1);
}

// Opens a page file, its stream buffered with buffer (when it is empty,
// with the C library's default buffer).
File openBuffered(const char *path, std::vector<char> &buffer)
{
    File file(std::fopen(path, "rb"));
    if (!file)
        fail(std::string("cannot open ") + path);
    if (!buffer.empty())
        std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    return file;
}

// Every row of a page through the converter's row reader.
void readPage(const PageSource &source, uint8_t *pixels)
{
    for (int16_t y = 0; y < pageHeight; ++y)
        readPageRow(source, y, pixels + int32_t{y} * pageWidth);
}

// Every row of a page read from a stream over the file: four seeks and
// reads of one plane row each, interleaved.
void readPageFromStream(FILE *file, int16_t page, uint8_t *pixels)
{
    uint8_t planes[planeCount][planeRowBytes];
    for (int32_t y = 0; y < pageHeight; ++y) {
        for (int32_t k = 0; k < planeCount; ++k) {
            std::memset(planes[k], 0, planeRowBytes);
            std::fseek(file, page * pageBytes + k * planeBytes + y * planeRowBytes, SEEK_SET);
            (void)std::fread(planes[k], 1, planeRowBytes, file);
        }
        for (int32_t i = 0; i < planeRowBytes; ++i)
            for (int32_t k = 0; k < planeCount; ++k)
                pixels[y * pageWidth + planeCount * i + k] = planes[k][i];
    }
}

// One page file at a time, as the converter holds it.
const PageFileBytes &loadPageFile(const char *path)
{
    static PageFileBytes file;
    OpenPageFile opened;
    if (openPageFile(AT_FDCWD, path, &opened) != pageFileOpened)
        fail(std::string("cannot open ") + path);
    for (int16_t page = 0; page < pagesPerFile; ++page)
        if (!readPage(opened.fd, &file, page))
            fail(std::string("cannot read ") + path);
    (void)close(opened.fd);
    return file;
}

std::vector<Page> loadPages(const std::vector<const char *> &paths)
{
    std::vector<Page> pages;
    for (const char *path : paths) {
        const PageFileBytes &file = loadPageFile(path);
        for (int16_t p = 0; p < pagesPerFile; ++p) {
            pages.emplace_back(pageBytes);
            readPage(PageSource{&file, p}, pages.back().data());
        }
    }
    return pages;
}

enum class PixelCalls { wholeConst, wholeInPlace, rows };

void encodePage(Page &page, const GifColor *palette, PixelCalls calls)
{
    const int fd = open("/dev/null", O_WRONLY);
    GifHandle *handle = fd < 0 ? nullptr : gifOpenFd(static_cast<int16_t>(fd));
    if (handle == nullptr || !gifScreenDescriptor(handle, pageWidth, pageHeight, 8, 0, 8, palette) ||
        !gifImageDescriptor(handle, 0, 0, pageWidth, pageHeight, 0, 8, nullptr))
        fail("cannot start a GIF on /dev/null");
    bool written = true;
    if (calls == PixelCalls::wholeConst)
        written = gifWriteConstPixels(handle, page.data(), pageBytes);
    else if (calls == PixelCalls::wholeInPlace)
        written = gifWritePixels(handle, page.data(), pageBytes);
    else
        for (int32_t y = 0; y < pageHeight && written; ++y)
            written = gifWritePixels(handle, page.data() + y * pageWidth, pageWidth);
    if (!written)
        fail("pixel write failed");
    if (!gifClose(handle))
        fail("close failed");
}

// Runs one round `rounds` times, after one that is not counted (it warms the
// caches and the heap), and prints the per-page figures.
void report(int rounds, size_t pages, const std::function<void()> &round)
{
    round();
    std::vector<double> perPage;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        round();
        const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
        perPage.push_back(spent.count() / static_cast<double>(pages));
    }
    std::sort(perPage.begin(), perPage.end());
    std::printf("pages=%zu rounds=%d median_us=%.2f min_us=%.2f\n", pages, rounds,
                perPage[perPage.size() / 2], perPage.front());
}

int usage()
{
    std::fprintf(stderr, "usage: page_bench encode|encode-in-place|encode-rows ROUNDS FILE.mad...\n"
                         "       page_bench read ROUNDS BUFFER FILE.mad...\n"
                         "       page_bench seeks ROUNDS FILE.mad...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));

    if (mode == "encode" || mode == "encode-in-place" || mode == "encode-rows") {
        const PixelCalls calls = mode == "encode"            ? PixelCalls::wholeConst
                                 : mode == "encode-in-place" ? PixelCalls::wholeInPlace
                                                             : PixelCalls::rows;
        std::vector<Page> pages = loadPages({argv + 3, argv + argc});
        // The colours do not change the work; only the table's size does.
        const std::vector<GifColor> palette(256, GifColor{0, 0, 0, 0});
        report(rounds, pages.size(), [&] {
            for (Page &page : pages)
                encodePage(page, palette.data(), calls);
        });
        return 0;
    }
    if (mode == "seeks") {
        const std::vector<const char *> paths(argv + 3, argv + argc);
        report(rounds, paths.size() * pagesPerFile, [&] {
            for (const char *path : paths) {
                const int fd = open(path, O_RDONLY);
                if (fd < 0)
                    fail(std::string("cannot open ") + path);
                for (int32_t page = 0; page < pagesPerFile; ++page)
                    for (int32_t y = 0; y < pageHeight; ++y)
                        for (int32_t k = 0; k < planeCount; ++k)
                            (void)lseek(fd, page * pageBytes + y * planeRowBytes + k * planeBytes,
                                        SEEK_SET);
                close(fd);
            }
        });
        return 0;
    }
    if (mode == "read" && argc >= 5) {
        const bool converter = std::string(argv[3]) == "converter";
        std::vector<char> buffer(converter ? 0 : std::strtoul(argv[3], nullptr, 10));
        const std::vector<const char *> paths(argv + 4, argv + argc);
        Page pixels(pageBytes);
        report(rounds, paths.size() * pagesPerFile, [&] {
            for (const char *path : paths) {
                if (converter) {
                    const PageFileBytes &file = loadPageFile(path);
                    for (int16_t p = 0; p < pagesPerFile; ++p)
                        readPage(PageSource{&file, p}, pixels.data());
                    continue;
                }
                File file = openBuffered(path, buffer);
                for (int16_t p = 0; p < pagesPerFile; ++p)
                    readPageFromStream(file.get(), p, pixels.data());
            }
        });
        return 0;
    }
    return usage();
}
