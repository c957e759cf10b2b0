// Fuzz target for the GIF writer. An input is a small program of writer
// calls with arbitrary arguments, in any order, on up to two handles at once.
// Each input is run twice:
//
// 1. With every write succeeding. The harness predicts the result and the
//    error code of every call from the writer's documented behaviour and
//    requires them. It checks the caller's pixel buffer (masked in place when
//    the write is taken, untouched when refused), that gifError is left alone
//    by successful calls, and, for every file whose layout is the writer's
//    (see Model::decodable), decodes the file and requires the descriptors,
//    colour tables, extensions, code sizes and masked pixels back.
//
// 2. With the k-th write to a file failing; a handle of gifOpenSink writes
//    to a file, too, through a write function of the harness. The writer's
//    stream hands its 16,384-byte buffer to the file whole, so the k-th
//    write starts at byte
//    (k - 1) * 16384; a file size limit there (RLIMIT_FSIZE) makes it fail
//    with EFBIG and SIGXFSZ. The signal's handler lifts the limit again, so
//    that only this write fails, or, with the persistent flag, leaves it, so
//    that every later write fails too, as on a full disk. With the partial
//    flag the limit lies inside the k-th write, which then stops short.
//    What reached a file must be the first bytes of run 1 up to the limit. A
//    file that lost bytes must see one of its calls that succeeded in run 1
//    fail now, or fail for another reason, with a write error code (the
//    close at the latest), before any other result or code changes; a file
//    that lost nothing must see every call give the result and code of
//    run 1. Run 2 makes run 1's calls, in the same order on the same files,
//    whatever the writer returns.
//
// Input layout: byte 0 chooses k (low 6 bits, taken modulo the number of
// writes the largest file needs), the persistent flag (bit 6) and the
// partial flag (bit 7), bytes 1-2 the offset inside the k-th write; then
// operations, each an opcode byte (bit 7: which handle, low 7 bits modulo
// the number of operations plus one, for repeat) and its arguments. Reading
// past the end gives zero bytes.
#include "gif_decode.h"
#include "gifwriter.h"
#include "test_files.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t streamBufferSize = 16384;
constexpr int maxOperations = 400;
constexpr int maxFiles = 8;
// Pixels handed to the writer per input, so that one input stays fast.
constexpr int64_t pixelBudget = 1 << 18;
// Sub-blocks of one extension call, so that one call stays small.
constexpr int16_t maxSubBlocks = 600;

// Run 2 limits the size of every file the process writes (RLIMIT_FSIZE), so
// a report of ours, a sanitizer's or the engine's, and the engine's crash
// file, would be lost while the limit holds: lift it before any of them.
rlimit savedFileSize;
volatile sig_atomic_t fileSizeLowered = 0;
volatile sig_atomic_t liftLimitOnFailure = 0;
volatile sig_atomic_t writeFailed = 0;

void restoreFileSize()
{
    if (fileSizeLowered) {
        setrlimit(RLIMIT_FSIZE, &savedFileSize);
        fileSizeLowered = 0;
    }
}

// SIGXFSZ: a write has just failed at the limit.
void onFileSizeExceeded(int)
{
    writeFailed = 1;
    if (liftLimitOnFailure)
        restoreFileSize();
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...)
{
    restoreFileSize();
    std::va_list args;
    va_start(args, format);
    std::fputs("writer fuzz: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// The input as a stream of argument values; zero bytes once it is used up.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;

    bool done() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    int16_t word()
    {
        const int low = byte();
        return static_cast<int16_t>(low | byte() << 8);
    }
    // Mostly small values, sometimes up to a few hundred, sometimes any word.
    int16_t number()
    {
        const uint8_t t = byte();
        if (t < 0x80)
            return t;
        if (t < 0xC0)
            return static_cast<int16_t>(128 + byte());
        return word();
    }
    // Mostly a number(), sometimes just around the top of 16 bits, or any
    // 32-bit value: for the arguments that are wider than a word.
    int32_t wide()
    {
        const uint8_t t = byte();
        if (t < 0xE0)
            return number();
        if (t < 0xF0)
            return 65528 + (t & 0x0F);
        const uint32_t low = static_cast<uint16_t>(word());
        return static_cast<int32_t>(low | uint32_t(static_cast<uint16_t>(word())) << 16);
    }
    // Mostly 1 to 8, sometimes any value.
    int16_t bits()
    {
        const uint8_t t = byte();
        return t < 0xF0 ? static_cast<int16_t>(t % 8 + 1) : number();
    }
};

uint8_t noise(uint32_t &state)
{
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
}

// count bytes of one of a few patterns; the LZW encoder sees runs, ramps,
// noise and short repeated motifs.
std::vector<uint8_t> patternBytes(size_t count, Input &in)
{
    const uint8_t kind = in.byte();
    const uint8_t seed = in.byte();
    std::vector<uint8_t> motif(1 + seed % 8);
    if (kind % 4 == 3)
        for (auto &b : motif)
            b = in.byte();
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        switch (kind % 4) {
        case 0: bytes[i] = seed; break;
        case 1: bytes[i] = noise(state); break;
        case 2: bytes[i] = static_cast<uint8_t>(seed + i * (kind / 4 % 7 + 1)); break;
        default: bytes[i] = motif[i % motif.size()]; break;
        }
    }
    return bytes;
}

