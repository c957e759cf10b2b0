/*
 * Drives the GIF writer through its public calls and checks the result from two sides: the bytes
 * that reach the file and the state kept in the handle. A sound file comes from one order of
 * calls: create or open, screen descriptor, optional extensions, image descriptor, exactly width
 * times height pixels, close. The tests walk that order, then break it step by step. They share
 * the global gifError, which is usually preset to a code the call under test should not produce,
 * so that both setting it and leaving it alone can be seen. For refused calls the usual proof is
 * that the stream position has not moved.
 */
#include "gif_internal.h"
#include "writer_fixture.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace gifwriter_internal;

using Bytes = std::vector<uint8_t>;
using StreamWriterTest = WriterTest;

// Bytes the handle's stream has taken so far, written out or still buffered.
long streamPosition(GifHandle *h) { return std::ftell(h->state->stream); }

// The range is half open, so slice(file, 0, 13) holds bytes 0 to 12. Nothing is clamped: the
// caller must know that the vector has at least that many bytes.
Bytes slice(const Bytes &bytes, size_t from, size_t to) { return {bytes.begin() + from, bytes.begin() + to}; }

// Checks fixed offsets first and then decodes the file, so a mistake in the header and one in the
// compressed data fail in different places. The offsets add up as 6 signature bytes, 7 screen
// bytes, 256 * 3 table bytes (13 + 768 = 781), 10 image descriptor bytes (up to 791) and the code
// size byte at 791.
TEST_F(StreamWriterTest, PageSizedFileHasTheExpectedLayout)
{
    std::vector<uint8_t> pixels(416 * 598);
    // The cast keeps the low eight bits, so the values climb slowly, repeat once or twice and
    // start again at 0 after 255. That gives short runs and uses the whole 8-bit range.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 / 13);
    const Bytes file = writeImageFile(path, 8, 416, 598, pixels, rowsOf(416, 598));
    // Guards the fixed offsets below, since slice and operator[] do not check them. More than 792
    // bytes means that something follows the code size byte at 791.
    ASSERT_GT(file.size(), 792u);
    // The size words are little-endian: A0 01 is 0x01A0 = 416 and 56 02 is 0x0256 = 598. The
    // packed byte F7 is binary 1 111 0 111: a global table is present, the colour resolution is 7
    // + 1 = 8 bits, and the table has 2^(7+1) = 256 entries.
    EXPECT_EQ(slice(file, 0, 13),
              (Bytes{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0xA0, 0x01, 0x56, 0x02, 0xF7, 0x00, 0x00}));
    // The last byte, 07, has its top bit clear, so no local table follows and the code size byte
    // comes directly after the descriptor. The extra parentheses around a Bytes list keep the
    // preprocessor from splitting the macro's arguments at the commas inside the braces.
    EXPECT_EQ(slice(file, 781, 791), (Bytes{0x2C, 0, 0, 0, 0, 0xA0, 0x01, 0x56, 0x02, 0x07}));
    EXPECT_EQ(file[791], 0x08);
    EXPECT_EQ(file.back(), 0x3B);

    DecodedGif gif;
    std::string error;
    ASSERT_TRUE(decodeGif(file, gif, error)) << error;
    // The decoder gives the table as a flat run of red, green and blue bytes, so the palette is
    // flattened in the same order before the two are compared.
    EXPECT_EQ(gif.colors, [] {
        Bytes rgb;
        for (const GifColor &c : greyPalette(8))
            rgb.insert(rgb.end(), {c.red, c.green, c.blue});
        return rgb;
    }());
    ASSERT_EQ(gif.images.size(), 1u);
    EXPECT_EQ(gif.images[0].pixels, pixels);
}

// Covers both values of the second argument of gifCreate: 1 refuses a name that already exists, 0
// empties the file and starts over. Each failure must give a null handle and GIF_ERR_OPEN.
TEST_F(StreamWriterTest, CreateTruncatesOrRefusesAnExistingFile)
{
    const Bytes old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', ' ', 'b', 'y', 't', 'e', 's'};
    writeFile(path, old);
    // An unrelated code is put in first, so that finding GIF_ERR_OPEN afterwards proves this call
    // stored it.
    gifError = GIF_ERR_DISK_FULL;
    EXPECT_EQ(gifCreate(path.c_str(), 1), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);
    // A refused create must not have truncated the file on its way to failing.
    EXPECT_EQ(readFile(path), old);

    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    // The word still held GIF_ERR_OPEN from the refused call, so a successful create resets it.
    // The block-writing calls tested further down differ: they leave gifError alone when they
    // succeed.
    EXPECT_EQ(gifError, GIF_OK);
    EXPECT_EQ(h->state->flags, GIF_F_OPEN);
    ASSERT_EQ(gifClose(h), 1);
    // Six signature bytes and the trailer 0x3B are all that a create followed by a close produces.
    // This is where the size of 7 in later checks comes from, and none of the 14 old bytes may
    // remain behind it.
    EXPECT_EQ(readFile(path), (Bytes{'G', 'I', 'F', '8', '7', 'a', 0x3B}));

    for (int16_t exclusive : {0, 1}) {
        const std::string fresh = dir.file("fresh" + std::to_string(exclusive) + ".gif");
        h = gifCreate(fresh.c_str(), exclusive);
        ASSERT_NE(h, nullptr);
        gifClose(h);
        EXPECT_EQ(readFile(fresh).size(), 7u);
    }

    // A link to nothing: exclusive creation refuses it, the other makes its target.
    const std::string target = dir.file("target.gif"), link = dir.file("link.gif");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // POSIX exclusive creation fails on a symbolic link even when the link points nowhere. A
    // separate test for existence that follows links would see no file here and go on to create
    // the target.
    EXPECT_EQ(gifCreate(link.c_str(), 1), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);
    EXPECT_FALSE(std::filesystem::exists(target));
    h = gifCreate(link.c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gifClose(h), 1);
    EXPECT_EQ(readFile(target).size(), 7u);

    // A missing directory and a null path are reported with the same code as a refused exclusive
    // create, so gifError alone does not tell these cases apart.
    EXPECT_EQ(gifCreate(dir.file("no/such/dir.gif").c_str(), 0), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);
    EXPECT_EQ(gifCreate(nullptr, 0), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);
}

