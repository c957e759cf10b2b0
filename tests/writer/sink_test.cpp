// Output through a caller's write function: the bytes a file would get,
// failed writes reported as a file's are, and the open's failures.
#include "allocation_seam.h"
#include "writer_fixture.h"

#include <climits>
#include <functional>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t streamBufferSize = 16384;

// A growing memory buffer behind the writer's write function. Calls are
// numbered from 1; refuse says which ones fail, and refusal what they then
// return. step is the test's number for the writer call in progress, noted
// for every write.
struct MemorySink {
    Bytes bytes;
    std::function<bool(int)> refuse;
    int refusal = 0;
    int step = -1;
    std::vector<size_t> sizes;
    std::vector<int> steps;
};

int writeToMemory(void *context, const void *data, size_t size)
{
    auto *sink = static_cast<MemorySink *>(context);
    sink->sizes.push_back(size);
    sink->steps.push_back(sink->step);
    if (sink->refuse && sink->refuse(static_cast<int>(sink->sizes.size())))
        return sink->refusal;
    const auto *bytes = static_cast<const uint8_t *>(data);
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + size);
    return 1;
}

GifHandle *openMemory(MemorySink &sink) { return gifOpenSink(writeToMemory, &sink); }

// One writer call of the sample file, and the code it reports when a write
// of its own bytes fails; GIF_OK for the calls that leave that to the close.
struct Step {
    const char *what;
    std::function<int16_t(GifHandle *)> call;
    int16_t failureCode;
};

// A looping two-image file of about four stream buffers: the buffer fills
// up inside a comment, inside an extension of many sub-blocks, inside a
// whole-frame pixel write (more than once) and in the close.
std::vector<Step> sampleSteps()
{
    static const auto grey = greyPalette(8);
    static const auto local = greyPalette(4);
    static const std::string longComment(255, 'c');
    static const Bytes small = noise(20 * 10, 8, 3), large = noise(200 * 200, 8, 4);
    static const Bytes payload(255, 0x5A);
    static const std::vector<GifSubBlock> blocks(70, GifSubBlock{payload.data(), 255});
    std::vector<Step> steps = {
        {"screen", [](GifHandle *h) { return gifScreenDescriptor(h, 200, 200, 8, 0, 8, grey.data()); },
         GIF_ERR_WRITE},
        {"loop", [](GifHandle *h) { return gifWriteLoop(h, 0); }, GIF_ERR_WRITE},
        {"control", [](GifHandle *h) { return gifWriteGraphicsControl(h, 10, GIF_DISPOSE_KEEP, 5); },
         GIF_ERR_WRITE},
        {"small image", [](GifHandle *h) { return gifImageDescriptor(h, 3, 4, 20, 10, 0, 4, local.data()); },
         GIF_ERR_WRITE},
        {"small pixels", [](GifHandle *h) { return gifWritePixels(h, Bytes(small).data(), 200); },
         GIF_ERR_DISK_FULL},
    };
    for (int i = 0; i < 60; ++i)
        steps.push_back({"comment", [](GifHandle *h) { return gifWriteComment(h, longComment.c_str()); },
                         GIF_OK});
    steps.push_back({"extension blocks",
                     [](GifHandle *h) { return gifWriteExtensionBlocks(h, 0x01, 70, blocks.data()); },
                     GIF_ERR_WRITE});
    steps.push_back({"large image",
                     [](GifHandle *h) { return gifImageDescriptor(h, 0, 0, 200, 200, 0, 8, nullptr); },
                     GIF_ERR_WRITE});
    steps.push_back({"large pixels", [](GifHandle *h) { return gifWritePixels(h, Bytes(large).data(), 40000); },
                     GIF_ERR_DISK_FULL});
    return steps;
}

// What each step and the close returned, and the code after a failure.
struct Outcome {
    std::vector<int16_t> results;
    std::vector<int16_t> codes;
    int16_t closeResult = 0;
    int16_t closeCode = GIF_OK;
};

// Runs the sample on h; a sink, when given, learns the step in progress.
Outcome writeSample(GifHandle *h, MemorySink *sink)
{
    Outcome outcome;
    const auto steps = sampleSteps();
    for (size_t i = 0; i < steps.size(); ++i) {
        if (sink)
            sink->step = static_cast<int>(i);
        gifError = GIF_OK;
        outcome.results.push_back(steps[i].call(h));
        outcome.codes.push_back(gifError);
    }
    if (sink)
        sink->step = static_cast<int>(steps.size());
    gifError = GIF_OK;
    outcome.closeResult = gifClose(h);
    outcome.closeCode = gifError;
    return outcome;
}