bool bitsInRange(int bits) { return bits >= 1 && bits <= 8; }

// A caller's palette: present with the first bit of the flag byte. A valid
// caller passes 1 << bits entries; for bits out of range the writer must
// refuse without reading, so it gets fewer and ASan would see a read.
std::vector<GifColor> paletteFor(int16_t bits, uint8_t flag)
{
    if ((flag & 1) == 0)
        return {};
    const size_t entries = bitsInRange(bits) ? size_t{1} << bits : bits > 8 ? 256 : 1;
    std::vector<GifColor> palette(entries);
    uint32_t state = flag;
    for (auto &c : palette)
        c = {noise(state), noise(state), noise(state), noise(state)};
    return palette;
}

std::vector<uint8_t> rgbOf(const std::vector<GifColor> &palette)
{
    std::vector<uint8_t> rgb;
    for (const auto &c : palette)
        rgb.insert(rgb.end(), {c.red, c.green, c.blue});
    return rgb;
}

// What the writer has been told on one handle, as far as its documented
// behaviour depends on it, and the file it should produce.
struct Model {
    int file = -1;
    std::string signature;
    bool screenDone = false;
    bool globalCopy = false;
    bool localCopy = false;
    bool imageStarted = false;
    int screenBits = 0;
    int64_t pixelsLeft = 0;
    int16_t width = 0; // of the last image descriptor taken: a pixel count of 0
    uint8_t mask = 0;
    DecodedGif expected;      // only the fields that the writer determines
    std::vector<int64_t> imagePixels; // width * height of each image
    // False once the file's block structure is the caller's responsibility:
    // caller-built data blocks. A refused call writes nothing (an image
    // descriptor without any colour table, a block before the screen
    // descriptor), so the file stays decodable.
    bool decodable = true;
};

struct Slot {
    GifHandle *handle = nullptr;
    Model model;
    // The file behind a handle of gifOpenSink; the harness closes it.
    int sinkFd = -1;
};

struct FileRecord {
    std::string path;
    bool open = true;
    // Run 2: a call on the file got another result than in run 1.
    bool changed = false;
};

// One call of a run: the function, the file (-1: no handle), outcome().
struct Call {
    const char *what;
    int file;
    int16_t result;
};

// The outcome of run 1 that run 2 is measured against.
struct Reference {
    std::vector<Call> calls;                 // every call, in order
    std::vector<std::vector<uint8_t>> files; // each file as it was closed
};

struct Run {
    const Reference *reference = nullptr; // set in run 2
    Reference outcome;
    off_t limit = 0;
    bool persistent = false;
    std::vector<FileRecord> files;
    Slot slots[2];
    std::string signature = "GIF87a";
    int64_t pixelsLeftInBudget = pixelBudget;
    size_t calls = 0;

    bool failing() const { return reference != nullptr; }
};

// The whole file; readFile of the test support goes byte by byte, too slow
// for a harness that reads every file it writes.
std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        fail("cannot read %s", path.c_str());
    uint8_t chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
    return bytes;
}

const std::string &scratchDir()
{
    static const TempDir dir;
    return dir.path;
}

// A call's result as run 2 compares it: 1 for success, the code negated
// for a failure, so that a call failing for another reason counts as a
// change (a close that loses bytes of an unfinished image, say).
int16_t outcome(int16_t result) { return result != 0 ? 1 : static_cast<int16_t>(-gifError); }

// Records the result of one call on a file (-1: on no handle) and checks
// it: the error word rule in both runs, the predicted outcome in run 1, and
// in run 2 the first call on the file whose result differs from run 1: a
// call that succeeded fails, reporting the write failure. What follows
// depends on how the writer was left, so later differences are free.
void settle(Run &run, int file, const char *what, int16_t result, int16_t errorBefore,
            int16_t predicted)
{
    if (result != 0 && gifError != errorBefore)
        fail("%s succeeded but changed gifError from %d to %d", what, errorBefore, gifError);
    if (result == 0 && gifError == GIF_OK)
        fail("%s failed without an error code", what);
    const size_t call = run.calls++;
    run.outcome.calls.push_back({what, file, outcome(result)});
    if (!run.failing()) {
        if ((result != 0) != (predicted == GIF_OK) || (result == 0 && gifError != predicted))
            fail("%s returned %d with gifError %d; expected %s (code %d)", what, result, gifError,
                 predicted == GIF_OK ? "success" : "failure", predicted);
        return;
    }
    // Run 2 makes run 1's calls, whatever the writer returns; a harness
    // that lost step would blame the writer for the calls it misaligned.
    if (call >= run.reference->calls.size())
        fail("%s: more calls than in the first run", what);
    const Call &before = run.reference->calls[call];
    if (std::strcmp(before.what, what) != 0 || before.file != file)
        fail("call %zu is %s on file %d, in the first run %s on file %d", call, what, file,
             before.what, before.file);
    if (file < 0 || outcome(result) == before.result)
        return;
    FileRecord &record = run.files[size_t(file)];
    if (record.changed)
        return;
    record.changed = true;
    if (result != 0 ||
        (gifError != GIF_ERR_WRITE && gifError != GIF_ERR_DISK_FULL && gifError != GIF_ERR_CLOSE))
        fail("%s on file %d: the first result that differs from run 1 is %d with gifError %d, "
             "not a reported write failure",
             what, file, result, gifError);
}