// Not only regular files: a device or a pipe takes the stream as it comes.
TEST_F(StreamWriterTest, CreateWritesToADeviceOrAPipe)
{
    const std::vector<uint8_t> pixels = noise(64 * 16, 8, 3);
    // The same picture written to a regular file is the reference. The pipe cannot seek, so
    // identical bytes show that the writer never goes back to patch an earlier part of the output.
    const Bytes expected = writeImageFile(path, 8, 64, 16, pixels, rowsOf(64, 16));
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    // Opening a FIFO blocks until the other end is opened too, so the reading side needs its own
    // thread. The loop ends when read returns 0, which happens once the writer has closed its end.
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        uint8_t buffer[4096];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + n);
        (void)close(fd);
    });
    // The reader simply waits in open while the /dev/null round runs, since only the second round
    // opens the pipe.
    for (const std::string &target : {std::string("/dev/null"), fifo}) {
        SCOPED_TRACE(target);
        GifHandle *h = beginImage(target, 8, 64, 16);
        ASSERT_NE(h, nullptr);
        // A fresh copy for each target keeps whatever the call may do to its buffer from reaching
        // the next round or the reference pixels.
        std::vector<uint8_t> copy = pixels;
        EXPECT_EQ(gifWritePixels(h, copy.data(), 64 * 16), 1);
        EXPECT_EQ(gifClose(h), 1);
    }
    // Must come before received is looked at: the join ends the reader's writes to the vector and
    // makes them visible to this thread.
    reader.join();
    EXPECT_EQ(received, expected);
}

// Ownership depends on the outcome. After a successful gifOpenFd the descriptor belongs to the
// handle and gifClose closes it; after a refused one the caller still has to close it.
TEST_F(StreamWriterTest, OpenFdTakesOverTheDescriptor)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    GifHandle *h = gifOpenFd(static_cast<int16_t>(fd));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->state->fd, fd);
    ASSERT_EQ(gifClose(h), 1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed with the stream
    EXPECT_EQ(readFile(path).size(), 7u);

    gifError = GIF_OK;
    EXPECT_EQ(gifOpenFd(-1), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);

    // A descriptor that cannot take an output stream stays the caller's,
    // open and untouched.
    const Bytes kept = {'k', 'e', 'e', 'p'};
    writeFile(path, kept);
    // A read-only descriptor is open and valid, so the refusal has to come from its access mode
    // and not from a bad number.
    const int readOnly = open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(gifOpenFd(static_cast<int16_t>(readOnly)), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);
    EXPECT_NE(fcntl(readOnly, F_GETFD), -1);
    char got[8] = {};
    // Getting the 4 bytes of "keep" shows that the descriptor is still usable and that its offset
    // is still 0. The buffer has room for 8, so extra bytes in the file would show up in the
    // count.
    EXPECT_EQ(read(readOnly, got, sizeof got), 4);
    EXPECT_EQ(close(readOnly), 0);
    EXPECT_EQ(readFile(path), kept);
}

// Sets the process's umask for as long as it lives.
struct Umask {
    mode_t saved;
    // umask() installs the new mask and returns the one it replaces, so a single call both sets
    // the mask and saves the value to restore. The mask belongs to the whole process, so other
    // threads that create files meanwhile are affected too.
    explicit Umask(mode_t mask) : saved(umask(mask)) {}
    ~Umask() { umask(saved); }
};

// Files are to be created with mode 0666 and the process's umask taken off, in both creation
// modes.
TEST_F(StreamWriterTest, ANewFileIsReadableAndWritableByAllLessTheUmask)
{
    // Each mode is 0666 with the mask bits cleared: a umask of 027 removes write for the group and
    // read and write for others, which leaves 0640.
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {077, 0600}, {027, 0640}, {0, 0666}};
    int n = 0;
    for (const auto &c : cases) {
        for (int16_t exclusive : {0, 1}) {
            // The counter gives each of the 8 rounds its own name. The mode is applied only when a
            // file comes into being, so a reused name would keep the mode of an earlier round.
            const std::string name = dir.file("mode" + std::to_string(n++) + ".gif");
            {
                // The inner block ends before the stat, so the old umask is back in place before
                // the checks, even when the ASSERT leaves the test early.
                Umask mask(c.umask);
                GifHandle *h = gifCreate(name.c_str(), exclusive);
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(gifClose(h), 1);
            }
            struct stat info = {};
            ASSERT_EQ(stat(name.c_str(), &info), 0);
            // st_mode also carries the file type; masking with 07777 leaves the permission bits
            // and the set-id and sticky bits, which must all be clear here.
            EXPECT_EQ(info.st_mode & 07777, c.mode) << "umask " << c.umask << ", exclusive " << exclusive;
        }
    }
}

// The signature goes out inside gifCreate, which is why a version set afterwards cannot reach a
// handle that already exists. Both handles are open at the same time, so the difference comes from
// the moment of creation and not from the order of closing.
TEST_F(StreamWriterTest, VersionAppliesToLaterCreatesOnly)
{
    GifHandle *before = gifCreate(path.c_str(), 0);
    gifSetVersion("89a");
    const std::string later = dir.file("later.gif");
    GifHandle *after = gifCreate(later.c_str(), 0);
    gifClose(before);
    gifClose(after);
    EXPECT_EQ(slice(readFile(path), 0, 6), (Bytes{'G', 'I', 'F', '8', '7', 'a'}));
    EXPECT_EQ(slice(readFile(later), 0, 6), (Bytes{'G', 'I', 'F', '8', '9', 'a'}));

}

// gifSetVersion looks at three characters and ignores the rest, so "89abc" counts as 89a. Shorter
// strings, a capital A, unknown versions and null are refused, and a refusal leaves gifSignature
// as it was.
TEST_F(StreamWriterTest, VersionIsTheFirstThreeCharactersAndOnlyOneThatDecodersKnow)
{
    const struct {
        const char *version;
        const char *signature; // nullptr: refused, the signature stays
    } cases[] = {
        {"89a", "GIF89a"}, {"87a", "GIF87a"}, {"89abc", "GIF89a"}, {"87a\n", "GIF87a"},
        {"8", nullptr},    {"89", nullptr},   {"", nullptr},        {"xyz", nullptr},
        {"89A", nullptr},  {"90a", nullptr},  {nullptr, nullptr},
    };
    // gifSignature is the caller's to set as well: the version replaces
    // whatever its last three characters are.
    for (const char *before : {"GIF87a", "GIF89a", "GIFxyz"}) {
        for (const auto &c : cases) {
            const std::string what = std::string(c.version ? c.version : "NULL") + " after " + before;
            std::strcpy(gifSignature, before);
            // Serves as a marker: a call that succeeds must leave it in place, and a refused one
            // must replace it with GIF_ERR_VERSION.
            gifError = GIF_ERR_SD_SET;
            gifSetVersion(c.version);
            EXPECT_STREQ(gifSignature, c.signature ? c.signature : before) << what;
            EXPECT_EQ(gifError, c.signature ? GIF_ERR_SD_SET : GIF_ERR_VERSION) << what;
            gifClose(gifCreate(path.c_str(), 0));
            const Bytes file = readFile(path);
            // A file without blocks is the signature followed by the trailer, and the trailer byte
            // 0x3B is the character ';'. With "GIFxyz" set beforehand and "8" refused, the file
            // therefore reads "GIFxyz;".
            EXPECT_EQ(std::string(file.begin(), file.end()),
                      std::string(c.signature ? c.signature : before) + ";") << what;
        }
    }
}

