#include "pages.h"

#include "gifwriter.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>

namespace {

// More workers than this made the run no faster on the machines measured.
constexpr int16_t mostUsefulJobs = 4;

// A worker needs little stack: the pixels and the writer's tables are on
// the heap. The default of 8 MiB a thread would count against an address
// space limit that the run itself fits in.
constexpr size_t workerStackBytes = 1024 * 1024;

constexpr int16_t paletteEntries = 256;
constexpr int16_t paletteBits = 8;

constexpr GifColor grey(int level)
{
    const auto value = static_cast<uint8_t>(level);
    return GifColor{value, value, value, 0};
}

// Black everywhere except four paper greys at 2..5, a 64-level grey ramp
// 3, 7, ..., 251, 255 at 32..95 and the one colour, red, at 208.
constexpr std::array<GifColor, paletteEntries> makePalette()
{
    std::array<GifColor, paletteEntries> colors{};
    constexpr uint8_t paperGreys[] = {130, 196, 230, 255};
    for (int i = 0; i < 4; ++i)
        colors[2 + i] = grey(paperGreys[i]);
    for (int i = 32; i <= 95; ++i)
        colors[i] = grey(4 * i - 125);
    colors[208] = GifColor{255, 36, 0, 0};
    return colors;
}

constexpr std::array<GifColor, paletteEntries> fixedPalette = makePalette();

// The largest GIF file of a page: header, descriptors and the 768-byte
// table, then at worst a 12-bit code for every pixel (a page's pixels are
// its bytes), one clear code every 3,838 codes, and a length byte for every
// 255 bytes of them.
constexpr int32_t maxCodeBytes = (pageBytes + pageBytes / 3838 + 4) * 12 / 8 + 1;
constexpr int32_t maxPageBytes = 1024 + maxCodeBytes + maxCodeBytes / 255 + 4;

// The write function of a writer handle on gifOpenSink with an EncodedPage.
int appendToPage(void *context, const void *data, size_t size)
{
    auto &page = *static_cast<EncodedPage *>(context);
    if (size > static_cast<size_t>(maxPageBytes - page.length))
        return 0;
    std::memcpy(page.bytes + page.length, data, size);
    page.length += static_cast<int32_t>(size);
    return 1;
}

// A page's record and its room, or false when the room cannot be had. Only
// what a page's file takes is ever touched, so the room costs little memory.
bool reservePage(EncodedPage &page)
{
    page = EncodedPage{};
    page.bytes = static_cast<uint8_t *>(std::malloc(maxPageBytes));
    return page.bytes != nullptr;
}

void recordFailure(EncodedPage &page)
{
    page.failure = gifError;
    page.error = errno;
}

void *work(void *argument)
{
    PageWorker &self = *static_cast<PageWorker *>(argument);
    Pages &pages = *self.pages;
    // The name tells the tests' fault shim whose allocations to count.
    (void)pthread_setname_np(pthread_self(), "mad2gif-encode");
    pthread_mutex_lock(&pages.lock);
    for (;;) {
        while (!pages.stopping && pages.nextPage == pagesPerFile)
            pthread_cond_wait(&pages.pagesGiven, &pages.lock);
        if (pages.stopping)
            break;
        const int16_t page = pages.nextPage++;
        const PageSource source{pages.file, page};
        pthread_mutex_unlock(&pages.lock);
        (void)encodePage(source, self.pixels, pages.encoded[page]);
        pthread_mutex_lock(&pages.lock);
        pages.done[page] = true;
        pthread_cond_broadcast(&pages.pageDone);
    }
    pthread_mutex_unlock(&pages.lock);
    return nullptr;
}

bool startWorker(Pages &pages, PageWorker &worker, const pthread_attr_t &attributes)
{
    worker.pages = &pages;
    worker.pixels = static_cast<uint8_t *>(std::malloc(pageBytes));
    if (worker.pixels == nullptr)
        return false;
    if (pthread_create(&worker.thread, &attributes, work, &worker) == 0)
        return true;
    std::free(worker.pixels);
    return false;
}

// Waits for the pages under way and releases the workers and their pages;
// the driver encodes every page from then on.
void stopWorkers(Pages &pages)
{
    pthread_mutex_lock(&pages.lock);
    pages.stopping = true;
    pthread_cond_broadcast(&pages.pagesGiven);
    pthread_mutex_unlock(&pages.lock);
    for (int16_t i = 0; i < pages.workerCount; ++i) {
        (void)pthread_join(pages.workers[i].thread, nullptr);
        std::free(pages.workers[i].pixels);
    }
    pages.workerCount = 0;
    for (EncodedPage &page : pages.encoded) {
        std::free(page.bytes);
        page.bytes = nullptr;
    }
}

void startWorkers(Pages &pages, int16_t jobs)
{
    bool reserved = true;
    for (EncodedPage &page : pages.encoded)
        reserved = reserved && reservePage(page);
    pthread_attr_t attributes;
    if (reserved && pthread_attr_init(&attributes) == 0) {
        (void)pthread_attr_setstacksize(&attributes, workerStackBytes);
        while (pages.workerCount < jobs && pages.workerCount < pagesPerFile &&
               startWorker(pages, pages.workers[pages.workerCount], attributes))
            ++pages.workerCount;
        (void)pthread_attr_destroy(&attributes);
    }
    // What was had for none is given back to the driver.
    if (pages.workerCount == 0)
        stopWorkers(pages);
}

} // namespace