int fileOf(const Slot &slot) { return slot.handle ? slot.model.file : -1; }

void openSlot(Run &run, Slot &slot, GifHandle *handle, const std::string &path)
{
    slot.handle = handle;
    slot.model = Model{};
    slot.model.file = static_cast<int>(run.files.size());
    slot.model.signature = run.signature;
    run.files.push_back({path});
}

bool fileExists(const Run &run, const std::string &path, bool onlyOpen)
{
    return std::any_of(run.files.begin(), run.files.end(), [&](const FileRecord &f) {
        return f.path == path && (f.open || !onlyOpen);
    });
}

// The write function of a sink handle: the file's descriptor is the
// context. It writes all or reports a failure, as the writer requires, so a
// sink meets run 2's size limit as a file does.
int writeToDescriptor(void *context, const void *data, size_t size)
{
    const int fd = *static_cast<const int *>(context);
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0)
            return 0;
        bytes += n;
        size -= size_t(n);
    }
    return 1;
}

// gifOpenSink onto a new file, or without a write function.
void openSinkSlot(Run &run, Slot &slot, const std::string &path, bool withFunction)
{
    const int fd = withFunction ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
    if (withFunction && fd < 0)
        fail("cannot create %s", path.c_str());
    slot.sinkFd = fd;
    GifHandle *h = gifOpenSink(withFunction ? writeToDescriptor : nullptr, &slot.sinkFd);
    if ((h != nullptr) != withFunction || (h == nullptr && gifError != GIF_ERR_OPEN) ||
        (h != nullptr && gifError != GIF_OK))
        fail("gifOpenSink %s a function gave %p, code %d", withFunction ? "with" : "without",
             static_cast<void *>(h), gifError);
    if (h != nullptr && h->state->fd != -1)
        fail("a sink handle has the descriptor %d", h->state->fd);
    if (h != nullptr)
        openSlot(run, slot, h, path);
}

void opCreate(Run &run, Slot &slot, Input &in)
{
    const uint8_t how = in.byte();
    const int kind = (how & 7) % 4;
    if (slot.handle != nullptr || run.files.size() >= maxFiles)
        return;
    // gifCreate on a new name, or on the name of a file that no handle holds
    // (which exclusive creation must refuse), gifOpenFd, or gifOpenSink.
    std::string path = scratchDir() + "/f" + std::to_string(run.files.size()) + ".gif";
    for (auto f = run.files.rbegin(); kind == 1 && f != run.files.rend(); ++f)
        if (!fileExists(run, f->path, true)) {
            path = f->path;
            break;
        }
    const int16_t errorBefore = gifError;
    if (kind == 3) {
        openSinkSlot(run, slot, path, (how >> 3 & 3) != 1);
        return;
    }
    if (kind != 2) {
        const int16_t exclusive = static_cast<int16_t>(how >> 3 & 3);
        const bool refused = exclusive != 0 && fileExists(run, path, false);
        GifHandle *h = gifCreate(path.c_str(), exclusive);
        if ((h != nullptr) != !refused || (h == nullptr && gifError != GIF_ERR_OPEN) ||
            (h != nullptr && gifError != GIF_OK))
            fail("gifCreate(exclusive %d) gave %p, code %d", exclusive, static_cast<void *>(h),
                 gifError);
        if (h != nullptr)
            openSlot(run, slot, h, path);
        return;
    }
    // A descriptor open for writing, one open only for reading, or none.
    int fd = -1;
    switch (how >> 3 & 3) {
    case 0:
    case 3: fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); break;
    case 1: fd = open("/dev/null", O_RDONLY); break;
    default: break;
    }
    const bool writable = (how >> 3 & 3) % 3 == 0;
    if (writable && fd < 0)
        fail("cannot create %s", path.c_str());
    GifHandle *h = gifOpenFd(static_cast<int16_t>(fd));
    if ((h != nullptr) != writable || (h == nullptr && gifError != GIF_ERR_OPEN) ||
        (h != nullptr && gifError != GIF_OK))
        fail("gifOpenFd on a %s descriptor gave %p, code %d (before %d)",
             writable ? "writable" : "unwritable", static_cast<void *>(h), gifError, errorBefore);
    if (h != nullptr)
        openSlot(run, slot, h, path);
    else if (fd >= 0)
        close(fd); // a descriptor that got no stream stays the caller's
}

void opSetVersion(Run &run, Slot &, Input &in)
{
    const uint8_t how = in.byte();
    if (how == 0xFF) {
        gifSetVersion(nullptr);
        if (gifError != GIF_ERR_VERSION)
            fail("gifSetVersion(NULL) left gifError %d", gifError);
        return;
    }
    char version[4] = {};
    for (int i = 0; i < how % 4; ++i)
        version[i] = static_cast<char>(in.byte());
    const int16_t errorBefore = gifError;
    gifSetVersion(version);
    // Only the two versions decoders know are taken; anything else leaves
    // the signature and sets the error word.
    const std::string asked(version, strnlen(version, 3));
    const bool taken = asked == "87a" || asked == "89a";
    if (taken)
        run.signature = "GIF" + asked;
    if (std::strcmp(gifSignature, run.signature.c_str()) != 0)
        fail("gifSetVersion(\"%s\") left the signature \"%s\"", asked.c_str(), gifSignature);
    if (gifError != (taken ? errorBefore : int16_t{GIF_ERR_VERSION}))
        fail("gifSetVersion(\"%s\") left gifError %d", asked.c_str(), gifError);
}