// Follows single fields into the file, with values picked so that truncation, sign and byte order
// can be seen. In between, it checks that a second screen descriptor and an image without colours
// leave nothing behind.
TEST_F(StreamWriterTest, DescriptorsWriteTheirFields)
{
    const auto palette = greyPalette(2);
    GifHandle *h = gifCreate(path.c_str(), 0);
    // The background index 0x1FF does not fit in a byte and is cut to 0xFF. The null table clears
    // the top bit of the packed byte, so 8 bits of resolution and 8 bits per pixel give 0x77 where
    // a table would give 0xF7.
    ASSERT_EQ(gifScreenDescriptor(h, 300, 7, 8, 0x1FF, 8, nullptr), 1);
    EXPECT_EQ(h->globalColors, nullptr);
    EXPECT_EQ(h->state->flags, GIF_F_OPEN | GIF_F_SD);
    const long screenEnd = streamPosition(h);

    gifError = GIF_ERR_CLOSE;
    EXPECT_EQ(gifScreenDescriptor(h, 1, 1, 1, 0, 1, palette.data()), 0);
    EXPECT_EQ(gifError, GIF_ERR_SD_SET);
    EXPECT_EQ(streamPosition(h), screenEnd);

    // Without any colour table the image is refused before its descriptor
    // is written or stored, so that a retry with a table gives a sound file.
    EXPECT_EQ(gifImageDescriptor(h, 1, 2, 3, 4, 0, 8, nullptr), 0);
    // Neither a global nor a local table has been given at this point, so the pixel values would
    // have no colours to refer to.
    EXPECT_EQ(gifError, GIF_ERR_NO_COLORTABLE);
    EXPECT_EQ(h->state->flags & GIF_F_ID, 0);
    EXPECT_EQ(h->width, 0);
    EXPECT_EQ(streamPosition(h), screenEnd);

    // Chosen for its packed byte, 0xC1: 0x80 for the local table, 0x40 because the interlace
    // argument is non-zero (5 here, not just 1), and 1 for a table of 2^(1+1) = 4 entries. The
    // left position -1 is stored as FF FF.
    ASSERT_EQ(gifImageDescriptor(h, -1, 2, 3, 1, 5, 2, palette.data()), 1);
    EXPECT_EQ(h->state->pixelsLeft, 3);
    EXPECT_EQ(gifWritePixels(h, Bytes{1, 2, 3}.data(), 3), 1);
    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 1, 1, 0, 2, nullptr), 1); // the local copy still counts
    EXPECT_EQ(gifWritePixel(h, 0), 1);
    gifClose(h);

    const Bytes file = readFile(path);
    EXPECT_EQ(slice(file, 6, 13), (Bytes{0x2C, 0x01, 0x07, 0x00, 0x77, 0xFF, 0x00}));
    EXPECT_EQ(slice(file, 13, 23), (Bytes{0x2C, 0xFF, 0xFF, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0xC1}));
    // Two bits give four greys, spaced 255 / 3 = 85 apart, so the table takes 12 bytes and ends at
    // offset 35.
    EXPECT_EQ(slice(file, 23, 35), (Bytes{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
    EXPECT_EQ(file[35], 2); // the code size byte follows the local table
}

// Writes three extensions and then an image whose data blocks the caller builds itself with
// gifWriteDataBlock, bypassing the pixel calls. Offsets are taken from the stream position while
// writing and looked up in the file afterwards.
TEST_F(StreamWriterTest, ExtensionsCommentsAndDataBlocks)
{
    GifHandle *h = gifCreate(path.c_str(), 0);
    const auto palette = greyPalette(8);
    ASSERT_EQ(gifScreenDescriptor(h, 2, 2, 8, 0, 8, palette.data()), 1);
    const long start = streamPosition(h);
    ASSERT_EQ(gifWriteComment(h, "Hallo"), 1);
    const Bytes app = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    ASSERT_EQ(gifWriteExtension(h, 0xFF, 11, app.data()), 1);
    // 255 characters is the longest comment that fits, because its length goes into a single byte.
    const std::string longest(255, 'x');
    ASSERT_EQ(gifWriteComment(h, longest.c_str()), 1);

    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 2, 2, 0, 8, nullptr), 1);
    const long dataStart = streamPosition(h);
    // A caller-built block carries its own length in its first byte. Length 0 is written as that
    // single byte, yet it does not finish the image: pixelsLeft stays at 4.
    Bytes empty = {0};
    ASSERT_EQ(gifWriteDataBlock(h, 0, empty.data()), 1);
    EXPECT_EQ(h->state->pixelsLeft, 4);
    Bytes full(256, 0xAB);
    // The length byte counts only what follows it, so 255 stands for a block of 256 bytes in
    // total.
    full[0] = 255;
    ASSERT_EQ(gifWriteDataBlock(h, 0, full.data()), 1);
    // A null block is what ends the data: it writes the terminating zero and sets pixelsLeft to 0,
    // although no pixel went through the writer.
    ASSERT_EQ(gifWriteDataBlock(h, 0, nullptr), 1);
    EXPECT_EQ(h->state->pixelsLeft, 0);
    const long dataEnd = streamPosition(h);
    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 1, 1, 0, 8, nullptr), 1); // the image counts as complete
    gifClose(h);

    const Bytes file = readFile(path);
    EXPECT_EQ(slice(file, size_t(start), size_t(start) + 9), (Bytes{0x21, 0xFE, 5, 'H', 'a', 'l', 'l', 'o', 0}));
    EXPECT_EQ(slice(file, size_t(start) + 9, size_t(start) + 24),
              (Bytes{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0}));
    // The first two extensions take 9 and 15 bytes, so the long comment starts at 24: introducer
    // and label at 24 and 25, length at 26, text from 27 to 281, and the terminator at 24 + 3 +
    // 255 = 282.
    EXPECT_EQ(file[size_t(start) + 26], 255);
    EXPECT_EQ(file[size_t(start) + 24 + 3 + 255], 0);
    // After the code size byte: the empty block, the 256-byte block, the
    // terminator; the first clear code never leaves the state.
    EXPECT_EQ(file[size_t(dataStart) - 1], 8);
    EXPECT_EQ(dataEnd - dataStart, 1 + 256 + 1);
    EXPECT_EQ(file[size_t(dataStart)], 0);
    EXPECT_EQ(file[size_t(dataStart) + 1], 255);
    EXPECT_EQ(file[size_t(dataEnd) - 1], 0);
}