bool encodePage(const PageSource &source, uint8_t *pixels, EncodedPage &page)
{
    page.length = 0;
    page.paletteMissing = false;
    page.failure = GIF_OK;
    page.error = 0;
    // A copy of the palette for each page, as the writer's callers are
    // used to giving it; the writer copies it in the screen descriptor.
    auto *colors = static_cast<GifColor *>(std::malloc(sizeof fixedPalette));
    if (colors == nullptr) {
        page.paletteMissing = true;
        return false;
    }
    std::memcpy(colors, fixedPalette.data(), sizeof fixedPalette);
    GifHandle *handle = gifOpenSink(appendToPage, &page);
    if (handle == nullptr) {
        recordFailure(page);
        std::free(colors);
        return false;
    }
    bool written =
        gifScreenDescriptor(handle, pageWidth, pageHeight, paletteBits, 0, paletteBits, colors) &&
        gifImageDescriptor(handle, 0, 0, pageWidth, pageHeight, 0, paletteBits, nullptr);
    if (written) {
        for (int16_t y = 0; y < pageHeight; ++y)
            readPageRow(source, y, pixels + int32_t{y} * pageWidth);
        // The buffer is the converter's own: nothing needs it masked.
        written = gifWriteConstPixels(handle, pixels, pageBytes) != 0;
    }
    if (!written)
        recordFailure(page);
    if (!gifClose(handle) && written) {
        recordFailure(page);
        written = false;
    }
    std::free(colors);
    return written;
}

int16_t defaultJobs()
{
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) != 0)
        return 1;
    const int count = CPU_COUNT(&usable);
    return static_cast<int16_t>(count < 1 ? 1 : count < mostUsefulJobs ? count : mostUsefulJobs);
}

void startPages(Pages &pages, int16_t jobs)
{
    pages.started = true;
    pages.nextPage = pagesPerFile;
    pthread_mutex_init(&pages.lock, nullptr);
    pthread_cond_init(&pages.pagesGiven, nullptr);
    pthread_cond_init(&pages.pageDone, nullptr);
    pages.ownPixels = static_cast<uint8_t *>(std::malloc(pageBytes));
    if (pages.ownPixels == nullptr || !reservePage(pages.ownPage) || jobs <= 1)
        return;
    startWorkers(pages, jobs);
}

void beginPages(Pages &pages, const PageFileBytes *file)
{
    pthread_mutex_lock(&pages.lock);
    pages.file = file;
    if (pages.workerCount > 0) {
        for (bool &done : pages.done)
            done = false;
        pages.nextPage = 0;
        pthread_cond_broadcast(&pages.pagesGiven);
    }
    pthread_mutex_unlock(&pages.lock);
}

const EncodedPage *takePage(Pages &pages, int16_t page, const char *path, Failure *failure)
{
    if (pages.workerCount > 0) {
        pthread_mutex_lock(&pages.lock);
        while (!pages.done[page])
            pthread_cond_wait(&pages.pageDone, &pages.lock);
        pthread_mutex_unlock(&pages.lock);
        // Whatever kept the worker from it (its memory, as a rule), the
        // driver tries the page itself, as a run of one job would.
        if (pages.encoded[page].failure == GIF_OK && !pages.encoded[page].paletteMissing)
            return &pages.encoded[page];
    }
    EncodedPage &own = pages.ownPage;
    if (own.bytes == nullptr || pages.ownPixels == nullptr) {
        *failure = writerFailure(GIF_ERR_NO_MEMORY, path, ENOMEM);
        return nullptr;
    }
    const PageSource source{pages.file, page};
    if (encodePage(source, pages.ownPixels, own))
        return &own;
    // The memory the workers hold may be what the driver lacks: without
    // them the run goes on as a run of one job, and fails only where that
    // would.
    if (pages.workerCount > 0) {
        stopWorkers(pages);
        if (encodePage(source, pages.ownPixels, own))
            return &own;
    }
    *failure = own.paletteMissing ? fileFailure(paletteMissing, path, 0)
                                  : writerFailure(own.failure, path, own.error);
    return nullptr;
}

void stopPages(Pages &pages)
{
    if (!pages.started)
        return;
    stopWorkers(pages);
    std::free(pages.ownPage.bytes);
    std::free(pages.ownPixels);
}