// An image that has not received exactly its pixels keeps every block out.
bool imageActive(const Model &m) { return m.imageStarted && m.pixelsLeft != 0; }

// The code that an extension call gets for the handle's state alone, before
// its arguments are looked at.
int16_t blockRefusal(const Slot &slot)
{
    if (slot.handle == nullptr)
        return GIF_ERR_NOT_WRITABLE;
    if (!slot.model.screenDone)
        return GIF_ERR_BLOCK_BEFORE_SD;
    if (imageActive(slot.model))
        return GIF_ERR_ID_ACTIVE;
    return GIF_OK;
}

void opScreenDescriptor(Run &run, Slot &slot, Input &in)
{
    const int16_t width = in.number(), height = in.number(), colorRes = in.bits();
    const int16_t background = in.number(), bits = in.bits();
    const auto palette = paletteFor(bits, in.byte());
    const GifColor *table = palette.empty() ? nullptr : palette.data();
    Model &m = slot.model;

    int16_t predicted = GIF_OK;
    if (slot.handle == nullptr)
        predicted = GIF_ERR_NOT_WRITABLE;
    else if (m.screenDone)
        predicted = GIF_ERR_SD_SET;
    else if (width < 0 || height < 0 || !bitsInRange(colorRes) || !bitsInRange(bits))
        predicted = GIF_ERR_ARGUMENT;
    const int16_t errorBefore = gifError;
    const int16_t result =
        gifScreenDescriptor(slot.handle, width, height, colorRes, background, bits, table);
    settle(run, fileOf(slot), "gifScreenDescriptor", result, errorBefore, predicted);
    if (predicted != GIF_OK)
        return;
    m.screenDone = true;
    m.screenBits = bits;
    m.globalCopy = m.globalCopy || table != nullptr;
    m.expected.screenWidth = width;
    m.expected.screenHeight = height;
    m.expected.packed =
        static_cast<uint8_t>((table ? 0x80 : 0) | (colorRes - 1) << 4 | (bits - 1));
    m.expected.background = background & 0xFF;
    m.expected.colors = rgbOf(palette);
}

void opImageDescriptor(Run &run, Slot &slot, Input &in)
{
    const int16_t left = in.number(), top = in.number(), width = in.number(),
                  height = in.number();
    const uint8_t interlaceByte = in.byte();
    const int16_t interlace = interlaceByte & 1 ? interlaceByte : 0;
    const int16_t bits = in.bits();
    const auto palette = paletteFor(bits, in.byte());
    const GifColor *table = palette.empty() ? nullptr : palette.data();
    Model &m = slot.model;

    const bool argumentsOk = width >= 1 && height >= 1 && bitsInRange(bits);
    int16_t predicted = GIF_OK;
    if (slot.handle == nullptr)
        predicted = GIF_ERR_NOT_WRITABLE;
    else if (imageActive(m))
        predicted = GIF_ERR_ID_ACTIVE;
    else if (!m.screenDone)
        predicted = GIF_ERR_ID_BEFORE_SD;
    else if (!argumentsOk)
        predicted = GIF_ERR_ARGUMENT;
    else if (!m.globalCopy && !m.localCopy && table == nullptr)
        predicted = GIF_ERR_NO_COLORTABLE;
    const int16_t errorBefore = gifError;
    const int16_t result =
        gifImageDescriptor(slot.handle, left, top, width, height, interlace, bits, table);
    settle(run, fileOf(slot), "gifImageDescriptor", result, errorBefore, predicted);
    if (predicted != GIF_OK)
        return;
    m.localCopy = m.localCopy || table != nullptr;
    m.imageStarted = true;
    m.pixelsLeft = int64_t{width} * height;
    m.width = width;
    const int codeSize = std::max(m.localCopy ? int{bits} : m.screenBits, 2);
    m.mask = static_cast<uint8_t>((1 << codeSize) - 1);
    DecodedImage image;
    image.left = static_cast<uint16_t>(left);
    image.top = static_cast<uint16_t>(top);
    image.width = width;
    image.height = height;
    image.packed = static_cast<uint8_t>((table ? 0x80 : 0) | (interlace ? 0x40 : 0) | (bits - 1));
    image.colors = rgbOf(palette);
    image.codeSize = codeSize;
    m.expected.images.push_back(std::move(image));
    m.imagePixels.push_back(m.pixelsLeft);
}

// What a pixel write of count pixels should get, and its effect on the model.
int16_t takePixels(Slot &slot, int64_t count, bool haveBuffer)
{
    Model &m = slot.model;
    if (slot.handle == nullptr || !m.imageStarted)
        return GIF_ERR_NOT_WRITABLE;
    if (count < 0 || !haveBuffer)
        return GIF_ERR_ARGUMENT;
    m.pixelsLeft -= count; // a refused overrun still counts
    return m.pixelsLeft < 0 ? GIF_ERR_TOO_MANY_PIXELS : GIF_OK;
}