using SinkTest = WriterTest;

TEST_F(SinkTest, AMemorySinkGetsTheBytesOfAFileInBufferSizedWrites)
{
    gifSetVersion("89a");
    GifHandle *file = gifCreate(path.c_str(), 0);
    ASSERT_NE(file, nullptr);
    const Outcome written = writeSample(file, nullptr);
    ASSERT_EQ(written.closeResult, 1) << written.closeCode;

    MemorySink sink;
    GifHandle *h = openMemory(sink);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gifError, GIF_OK);
    EXPECT_EQ(h->state->fd, -1);
    EXPECT_TRUE(sink.sizes.empty()) << "the signature waits in the buffer";
    const Outcome sunk = writeSample(h, &sink);
    EXPECT_EQ(sunk.results, written.results);
    EXPECT_EQ(sunk.closeResult, 1);
    EXPECT_EQ(sink.bytes, readFile(path));

    // Full buffers, then what the close finds left.
    ASSERT_GE(sink.sizes.size(), 4u);
    for (size_t i = 0; i + 1 < sink.sizes.size(); ++i)
        EXPECT_EQ(sink.sizes[i], streamBufferSize) << "write " << i;
    EXPECT_LE(sink.sizes.back(), streamBufferSize);

    DecodedGif gif;
    std::string error;
    ASSERT_TRUE(decodeGif(sink.bytes, gif, error)) << error;
    EXPECT_EQ(gif.signature, "GIF89a");
    ASSERT_EQ(gif.images.size(), 2u);
    Bytes masked = noise(200, 8, 3);
    for (auto &p : masked)
        p &= 0x0F;
    EXPECT_EQ(gif.images[0].pixels, masked);
    EXPECT_EQ(gif.images[1].pixels, noise(40000, 8, 4));
}

TEST_F(SinkTest, TwoSinksOnOneFunctionKeepTheirOwnContexts)
{
    MemorySink first, second;
    GifHandle *a = openMemory(first);
    GifHandle *b = openMemory(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(gifScreenDescriptor(a, 1, 1, 1, 0, 1, nullptr), 1);
    EXPECT_EQ(gifScreenDescriptor(b, 1, 1, 1, 0, 1, nullptr), 1);
    EXPECT_EQ(gifWriteComment(a, "first"), 1);
    EXPECT_EQ(gifWriteComment(b, "second"), 1);
    EXPECT_EQ(gifClose(b), 1);
    EXPECT_EQ(gifClose(a), 1);
    auto file = [&](const std::string &text) {
        // The signature and a 1 x 1 screen without a table.
        Bytes bytes = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0};
        bytes.insert(bytes.end(), {0x21, 0xFE, static_cast<uint8_t>(text.size())});
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.insert(bytes.end(), {0, 0x3B});
        return bytes;
    };
    EXPECT_EQ(first.bytes, file("first"));
    EXPECT_EQ(second.bytes, file("second"));
}