// Runs the calls one after another on a single handle and compares the file piece by piece with
// the listed bytes. A surplus or missing byte in one case also shifts the cases after it.
TEST_F(StreamWriterTest, ExtensionsOfManySubBlocksLoopingAndFrameControl)
{
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gifScreenDescriptor(h, 1, 1, 1, 0, 1, nullptr), 1);
    const long start = streamPosition(h);
    const Bytes first = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, second = {1, 0, 0};
    const Bytes longest(255, 0x5A);
    const GifSubBlock loopByHand[2] = {{first.data(), 11}, {second.data(), 3}};
    const GifSubBlock three[3] = {{longest.data(), 255}, {second.data(), 1}, {longest.data(), 255}};
    struct Case {
        const char *what;
        std::function<int16_t()> call;
        Bytes bytes;
    };
    // The common start of a looping extension: the 11-byte identifier block, then a sub-block of
    // length 3 whose first byte is 1. The helper below adds the repeat count, low byte first, and
    // the terminator, so 0x1234 ends in 34 12 00.
    const Bytes netscape = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
    const auto loop = [&](uint8_t low, uint8_t high) {
        Bytes bytes = netscape;
        bytes.insert(bytes.end(), {low, high, 0});
        return bytes;
    };
    // Each sub-block keeps its own length byte, even the short one in the middle, and only one
    // terminator closes the whole: 3 + 255 + 3 + 255 + 1 = 517 bytes.
    Bytes threeBlocks = {0x21, 0x01, 255};
    threeBlocks.insert(threeBlocks.end(), longest.begin(), longest.end());
    threeBlocks.insert(threeBlocks.end(), {1, 1, 255});
    threeBlocks.insert(threeBlocks.end(), longest.begin(), longest.end());
    threeBlocks.push_back(0);
    // In the frame control rows the fourth byte is the disposal method shifted left by two, plus 1
    // when a transparent index is given. Background with index 5 gives 2 * 4 + 1 = 0x09; previous
    // without transparency gives 3 * 4 = 0x0C and an index byte of 0. Index 0 still sets the flag,
    // as the last row shows.
    const Case cases[] = {
        {"no sub-block", [&] { return gifWriteExtensionBlocks(h, 0x01, 0, nullptr); }, {0x21, 0x01, 0}},
        {"three sub-blocks", [&] { return gifWriteExtensionBlocks(h, 0x01, 3, three); }, threeBlocks},
        {"the loop by hand", [&] { return gifWriteExtensionBlocks(h, 0xFF, 2, loopByHand); }, loop(0, 0)},
        {"loop forever", [&] { return gifWriteLoop(h, 0); }, loop(0, 0)},
        {"repeat 0x1234 times", [&] { return gifWriteLoop(h, 0x1234); }, loop(0x34, 0x12)},
        {"repeat 65535 times", [&] { return gifWriteLoop(h, 65535); }, loop(0xFF, 0xFF)},
        {"clear the background, transparent 5",
         [&] { return gifWriteGraphicsControl(h, 10, GIF_DISPOSE_BACKGROUND, 5); },
         {0x21, 0xF9, 4, 0x09, 10, 0, 5, 0}},
        {"restore, longest delay, no transparency",
         [&] { return gifWriteGraphicsControl(h, 65535, GIF_DISPOSE_PREVIOUS, GIF_NO_TRANSPARENT); },
         {0x21, 0xF9, 4, 0x0C, 0xFF, 0xFF, 0, 0}},
        {"keep, no delay, transparent 255",
         [&] { return gifWriteGraphicsControl(h, 0, GIF_DISPOSE_KEEP, 255); },
         {0x21, 0xF9, 4, 0x05, 0, 0, 255, 0}},
        {"unspecified, transparent 0",
         [&] { return gifWriteGraphicsControl(h, 0x0102, GIF_DISPOSE_UNSPECIFIED, 0); },
         {0x21, 0xF9, 4, 0x01, 2, 1, 0, 0}},
    };
    for (const auto &c : cases) {
        gifError = GIF_ERR_SD_SET; // success leaves the word alone
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_EQ(gifError, GIF_ERR_SD_SET) << c.what;
    }
    ASSERT_EQ(gifClose(h), 1);

    const Bytes file = readFile(path);
    // Moves on by the length of each expected piece, so at the end it must stand exactly on the
    // trailer.
    size_t at = size_t(start);
    for (const auto &c : cases) {
        ASSERT_LE(at + c.bytes.size(), file.size()) << c.what;
        EXPECT_EQ(slice(file, at, at + c.bytes.size()), c.bytes) << c.what;
        at += c.bytes.size();
    }
    EXPECT_EQ(slice(file, at, file.size()), Bytes{0x3B});
}