// gifWritePixels, or with constant gifWriteConstPixels, which must leave the
// buffer as it was.
void writePixels(Run &run, Slot &slot, Input &in, bool constant)
{
    const uint8_t how = in.byte();
    const bool noBuffer = (how & 0xFC) == 0xFC;
    Model &m = slot.model;
    int32_t count;
    switch (how % 4) {
    case 0: count = static_cast<int32_t>(std::clamp<int64_t>(m.pixelsLeft, 1, INT32_MAX)); break;
    case 1: count = 0; break;
    case 2: count = 1 + in.byte() % 64; break;
    default: count = in.wide(); break;
    }
    if (count > 0) {
        if (run.pixelsLeftInBudget == 0)
            return;
        count = static_cast<int32_t>(std::min<int64_t>(count, run.pixelsLeftInBudget));
    }
    // A count of 0 means the image width. The budget and the model count
    // run 1's width, so that run 2 makes the same calls and reads the input
    // alike; the buffer holds the handle's width as well, which can differ
    // in run 2 after a failed image descriptor. Without a positive count the
    // writer must not touch the buffer, which then holds 8 bytes.
    const int64_t taken = count == 0 && slot.handle ? m.width : count;
    if (taken > run.pixelsLeftInBudget)
        return;
    run.pixelsLeftInBudget -= std::max<int64_t>(taken, 0);
    const int64_t readable =
        count == 0 && slot.handle ? std::max<int64_t>(taken, slot.handle->width) : taken;
    std::vector<uint8_t> pixels = patternBytes(size_t(readable > 0 ? readable : 8), in);
    const std::vector<uint8_t> given = pixels;
    uint8_t *buffer = noBuffer ? nullptr : pixels.data();

    const int16_t predicted = takePixels(slot, taken, buffer != nullptr);
    const int16_t errorBefore = gifError;
    const char *call = constant ? "gifWriteConstPixels" : "gifWritePixels";
    const int16_t result = constant ? gifWriteConstPixels(slot.handle, buffer, count)
                                    : gifWritePixels(slot.handle, buffer, count);
    settle(run, fileOf(slot), call, result, errorBefore, predicted);
    if (run.failing())
        return;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t want = predicted == GIF_OK && !constant ? given[i] & m.mask : given[i];
        if (pixels[i] != want)
            fail("%s left %d at %zu of its buffer, not %d (given %d, code %d)", call, pixels[i],
                 i, want, given[i], predicted);
    }
    if (predicted == GIF_OK)
        for (uint8_t pixel : given)
            m.expected.images.back().pixels.push_back(pixel & m.mask);
}

void opWritePixels(Run &run, Slot &slot, Input &in) { writePixels(run, slot, in, false); }

void opWriteConstPixels(Run &run, Slot &slot, Input &in) { writePixels(run, slot, in, true); }

void opWritePixel(Run &run, Slot &slot, Input &in)
{
    const int16_t pixel = in.number();
    if (run.pixelsLeftInBudget == 0)
        return;
    --run.pixelsLeftInBudget;
    const int16_t predicted = takePixels(slot, 1, true);
    const int16_t errorBefore = gifError;
    const int16_t result = gifWritePixel(slot.handle, pixel);
    settle(run, fileOf(slot), "gifWritePixel", result, errorBefore, predicted);
    if (predicted == GIF_OK && !run.failing())
        slot.model.expected.images.back().pixels.push_back(pixel & slot.model.mask);
}

// Any extension block, comments included, that the writer should accept.
void extensionWritten(Slot &slot, int label, std::vector<std::vector<uint8_t>> subBlocks)
{
    Model &m = slot.model;
    DecodedExtension extension;
    extension.label = label;
    extension.subBlocks = std::move(subBlocks);
    m.expected.extensions.push_back(std::move(extension));
}

void extensionWritten(Slot &slot, int label, const uint8_t *data, size_t length)
{
    extensionWritten(slot, label, {std::vector<uint8_t>(data, data + length)});
}

void opWriteComment(Run &run, Slot &slot, Input &in)
{
    const uint8_t how = in.byte();
    // 0 to 239 characters, or 250 to 264 around the limit of 255.
    const size_t length = how < 0xF0 ? how : 250u + (how & 0x0F);
    std::vector<uint8_t> text = patternBytes(length + 1, in);
    text.back() = 0;
    const char *chars = how == 0xFF ? nullptr : reinterpret_cast<const char *>(text.data());
    const size_t taken = chars ? strnlen(chars, 256) : 0;

    int16_t predicted = blockRefusal(slot);
    if (predicted == GIF_OK && (taken < 1 || taken > 255))
        predicted = GIF_ERR_ARGUMENT;
    const int16_t errorBefore = gifError;
    const int16_t result = gifWriteComment(slot.handle, chars);
    settle(run, fileOf(slot), "gifWriteComment", result, errorBefore, predicted);
    if (predicted == GIF_OK)
        extensionWritten(slot, 0xFE, text.data(), taken);
}