TEST_F(SinkTest, AFailedWriteIsReportedByTheCallThatSawItAndByTheClose)
{
    MemorySink reference;
    const Outcome clean = writeSample(openMemory(reference), &reference);
    ASSERT_EQ(clean.closeResult, 1);
    const auto steps = sampleSteps();
    const int writes = static_cast<int>(reference.sizes.size());

    // The sample is built for the buffer to fill up in calls of each kind:
    // one that leaves failures to the close, ones that report them, and the
    // close itself.
    std::vector<std::string> kinds;
    for (int step : reference.steps)
        kinds.push_back(size_t(step) < steps.size() ? steps[size_t(step)].what : "close");
    for (const char *kind : {"comment", "extension blocks", "large pixels", "close"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;

    // A failed write returns 0, or a negative value as C calls usually do.
    const struct {
        const char *what;
        std::function<bool(int call, int failing)> refuse;
        int refusal;
    } modes[] = {
        {"fails once", [](int call, int failing) { return call == failing; }, 0},
        {"fails from then on", [](int call, int failing) { return call >= failing; }, 0},
        {"fails every other write from then on",
         [](int call, int failing) { return call >= failing && (call - failing) % 2 == 0; }, 0},
        {"fails once with -1", [](int call, int failing) { return call == failing; }, -1},
        {"fails from then on with INT_MIN", [](int call, int failing) { return call >= failing; },
         INT_MIN},
    };
    for (const auto &mode : modes) {
        for (int failing = 1; failing <= writes; ++failing) {
            const std::string where = std::string(mode.what) + ", write " + std::to_string(failing) +
                                      " (" + kinds[size_t(failing - 1)] + ")";
            MemorySink sink;
            sink.refuse = [&](int call) { return mode.refuse(call, failing); };
            sink.refusal = mode.refusal;
            GifHandle *h = openMemory(sink);
            ASSERT_NE(h, nullptr) << where;
            const Outcome got = writeSample(h, &sink);

            // Everything before the failure as without it; the bytes up to
            // the failed write are the file's.
            const size_t step = size_t(reference.steps[size_t(failing - 1)]);
            for (size_t i = 0; i < std::min(step, steps.size()); ++i)
                ASSERT_EQ(got.results[i], clean.results[i]) << where << ": " << steps[i].what;
            const size_t kept = size_t(failing - 1) * streamBufferSize;
            ASSERT_GE(sink.bytes.size(), kept) << where;
            EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.begin() + long(kept),
                                   reference.bytes.begin()))
                << where;
            EXPECT_NE(sink.bytes, reference.bytes) << where;

            if (step < steps.size()) {
                const int16_t code = steps[step].failureCode;
                EXPECT_EQ(got.results[step], code == GIF_OK ? 1 : 0) << where;
                if (code != GIF_OK) {
                    EXPECT_EQ(got.codes[step], code) << where;
                }
            }
            EXPECT_EQ(got.closeResult, 0) << where;
            EXPECT_EQ(got.closeCode, GIF_ERR_CLOSE) << where;
        }
    }
}

TEST_F(SinkTest, OpenWithoutAFunctionOrMemoryGivesNoHandle)
{
    gifError = GIF_ERR_DISK_FULL;
    EXPECT_EQ(gifOpenSink(nullptr, nullptr), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);

    // Allocations of an open: the sink's record, the stream buffer, handle,
    // state, string table. The record is what the stream needs to exist at
    // all; a state or table that cannot be had leaves the signature in the
    // stream, which its close hands to the sink, as a file's gets it.
    MemorySink counted;
    failAllocation(0);
    GifHandle *h = openMemory(counted);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(allocationsSeen(), 5);
    EXPECT_EQ(gifClose(h), 1);

    const Bytes signature = {'G', 'I', 'F', '8', '7', 'a'};
    const struct {
        const char *what;
        int allocation;
        int16_t code;
        Bytes written;
    } cases[] = {
        {"sink record", 1, GIF_ERR_OPEN, {}},
        {"handle", 3, GIF_ERR_NO_MEMORY, {}},
        {"state", 4, GIF_ERR_NO_MEMORY, signature},
        {"string table", 5, GIF_ERR_NO_MEMORY, signature},
    };
    for (const auto &c : cases) {
        MemorySink sink;
        failAllocation(c.allocation);
        EXPECT_EQ(openMemory(sink), nullptr) << c.what;
        failAllocation(0);
        EXPECT_EQ(gifError, c.code) << c.what;
        EXPECT_EQ(sink.bytes, c.written) << c.what;
    }

    // Without its buffer the stream hands every write on at once, so the
    // signature meets a failing sink in the open.
    MemorySink unbuffered;
    failAllocation(2);
    h = openMemory(unbuffered);
    failAllocation(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(unbuffered.bytes, signature);
    EXPECT_EQ(gifScreenDescriptor(h, 1, 1, 1, 0, 1, nullptr), 1);
    EXPECT_EQ(gifWriteComment(h, "x"), 1);
    EXPECT_EQ(gifClose(h), 1);
    EXPECT_EQ(unbuffered.sizes, (std::vector<size_t>{6, 2, 2, 3, 2, 1, 1, 1, 1}));

    MemorySink refusing;
    refusing.refuse = [](int) { return true; };
    failAllocation(2);
    EXPECT_EQ(openMemory(refusing), nullptr);
    failAllocation(0);
    EXPECT_EQ(gifError, GIF_ERR_WRITE);
    EXPECT_EQ(refusing.sizes, std::vector<size_t>{6});
}

} // namespace