// gifClose returns 0 with GIF_ERR_IMAGE_INCOMPLETE when the last image has too few pixels or was
// overrun, but it still writes the trailer and ends the stream.
TEST_F(StreamWriterTest, CloseReportsAnImageThatDidNotGetExactlyItsPixels)
{
    // A 2 x 2 image, and what happens to it before the close.
    const struct {
        const char *what;
        std::function<void(GifHandle *)> before;
        int16_t code;
    } cases[] = {
        {"no pixel yet", [](GifHandle *) {}, GIF_ERR_IMAGE_INCOMPLETE},
        {"three of four pixels", [](GifHandle *h) { gifWritePixels(h, Bytes(3, 9).data(), 3); },
         GIF_ERR_IMAGE_INCOMPLETE},
        {"three, then an overrun that is refused",
         [](GifHandle *h) {
             gifWritePixels(h, Bytes(3, 9).data(), 3);
             // Only one pixel is missing, so the five are refused as a whole: none of them is used
             // to fill the gap, and the image stays incomplete.
             gifWritePixels(h, Bytes(5, 9).data(), 5);
         },
         GIF_ERR_IMAGE_INCOMPLETE},
        {"all four, then one too many",
         [](GifHandle *h) {
             gifWritePixels(h, Bytes(4, 9).data(), 4);
             // The image already had its four pixels. The refused fifth is remembered, so an
             // earlier complete state does not hide the overrun from the close.
             gifWritePixel(h, 9);
         },
         GIF_ERR_IMAGE_INCOMPLETE},
        {"all four, then a second image cut short",
         [](GifHandle *h) {
             gifWritePixels(h, Bytes(4, 9).data(), 4);
             gifImageDescriptor(h, 0, 0, 2, 2, 0, 8, nullptr);
             gifWritePixel(h, 1);
         },
         GIF_ERR_IMAGE_INCOMPLETE},
        {"all four", [](GifHandle *h) { gifWritePixels(h, Bytes(4, 9).data(), 4); }, GIF_OK},
        {"caller-built data ended", [](GifHandle *h) { gifWriteDataBlock(h, 0, nullptr); }, GIF_OK},
    };
    for (const auto &c : cases) {
        GifHandle *h = beginImage(path, 8, 2, 2);
        ASSERT_NE(h, nullptr);
        c.before(h);
        // readFile reads what has reached the file, so the stream's buffer has to be emptied first
        // or the count below would come out too small.
        std::fflush(h->state->stream);
        const size_t written = readFile(path).size();
        gifError = GIF_ERR_SD_SET; // left alone by a close that succeeds
        EXPECT_EQ(gifClose(h), c.code == GIF_OK ? 1 : 0) << c.what;
        EXPECT_EQ(gifError, c.code == GIF_OK ? int16_t{GIF_ERR_SD_SET} : c.code) << c.what;
        // The trailer follows whatever data had gone out, finished or not.
        const Bytes file = readFile(path);
        // The close adds one byte whatever the case. A complete image must therefore have had its
        // remaining codes and its block terminator written along with the last pixel, and an
        // unfinished one is not padded.
        ASSERT_EQ(file.size(), written + 1) << c.what;
        EXPECT_EQ(file.back(), 0x3B) << c.what;
    }

    // Without any image there is nothing to finish.
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gifClose(h), 1);

    gifError = GIF_ERR_WRITE;
    EXPECT_EQ(gifClose(nullptr), 0);
    // Closing a null handle returns 0 without touching gifError, unlike the writing calls, which
    // report GIF_ERR_NOT_WRITABLE for a null handle.
    EXPECT_EQ(gifError, GIF_ERR_WRITE);
}

TEST_F(StreamWriterTest, PutWordWritesLowByteFirst)
{
    FILE *stream = std::tmpfile();
    EXPECT_EQ(gifPutWord(416, stream), 1);
    EXPECT_EQ(gifPutWord(-1, stream), 1);
    std::rewind(stream);
    uint8_t bytes[5] = {};
    // Five bytes are asked for so that a return of 4 proves that two words take exactly two bytes
    // each. 416 is 0x01A0 and gives A0 01; -1 gives FF FF.
    EXPECT_EQ(std::fread(bytes, 1, 5, stream), 4u);
    std::fclose(stream);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0xA0, 0x01, 0xFF, 0xFF}));
}

// Crosses each kind of block with each state of the image before it: only an image that has
// received exactly its pixels lets the next block in. The others get GIF_ERR_ID_ACTIVE with
// nothing written.
TEST_F(StreamWriterTest, ImageDescriptorAndExtensionsWaitForTheImageToComplete)
{
    const struct {
        const char *what;
        int pixelsWritten; // of a 2 x 2 image; more than 4 overruns it
        bool accepted;
    } cases[] = {
        {"no pixel yet", 0, false},
        {"part of the image", 3, false},
        {"complete", 4, true},
        {"overrun", 5, false},
    };
    // Every block that would otherwise land inside the image's LZW data.
    const uint8_t data[3] = {1, 2, 3};
    const GifSubBlock block{data, 3};
    const struct {
        const char *what;
        std::function<int16_t(GifHandle *)> call;
    } blocks[] = {
        {"image descriptor", [](GifHandle *h) { return gifImageDescriptor(h, 0, 0, 1, 1, 0, 8, nullptr); }},
        {"comment", [](GifHandle *h) { return gifWriteComment(h, "x"); }},
        {"extension", [&](GifHandle *h) { return gifWriteExtension(h, 0x01, 3, data); }},
        {"extension blocks", [&](GifHandle *h) { return gifWriteExtensionBlocks(h, 0x01, 1, &block); }},
        {"loop", [](GifHandle *h) { return gifWriteLoop(h, 0); }},
        {"frame control", [](GifHandle *h) { return gifWriteGraphicsControl(h, 10, GIF_DISPOSE_KEEP, 1); }},
    };
    for (const auto &b : blocks) {
        for (const auto &c : cases) {
            const std::string where = std::string(b.what) + ", " + c.what;
            GifHandle *h = beginImage(path, 8, 2, 2);
            // Larger than the biggest count in the table, so the overrun case still reads from
            // within the buffer.
            Bytes pixels(8, 1);
            if (c.pixelsWritten > 0)
                gifWritePixels(h, pixels.data(), c.pixelsWritten);
            const long before = streamPosition(h);
            gifError = GIF_OK;
            EXPECT_EQ(b.call(h), c.accepted ? 1 : 0) << where;
            if (!c.accepted) {
                EXPECT_EQ(gifError, GIF_ERR_ID_ACTIVE) << where;
                EXPECT_EQ(streamPosition(h), before) << where;
            }
            if (c.pixelsWritten == 3) {
                // Refused, not spoilt: the image takes its last pixel and
                // the file decodes.
                EXPECT_EQ(gifWritePixel(h, 1), 1) << where;
                EXPECT_EQ(gifClose(h), 1) << where;
                DecodedGif gif;
                std::string error;
                EXPECT_TRUE(decodeGif(readFile(path), gif, error)) << where << ": " << error;
                EXPECT_EQ(gif.images.size(), 1u) << where;
                // The refused block must not turn up in the decoded file; this would catch an
                // extension that was queued and written later.
                EXPECT_TRUE(gif.extensions.empty()) << where;
            } else {
                // The result is not checked because it differs between cases: an image with no
                // pixels or an overrun makes the close fail, as does an accepted 1 x 1 image
                // descriptor that never gets its pixel.
                gifClose(h);
            }
        }
    }
}