void opWriteExtension(Run &run, Slot &slot, Input &in)
{
    const int16_t label = in.number(), length = in.number();
    const uint8_t how = in.byte();
    // Exactly length bytes, so that reading one more would be seen.
    const std::vector<uint8_t> data = patternBytes(size_t(std::max<int16_t>(length, 1)), in);
    const uint8_t *bytes = how == 0xFF ? nullptr : data.data();

    int16_t predicted = blockRefusal(slot);
    if (predicted == GIF_OK &&
        (label < 0 || label > 255 || length < 1 || length > 255 || bytes == nullptr))
        predicted = GIF_ERR_ARGUMENT;
    const int16_t errorBefore = gifError;
    const int16_t result = gifWriteExtension(slot.handle, label, length, bytes);
    settle(run, fileOf(slot), "gifWriteExtension", result, errorBefore, predicted);
    if (predicted == GIF_OK)
        extensionWritten(slot, label, bytes, size_t(length));
}

// Up to maxSubBlocks sub-blocks; the first eight come from the input and
// the rest repeat them, so that a long list costs few input bytes. A
// length of 0 or above 255, or a block without data, anywhere in the list
// must have the whole call refused before anything is written.
void opWriteExtensionBlocks(Run &run, Slot &slot, Input &in)
{
    const int16_t label = in.number();
    const uint8_t how = in.byte();
    const int16_t count =
        how < 0xF0 ? how % 16 : std::min(in.number(), static_cast<int16_t>(maxSubBlocks));
    const int distinct = std::clamp<int>(count, 0, 8);
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(distinct));
    std::vector<GifSubBlock> given(static_cast<size_t>(distinct));
    bool blocksOk = true;
    for (int i = 0; i < distinct; ++i) {
        // A length of 1 to 255, or for 0 one of the flaws.
        int16_t length = in.byte();
        const int flaw = length == 0 ? in.byte() % 3 : -1;
        if (flaw == 1)
            length = 256;
        if (flaw == 2)
            length = 1;
        data[size_t(i)] = patternBytes(size_t(std::clamp<int16_t>(length, 1, 255)), in);
        given[size_t(i)] = {flaw == 2 ? nullptr : data[size_t(i)].data(), length};
        blocksOk = blocksOk && flaw < 0;
    }
    std::vector<GifSubBlock> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(given[size_t(i % 8)]);
    const GifSubBlock *list = how == 0xFF ? nullptr : blocks.data();

    int16_t predicted = blockRefusal(slot);
    if (predicted == GIF_OK &&
        (label < 0 || label > 255 || count < 0 || !blocksOk || (count > 0 && list == nullptr)))
        predicted = GIF_ERR_ARGUMENT;
    const int16_t errorBefore = gifError;
    const int16_t result = gifWriteExtensionBlocks(slot.handle, label, count, list);
    settle(run, fileOf(slot), "gifWriteExtensionBlocks", result, errorBefore, predicted);
    if (predicted != GIF_OK)
        return;
    std::vector<std::vector<uint8_t>> written;
    for (int i = 0; i < count; ++i) {
        const GifSubBlock &b = given[size_t(i % 8)];
        const auto *bytes = static_cast<const uint8_t *>(b.data);
        written.emplace_back(bytes, bytes + b.length);
    }
    extensionWritten(slot, label, std::move(written));
}

bool wordInRange(int32_t value) { return value >= 0 && value <= 0xFFFF; }

void opWriteLoop(Run &run, Slot &slot, Input &in)
{
    const int32_t repeatCount = in.wide();
    int16_t predicted = blockRefusal(slot);
    if (predicted == GIF_OK && !wordInRange(repeatCount))
        predicted = GIF_ERR_ARGUMENT;
    const int16_t errorBefore = gifError;
    const int16_t result = gifWriteLoop(slot.handle, repeatCount);
    settle(run, fileOf(slot), "gifWriteLoop", result, errorBefore, predicted);
    if (predicted != GIF_OK)
        return;
    const std::string application = "NETSCAPE2.0";
    extensionWritten(slot, 0xFF,
                     {{application.begin(), application.end()},
                      {1, uint8_t(repeatCount), uint8_t(repeatCount >> 8)}});
}

void opWriteGraphicsControl(Run &run, Slot &slot, Input &in)
{
    const int32_t delay = in.wide();
    const uint8_t how = in.byte();
    // Mostly the four disposals, now and then one on either side of them.
    const int16_t disposal = static_cast<int16_t>(how < 0xF0 ? how % 4 : how - 0xF4);
    const int16_t transparent = static_cast<int16_t>(in.number() - 1);
    int16_t predicted = blockRefusal(slot);
    if (predicted == GIF_OK && (!wordInRange(delay) || disposal < 0 || disposal > 3 ||
                                transparent < -1 || transparent > 255))
        predicted = GIF_ERR_ARGUMENT;
    const int16_t errorBefore = gifError;
    const int16_t result = gifWriteGraphicsControl(slot.handle, delay, disposal, transparent);
    settle(run, fileOf(slot), "gifWriteGraphicsControl", result, errorBefore, predicted);
    if (predicted != GIF_OK)
        return;
    const bool hasTransparent = transparent >= 0;
    extensionWritten(slot, 0xF9,
                     {{uint8_t(disposal << 2 | (hasTransparent ? 1 : 0)), uint8_t(delay),
                       uint8_t(delay >> 8), uint8_t(hasTransparent ? transparent : 0)}});
}

