#include "pages.h"

#include "gifwriter.h"

#include "outputs.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mman.h>

namespace {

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

// The room of the driver and of each worker for the page it makes. Only
// what a page's file takes is ever touched, so the room costs little memory.
// The driver's is mapped before anything else of the run's, so that a run
// of several jobs can always do what a run of one job does; and apart from
// the program's image, which the loader must fit into the limits.
EncodedPage driverRoom;
EncodedPage workerRooms[mostWorkers];

bool reserve(EncodedPage &page)
{
    page.bytes = static_cast<uint8_t *>(std::malloc(maxPageBytes));
    page.length = 0;
    return page.bytes != nullptr;
}

} // namespace

bool encodePage(const PageSource &source, EncodedPage &page, const char *output, Failure *failure)
{
    page.length = 0;
    // A copy of the palette for each page, as the writer's callers are
    // used to giving it; the writer copies it in the screen descriptor.
    auto *colors = static_cast<GifColor *>(std::malloc(sizeof fixedPalette));
    if (colors == nullptr) {
        *failure = fileFailure(paletteMissing, output, 0);
        return false;
    }
    std::memcpy(colors, fixedPalette.data(), sizeof fixedPalette);
    GifHandle *handle = gifOpenSink(appendToPage, &page);
    if (handle == nullptr) {
        *failure = writerFailure(gifError, output, errno);
        std::free(colors);
        return false;
    }
    bool written =
        gifScreenDescriptor(handle, pageWidth, pageHeight, paletteBits, 0, paletteBits, colors) &&
        gifImageDescriptor(handle, 0, 0, pageWidth, pageHeight, 0, paletteBits, nullptr);
    // A row at a time: the writer takes the pixels as they come, and the
    // page needs no buffer of its own.
    uint8_t row[pageWidth];
    for (int16_t y = 0; written && y < pageHeight; ++y) {
        readPageRow(source, y, row);
        written = gifWriteConstPixels(handle, row, pageWidth) != 0;
    }
    if (!written)
        *failure = writerFailure(gifError, output, errno);
    if (!gifClose(handle) && written) {
        *failure = writerFailure(gifError, output, errno);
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
    return static_cast<int16_t>(count < 1 ? 1 : count < mostWorkers ? count : mostWorkers);
}

bool reserveDriverRoom()
{
    void *room = mmap(nullptr, maxPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    driverRoom.bytes = room == MAP_FAILED ? nullptr : static_cast<uint8_t *>(room);
    return driverRoom.bytes != nullptr;
}

bool reserveWorkerRoom(int16_t worker)
{
    return reserve(workerRooms[worker]);
}

void releaseDriverRoom()
{
    if (driverRoom.bytes != nullptr)
        (void)munmap(driverRoom.bytes, maxPageBytes);
    driverRoom.bytes = nullptr;
}

void releaseWorkerRooms()
{
    for (EncodedPage &room : workerRooms) {
        std::free(room.bytes);
        room.bytes = nullptr;
    }
}

void readTaskPage(PageTask &task)
{
    task.readError = readPage(task.pageFileFd, task.pageFile, task.page) ? 0 : errno;
}

void makePage(void *pageTask)
{
    PageTask &task = *static_cast<PageTask *>(pageTask);
    const int16_t worker = currentWorker();
    EncodedPage &room = worker < 0 ? driverRoom : workerRooms[worker];
    task.fd = -1;
    task.encoded = &room;
    task.byWorker = worker >= 0;
    task.failure = noFailure();
    if (!task.pageRead) {
        readTaskPage(task);
        setMark(*task.scheduler, task.pageRead);
    }
    if (task.readError != 0)
        return;
    const PageSource source{task.pageFile, task.page};
    if (!encodePage(source, room, task.output, &task.failure) || !task.unnamedOutputs)
        return;
    (void)writeUnnamedOutput(task.directoryFd, room, task.output, &task.fd, &task.failure);
}