// Decoders take the seven bytes after the signature for the screen
// descriptor, so nothing may come before it. A refused call leaves no trace:
// the file made after it is the file made without it.
TEST_F(StreamWriterTest, BlocksAndImagesBeforeTheScreenAreRefusedWithoutWriting)
{
    const uint8_t data[3] = {1, 2, 3};
    const GifSubBlock block{data, 3};
    const auto palette = greyPalette(2);
    const struct {
        const char *what;
        int16_t code;
        std::function<int16_t(GifHandle *)> call;
    } cases[] = {
        {"comment", GIF_ERR_BLOCK_BEFORE_SD, [](GifHandle *h) { return gifWriteComment(h, "x"); }},
        {"extension", GIF_ERR_BLOCK_BEFORE_SD, [&](GifHandle *h) { return gifWriteExtension(h, 0x01, 3, data); }},
        {"extension blocks", GIF_ERR_BLOCK_BEFORE_SD,
         [&](GifHandle *h) { return gifWriteExtensionBlocks(h, 0x01, 1, &block); }},
        {"no sub-block", GIF_ERR_BLOCK_BEFORE_SD,
         [](GifHandle *h) { return gifWriteExtensionBlocks(h, 0x01, 0, nullptr); }},
        {"loop", GIF_ERR_BLOCK_BEFORE_SD, [](GifHandle *h) { return gifWriteLoop(h, 0); }},
        {"frame control", GIF_ERR_BLOCK_BEFORE_SD,
         [](GifHandle *h) { return gifWriteGraphicsControl(h, 10, GIF_DISPOSE_KEEP, 1); }},
        {"image with a local table", GIF_ERR_ID_BEFORE_SD,
         [&](GifHandle *h) { return gifImageDescriptor(h, 0, 0, 2, 1, 0, 2, palette.data()); }},
    };
    // A screen, a 2 x 1 image and its pixels.
    const auto finish = [&](GifHandle *h) {
        uint8_t pixels[2] = {1, 3};
        EXPECT_EQ(gifScreenDescriptor(h, 2, 1, 8, 0, 2, palette.data()), 1);
        EXPECT_EQ(gifImageDescriptor(h, 0, 0, 2, 1, 0, 2, palette.data()), 1);
        EXPECT_EQ(gifWritePixels(h, pixels, 2), 1);
        EXPECT_EQ(gifClose(h), 1);
    };
    const std::string without = dir.file("without.gif");
    // The reference file, made by a handle that never had a call refused.
    finish(gifCreate(without.c_str(), 0));
    for (const auto &c : cases) {
        // The table holds two kinds of call with different error codes, and the image call also
        // replaces the descriptor step in the second half of the loop.
        const bool image = c.code == GIF_ERR_ID_BEFORE_SD;
        GifHandle *h = gifCreate(path.c_str(), 0);
        ASSERT_NE(h, nullptr);
        gifError = GIF_OK;
        EXPECT_EQ(c.call(h), 0) << c.what;
        EXPECT_EQ(gifError, c.code) << c.what;
        // Only the six signature bytes written by gifCreate are there.
        EXPECT_EQ(streamPosition(h), 6) << c.what;
        // The state test comes before the arguments: nothing is asked of
        // a call that cannot be made here.
        if (!image) {
            // An empty comment is an argument error once the screen exists. Getting the ordering
            // error instead shows which test runs first; the image call below does the same with a
            // zero size and 9 bits.
            EXPECT_EQ(gifWriteComment(h, ""), 0);
            EXPECT_EQ(gifError, GIF_ERR_BLOCK_BEFORE_SD) << c.what;
        } else {
            EXPECT_EQ(gifImageDescriptor(h, 0, 0, 0, 0, 0, 9, nullptr), 0);
            EXPECT_EQ(gifError, GIF_ERR_ID_BEFORE_SD) << c.what;
        }
        EXPECT_EQ(h->state->flags, GIF_F_OPEN) << c.what;
        EXPECT_EQ(h->localColors, nullptr) << c.what;
        finish(h);
        EXPECT_EQ(readFile(path), readFile(without)) << c.what;

        // Once the screen is there the same call is taken.
        h = gifCreate(path.c_str(), 0);
        ASSERT_EQ(gifScreenDescriptor(h, 2, 1, 8, 0, 2, palette.data()), 1);
        EXPECT_EQ(c.call(h), 1) << c.what;
        uint8_t pixels[2] = {1, 3};
        // In the image case the call just made has already opened the 2 x 1 image. A second
        // descriptor would be refused while that one waits for its pixels.
        if (!image) {
            EXPECT_EQ(gifImageDescriptor(h, 0, 0, 2, 1, 0, 2, palette.data()), 1);
        }
        EXPECT_EQ(gifWritePixels(h, pixels, 2), 1);
        EXPECT_EQ(gifClose(h), 1) << c.what;
        DecodedGif gif;
        std::string error;
        EXPECT_TRUE(decodeGif(readFile(path), gif, error)) << c.what << ": " << error;
        EXPECT_EQ(gif.images.size(), 1u) << c.what;
    }
}