void opWriteDataBlock(Run &run, Slot &slot, Input &in)
{
    const uint8_t how = in.byte();
    std::vector<uint8_t> block = patternBytes(size_t{how} + 1, in);
    block[0] = how;
    const bool terminator = in.byte() & 1;
    const int16_t predicted = slot.handle ? GIF_OK : GIF_ERR_NOT_WRITABLE;
    const int16_t errorBefore = gifError;
    const int16_t result =
        gifWriteDataBlock(slot.handle, in.word(), terminator ? nullptr : block.data());
    settle(run, fileOf(slot), "gifWriteDataBlock", result, errorBefore, predicted);
    if (predicted != GIF_OK)
        return;
    slot.model.decodable = false;
    if (terminator)
        slot.model.pixelsLeft = 0;
}

void compareDecoded(const Model &m, const DecodedGif &got)
{
    const DecodedGif &want = m.expected;
    if (got.screenWidth != want.screenWidth || got.screenHeight != want.screenHeight ||
        got.packed != want.packed || got.background != want.background ||
        got.colors != want.colors)
        fail("screen descriptor %dx%d packed %02X background %d, %zu colour bytes; expected "
             "%dx%d %02X %d, %zu",
             got.screenWidth, got.screenHeight, got.packed, got.background, got.colors.size(),
             want.screenWidth, want.screenHeight, want.packed, want.background,
             want.colors.size());
    if (got.images.size() != want.images.size())
        fail("%zu images decoded, %zu written", got.images.size(), want.images.size());
    for (size_t i = 0; i < want.images.size(); ++i) {
        const DecodedImage &g = got.images[i], &w = want.images[i];
        if (g.left != w.left || g.top != w.top || g.width != w.width || g.height != w.height ||
            g.packed != w.packed || g.colors != w.colors || g.codeSize != w.codeSize)
            fail("image %zu: descriptor %d,%d %dx%d packed %02X code size %d; expected "
                 "%d,%d %dx%d %02X %d",
                 i, g.left, g.top, g.width, g.height, g.packed, g.codeSize, w.left, w.top,
                 w.width, w.height, w.packed, w.codeSize);
        if (g.pixels != w.pixels)
            fail("image %zu: %zu pixels decoded differ from the %zu written", i, g.pixels.size(),
                 w.pixels.size());
    }
    if (got.extensions.size() != want.extensions.size())
        fail("%zu extensions decoded, %zu written", got.extensions.size(),
             want.extensions.size());
    for (size_t i = 0; i < want.extensions.size(); ++i)
        if (got.extensions[i].label != want.extensions[i].label ||
            got.extensions[i].subBlocks != want.extensions[i].subBlocks)
            fail("extension %zu differs", i);
}


// Run 1: the file begins with its signature and ends with the trailer, and
// it decodes to what was written when its layout is the writer's and every
// image got all its pixels.
void checkFile(const Model &m, const std::vector<uint8_t> &file)
{
    if (file.size() < m.signature.size() + 1 ||
        std::memcmp(file.data(), m.signature.data(), m.signature.size()) != 0 ||
        file.back() != 0x3B)
        fail("the file does not begin with \"%s\" and end with the trailer",
             m.signature.c_str());
    if (!m.decodable || !m.screenDone)
        return;
    for (size_t i = 0; i < m.imagePixels.size(); ++i)
        if (int64_t(m.expected.images[i].pixels.size()) != m.imagePixels[i])
            return;
    DecodedGif got;
    std::string error;
    if (!decodeGif(file, got, error))
        fail("the file does not decode: %s", error.c_str());
    if (got.signature != m.signature)
        fail("the file's signature is \"%s\", not \"%s\"", got.signature.c_str(),
             m.signature.c_str());
    compareDecoded(m, got);
}

// Run 2: the file begins with the bytes of run 1 below the limit (and holds
// no more with persistent failures), and lost bytes were reported.
void checkFailingFile(const Run &run, int file, const std::vector<uint8_t> &bytes)
{
    const std::vector<uint8_t> &before = run.reference->files.at(size_t(file));
    const size_t kept = std::min(before.size(), size_t(run.limit));
    if (bytes.size() < kept || !std::equal(before.begin(), before.begin() + std::ptrdiff_t(kept),
                                           bytes.begin()))
        fail("file %d does not begin with the first %zu bytes of run 1", file, kept);
    if (run.persistent && bytes.size() != kept)
        fail("file %d holds %zu bytes, though writes beyond %zu failed", file, bytes.size(), kept);
    const FileRecord &record = run.files[size_t(file)];
    if (bytes != before && !record.changed)
        fail("file %d lost bytes (%zu of %zu are left), and no call reported it", file,
             bytes.size(), before.size());
    if (bytes == before && record.changed)
        fail("file %d lost nothing, yet a call on it got another result", file);
}