// Passes values just outside each limit and checks the error code, both stream positions and the
// pixel count after every call. The rows share two handles, and a few of them succeed on purpose
// to move a handle on to its next state.
TEST_F(StreamWriterTest, OutOfRangeArgumentsAreRefusedWithoutWriting)
{
    const auto palette = greyPalette(8);
    const uint8_t data[4] = {1, 2, 3, 4};
    // One more than the 255 that a length byte can hold.
    const std::string tooLong(256, 'x');
    // Each pair is a valid sub-block and one that spoils the whole call.
    const GifSubBlock blocks[6] = {{data, 4}, {data, 0}, {data, 4}, {tooLong.data(), 256},
                                   {data, 4}, {nullptr, 4}};
    uint8_t pixels[4] = {0};
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    // Stays without an image throughout, so the pixel calls can be refused on it while h moves on.
    // It gets a screen near the end of the table, to show that a screen alone does not make pixels
    // acceptable.
    GifHandle *fresh = gifCreate(dir.file("fresh.gif").c_str(), 0);

    // The order of the rows matters. The image and extension rows need the screen row before them,
    // or they would fail for lack of a screen; the comment and extension rows must come before the
    // image row, or they would be refused because an image is open. In the sub-block rows the
    // first block is valid, so an unmoved position shows that the list is checked before any of it
    // is written.
    const struct {
        const char *what;
        std::function<int16_t()> call;
        int16_t code;
    } cases[] = {
        // Before any image the handle takes no pixel, whatever the arguments.
        {"pixels before any image", [&] { return gifWritePixels(fresh, pixels, 4); }, GIF_ERR_NOT_WRITABLE},
        {"a pixel before any image", [&] { return gifWritePixel(fresh, 1); }, GIF_ERR_NOT_WRITABLE},
        {"constant pixels before any image", [&] { return gifWriteConstPixels(fresh, pixels, 4); }, GIF_ERR_NOT_WRITABLE},
        {"a negative count before any image", [&] { return gifWritePixels(fresh, pixels, -1); }, GIF_ERR_NOT_WRITABLE},
        {"screen bits 0", [&] { return gifScreenDescriptor(h, 1, 1, 8, 0, 0, palette.data()); }, GIF_ERR_ARGUMENT},
        {"screen bits 9", [&] { return gifScreenDescriptor(h, 1, 1, 8, 0, 9, palette.data()); }, GIF_ERR_ARGUMENT},
        {"colour resolution 0", [&] { return gifScreenDescriptor(h, 1, 1, 0, 0, 8, nullptr); }, GIF_ERR_ARGUMENT},
        {"colour resolution 9", [&] { return gifScreenDescriptor(h, 1, 1, 9, 0, 8, nullptr); }, GIF_ERR_ARGUMENT},
        {"negative screen width", [&] { return gifScreenDescriptor(h, -1, 1, 8, 0, 8, nullptr); }, GIF_ERR_ARGUMENT},
        {"negative screen height", [&] { return gifScreenDescriptor(h, 1, -5, 8, 0, 8, nullptr); }, GIF_ERR_ARGUMENT},
        {"the screen", [&] { return gifScreenDescriptor(h, 4, 4, 8, 0, 8, palette.data()); }, GIF_OK},
        {"image width 0", [&] { return gifImageDescriptor(h, 0, 0, 0, 1, 0, 8, nullptr); }, GIF_ERR_ARGUMENT},
        {"image height -1", [&] { return gifImageDescriptor(h, 0, 0, 1, -1, 0, 8, nullptr); }, GIF_ERR_ARGUMENT},
        {"image width -32768", [&] { return gifImageDescriptor(h, 0, 0, -32768, 1, 0, 8, nullptr); }, GIF_ERR_ARGUMENT},
        {"image bits 0", [&] { return gifImageDescriptor(h, 0, 0, 1, 1, 0, 0, nullptr); }, GIF_ERR_ARGUMENT},
        {"image bits 9", [&] { return gifImageDescriptor(h, 0, 0, 1, 1, 0, 9, palette.data()); }, GIF_ERR_ARGUMENT},
        {"extension label 256", [&] { return gifWriteExtension(h, 256, 4, data); }, GIF_ERR_ARGUMENT},
        {"extension label -1", [&] { return gifWriteExtension(h, -1, 4, data); }, GIF_ERR_ARGUMENT},
        {"extension length 0", [&] { return gifWriteExtension(h, 1, 0, data); }, GIF_ERR_ARGUMENT},
        {"extension length 256", [&] { return gifWriteExtension(h, 1, 256, data); }, GIF_ERR_ARGUMENT},
        {"extension without data", [&] { return gifWriteExtension(h, 1, 4, nullptr); }, GIF_ERR_ARGUMENT},
        {"blocks label 256", [&] { return gifWriteExtensionBlocks(h, 256, 1, blocks); }, GIF_ERR_ARGUMENT},
        {"blocks label -1", [&] { return gifWriteExtensionBlocks(h, -1, 1, blocks); }, GIF_ERR_ARGUMENT},
        {"blocks count -1", [&] { return gifWriteExtensionBlocks(h, 1, -1, blocks); }, GIF_ERR_ARGUMENT},
        {"blocks missing", [&] { return gifWriteExtensionBlocks(h, 1, 1, nullptr); }, GIF_ERR_ARGUMENT},
        {"second block empty", [&] { return gifWriteExtensionBlocks(h, 1, 2, blocks); }, GIF_ERR_ARGUMENT},
        {"second block 256 bytes", [&] { return gifWriteExtensionBlocks(h, 1, 2, blocks + 2); }, GIF_ERR_ARGUMENT},
        {"second block without data", [&] { return gifWriteExtensionBlocks(h, 1, 2, blocks + 4); }, GIF_ERR_ARGUMENT},
        {"repeat count -1", [&] { return gifWriteLoop(h, -1); }, GIF_ERR_ARGUMENT},
        {"repeat count 65536", [&] { return gifWriteLoop(h, 65536); }, GIF_ERR_ARGUMENT},
        {"delay -1", [&] { return gifWriteGraphicsControl(h, -1, 0, -1); }, GIF_ERR_ARGUMENT},
        {"delay 65536", [&] { return gifWriteGraphicsControl(h, 65536, 0, -1); }, GIF_ERR_ARGUMENT},
        {"disposal -1", [&] { return gifWriteGraphicsControl(h, 0, -1, -1); }, GIF_ERR_ARGUMENT},
        {"disposal 4", [&] { return gifWriteGraphicsControl(h, 0, 4, -1); }, GIF_ERR_ARGUMENT},
        {"transparent -2", [&] { return gifWriteGraphicsControl(h, 0, 0, -2); }, GIF_ERR_ARGUMENT},
        {"transparent 256", [&] { return gifWriteGraphicsControl(h, 0, 0, 256); }, GIF_ERR_ARGUMENT},
        {"empty comment", [&] { return gifWriteComment(h, ""); }, GIF_ERR_ARGUMENT},
        {"comment of 256 characters", [&] { return gifWriteComment(h, tooLong.c_str()); }, GIF_ERR_ARGUMENT},
        {"no comment text", [&] { return gifWriteComment(h, nullptr); }, GIF_ERR_ARGUMENT},
        {"an image", [&] { return gifImageDescriptor(h, 0, 0, 2, 2, 0, 8, nullptr); }, GIF_OK},
        {"negative pixel count", [&] { return gifWritePixels(h, pixels, -1); }, GIF_ERR_ARGUMENT},
        {"no pixel buffer", [&] { return gifWritePixels(h, nullptr, 2); }, GIF_ERR_ARGUMENT},
        {"no constant pixel buffer", [&] { return gifWriteConstPixels(h, nullptr, 2); }, GIF_ERR_ARGUMENT},
        {"null handle: screen", [&] { return gifScreenDescriptor(nullptr, 1, 1, 8, 0, 8, nullptr); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: image", [&] { return gifImageDescriptor(nullptr, 0, 0, 1, 1, 0, 8, nullptr); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: pixels", [&] { return gifWritePixels(nullptr, pixels, 1); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: pixel", [&] { return gifWritePixel(nullptr, 1); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: comment", [&] { return gifWriteComment(nullptr, "x"); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: extension", [&] { return gifWriteExtension(nullptr, 1, 1, data); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: data block", [&] { return gifWriteDataBlock(nullptr, 0, nullptr); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: blocks", [&] { return gifWriteExtensionBlocks(nullptr, 1, 0, nullptr); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: loop", [&] { return gifWriteLoop(nullptr, 0); }, GIF_ERR_NOT_WRITABLE},
        {"null handle: frame control", [&] { return gifWriteGraphicsControl(nullptr, 0, 0, -1); }, GIF_ERR_NOT_WRITABLE},
        {"a screen of 0 by 0", [&] { return gifScreenDescriptor(fresh, 0, 0, 8, 0, 8, nullptr); }, GIF_OK},
        {"pixels after the screen, before any image", [&] { return gifWritePixels(fresh, pixels, 1); }, GIF_ERR_NOT_WRITABLE},
    };
    for (const auto &c : cases) {
        const long before = streamPosition(h), freshBefore = streamPosition(fresh);
        const int32_t pixelsLeft = h->state->pixelsLeft;
        gifError = GIF_OK;
        EXPECT_EQ(c.call(), c.code == GIF_OK ? 1 : 0) << c.what;
        EXPECT_EQ(gifError, c.code) << c.what;
        if (c.code != GIF_OK) {
            EXPECT_EQ(streamPosition(h), before) << c.what;
            EXPECT_EQ(streamPosition(fresh), freshBefore) << c.what;
            // A refused pixel call must not use up part of the image, or the four pixels written
            // after the loop would be one too many.
            EXPECT_EQ(h->state->pixelsLeft, pixelsLeft) << c.what;
        }
    }
    // The handle is still whole after all of that.
    EXPECT_EQ(gifWritePixels(h, pixels, 4), 1);
    EXPECT_EQ(gifClose(h), 1);
    EXPECT_EQ(gifClose(fresh), 1);
    DecodedGif gif;
    std::string error;
    ASSERT_TRUE(decodeGif(readFile(path), gif, error)) << error;
    EXPECT_EQ(gif.images.size(), 1u);
}

// Takes the open flag away from an otherwise working handle and expects each call, the close
// included, to refuse it without writing.
TEST_F(StreamWriterTest, AHandleThatIsNotOpenIsRefusedEverywhere)
{
    const uint8_t data[1] = {0};
    uint8_t pixels[1] = {0};
    GifHandle *h = beginImage(path, 8, 1, 1);
    gifWritePixel(h, 0);
    const long before = streamPosition(h);
    // The flags are overwritten directly, leaving the image flag set, so that the missing
    // GIF_F_OPEN is the reason for the refusals. The single pixel written before completes the
    // image, so no unfinished data gets in the way.
    h->state->flags = GIF_F_ID;
    const struct {
        const char *what;
        std::function<int16_t()> call;
    } cases[] = {
        {"screen", [&] { return gifScreenDescriptor(h, 1, 1, 8, 0, 8, nullptr); }},
        {"image", [&] { return gifImageDescriptor(h, 0, 0, 1, 1, 0, 8, nullptr); }},
        {"pixels", [&] { return gifWritePixels(h, pixels, 1); }},
        {"pixel", [&] { return gifWritePixel(h, 0); }},
        {"extension", [&] { return gifWriteExtension(h, 1, 1, data); }},
        {"extension blocks", [&] { return gifWriteExtensionBlocks(h, 1, 0, nullptr); }},
        {"loop", [&] { return gifWriteLoop(h, 0); }},
        {"frame control", [&] { return gifWriteGraphicsControl(h, 0, 0, -1); }},
        {"comment", [&] { return gifWriteComment(h, "x"); }},
        {"data block", [&] { return gifWriteDataBlock(h, 0, data); }},
        {"close", [&] { return gifClose(h); }},
    };
    for (const auto &c : cases) {
        gifError = GIF_OK;
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(gifError, GIF_ERR_NOT_WRITABLE) << c.what;
        // Also runs after the close row, which relies on a refused gifClose leaving the handle and
        // its stream in place.
        EXPECT_EQ(streamPosition(h), before) << c.what;
    }
    // Puts the open flag back so that the real close can succeed and release the handle.
    h->state->flags = GIF_F_OPEN | GIF_F_ID;
    EXPECT_EQ(gifClose(h), 1);
}

// The copies outlive the caller's tables, which may change or go as soon as
// the descriptor calls return.
TEST_F(StreamWriterTest, ColourTableCopiesHoldTheCallersColours)
{
    auto global = greyPalette(2);
    auto local = greyPalette(3);
    for (size_t i = 0; i < local.size(); ++i)
        local[i] = GifColor{static_cast<uint8_t>(i), static_cast<uint8_t>(200 - i), 7, 0};
    // Kept apart from the tables passed to the writer, because those are overwritten further down
    // and could no longer serve as the expected values.
    const auto globalGiven = global;
    const auto localGiven = local;
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_EQ(gifScreenDescriptor(h, 2, 2, 8, 0, 2, global.data()), 1);
    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 2, 2, 0, 3, local.data()), 1);
    // Overwrites the caller's tables after the calls have returned. A handle that had merely
    // stored the pointers would now show 9 in every colour.
    std::fill(global.begin(), global.end(), GifColor{9, 9, 9, 9});
    std::fill(local.begin(), local.end(), GifColor{9, 9, 9, 9});
    ASSERT_NE(h->globalColors, nullptr);
    ASSERT_NE(h->localColors, nullptr);
    // The handle's pointer carries no length, so the size of the given table sets the bound: 4
    // entries for the global one and 8 for the local one. The fourth member of GifColor is left
    // out of the comparison.
    const auto sameColours = [](const GifColor *copy, const std::vector<GifColor> &given) {
        for (size_t i = 0; i < given.size(); ++i)
            if (copy[i].red != given[i].red || copy[i].green != given[i].green ||
                copy[i].blue != given[i].blue)
                return false;
        return true;
    };
    EXPECT_TRUE(sameColours(h->globalColors, globalGiven));
    EXPECT_TRUE(sameColours(h->localColors, localGiven));
    uint8_t pixels[] = {0, 1, 2, 3};
    ASSERT_EQ(gifWritePixels(h, pixels, 4), 1);
    EXPECT_EQ(gifClose(h), 1);
}

} // namespace