void closeSlot(Run &run, Slot &slot)
{
    const int16_t errorBefore = gifError;
    if (slot.handle == nullptr) {
        if (gifClose(nullptr) != 0 || gifError != errorBefore)
            fail("gifClose(NULL) did not return 0 with gifError unchanged");
        return;
    }
    const int file = slot.model.file;
    // An image that did not get exactly its pixels (an overrun included)
    // lacks the end of its data; the trailer is written all the same.
    const Model &m = slot.model;
    const int16_t predicted =
        imageActive(m) ? GIF_ERR_IMAGE_INCOMPLETE : GIF_OK;
    const int16_t result = gifClose(slot.handle);
    slot.handle = nullptr;
    if (slot.sinkFd >= 0)
        close(slot.sinkFd);
    slot.sinkFd = -1;
    settle(run, file, "gifClose", result, errorBefore, predicted);
    FileRecord &record = run.files[size_t(file)];
    record.open = false;
    std::vector<uint8_t> bytes = fileBytes(record.path);
    if (run.failing()) {
        checkFailingFile(run, file, bytes);
    } else {
        checkFile(slot.model, bytes);
        run.outcome.files.resize(run.files.size());
        run.outcome.files[size_t(file)] = std::move(bytes);
    }
    slot.model = Model{};
}

void opClose(Run &run, Slot &slot, Input &) { closeSlot(run, slot); }

void opGetError(Run &, Slot &, Input &)
{
    const int16_t code = gifError;
    if (gifGetError() != code || gifError != GIF_OK)
        fail("gifGetError did not return %d and reset the word", code);
}

using Operation = void (*)(Run &, Slot &, Input &);
// Two of the three pixel writes take runs, so that images get completed
// more often.
constexpr Operation operations[] = {
    opCreate,      opScreenDescriptor, opImageDescriptor, opWritePixels,
    opWriteConstPixels, opWritePixel,  opWriteComment,    opWriteExtension,
    opWriteDataBlock, opClose,         opSetVersion,      opGetError,
    opWriteExtensionBlocks, opWriteLoop, opWriteGraphicsControl,
};

// The opcode after the table's: repeat the next operation, arguments and
// all, 2 to 64 times, so that long runs of blocks (files of many stream
// buffers without much image data, say) cost only a few input bytes. A
// repeat of a repeat stands for the table's first operation.
constexpr size_t repeatCode = std::size(operations);

void runProgram(const uint8_t *data, size_t size, Run &run)
{
    gifError = GIF_OK;
    std::strcpy(gifSignature, "GIF87a");
    Input in{data, size};
    in.pos = 3; // the fault choice
    for (int n = 0; n < maxOperations && !in.done();) {
        uint8_t op = in.byte();
        int times = 1;
        if ((op & 0x7F) % (repeatCode + 1) == repeatCode) {
            times = 2 + in.byte() % 63;
            op = in.byte();
        }
        const Operation operation = operations[(op & 0x7F) % (repeatCode + 1) % repeatCode];
        const size_t arguments = in.pos;
        for (int i = 0; i < times && n < maxOperations; ++i, ++n) {
            in.pos = arguments;
            operation(run, run.slots[op >> 7], in);
        }
    }
    for (auto &slot : run.slots)
        if (slot.handle != nullptr)
            closeSlot(run, slot);
    for (const auto &file : run.files)
        unlink(file.path.c_str());
}

} // namespace

// The sanitizers call these before they print a report.
extern "C" void __asan_on_error() { restoreFileSize(); }
extern "C" void __ubsan_on_report() { restoreFileSize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Run first;
    runProgram(data, size, first);
    size_t largest = 0;
    for (const auto &file : first.outcome.files)
        largest = std::max(largest, file.size());
    if (largest == 0)
        return 0;

    Input choice{data, size};
    const uint8_t how = choice.byte();
    const uint16_t offset = static_cast<uint16_t>(choice.word());
    const size_t writes = (largest + streamBufferSize - 1) / streamBufferSize;
    const size_t start = (how & 0x3F) % writes * streamBufferSize;
    const size_t span = std::min(streamBufferSize, largest - start);
    Run second;
    second.reference = &first.outcome;
    second.limit = static_cast<off_t>(start + (how & 0x80 ? offset % span : 0));
    second.persistent = how & 0x40;

    struct sigaction handler = {}, saved = {};
    handler.sa_handler = onFileSizeExceeded;
    sigaction(SIGXFSZ, &handler, &saved);
    getrlimit(RLIMIT_FSIZE, &savedFileSize);
    rlimit lowered = savedFileSize;
    lowered.rlim_cur = static_cast<rlim_t>(second.limit);
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0)
        fail("cannot limit the file size to %lld", static_cast<long long>(second.limit));
    writeFailed = 0;
    liftLimitOnFailure = !second.persistent;
    fileSizeLowered = 1;
    runProgram(data, size, second);
    restoreFileSize();
    sigaction(SIGXFSZ, &saved, nullptr);
    // The largest file of run 1 grew past the limit, so a write must have
    // failed; else the failure was never injected.
    if (!writeFailed)
        fail("no write reached the limit of %lld bytes", static_cast<long long>(second.limit));
    if (second.calls != first.calls)
        fail("%zu calls, %zu in the first run", second.calls, first.calls);
    return 0;
}
