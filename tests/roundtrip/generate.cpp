// Round-trip generator: writes a set of GIF files with the gifwriter library
// into the directory given on the command line, and beside each file
//
//   NAME.gif        the file, written through the public interface only
//   NAME.json       its manifest: screen, colour tables, blocks in file order
//   NAME.K.idx      for the K-th image, the palette indices that a decoder
//                   must return, width * height bytes, top row first
//
// plus cases.json, the list of all case names. check.py reads them back
// through independent decoders (Pillow, ImageMagick, gifsicle).
//
// A case may also try, before its screen descriptor, a call that the writer
// refuses because decoders reject the file it would make. Beside the file
// made without it goes NAME.before.gif, the file that the writer made of
// the same calls when it still took that call, and rejected.json lists
// those files with the case whose picture they were meant to show.
//
// The expected indices are what the writer promises to encode: the caller's
// pixel values ANDed with (1 << max(bits, 2)) - 1, where bits comes from the
// image's own bits argument when the handle holds a copy of a local colour
// table (from this image or any earlier image of the file), and from the
// screen descriptor's bits otherwise. The expectation is computed here from
// the case table, not read back from the writer's records.
//
// Usage: roundtrip_generate OUTDIR   (OUTDIR is emptied and recreated)

#include "gifwriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the cases

// How the pixels of an image reach the writer.
enum class Split {
    OneRun,    // one gifWritePixels call for the whole image
    Rows,      // one call per row, count = width
    CountZero, // one call per row, count = 0 (the writer takes the width)
    Chunks,    // odd chunk sizes that cross row borders
    Single,    // gifWritePixel per pixel, with junk in the high byte
    Mixed      // gifWritePixel and gifWritePixels interleaved
};

const char *splitName(Split s)
{
    switch (s) {
    case Split::OneRun: return "one-run";
    case Split::Rows: return "rows";
    case Split::CountZero: return "count-zero";
    case Split::Chunks: return "odd-chunks";
    case Split::Single: return "single-pixels";
    case Split::Mixed: return "mixed";
    }
    return "?";
}

// The caller's pixel values, before the writer masks them.
enum class Pattern {
    Noise,   // full bytes 0..255: above the table's range whenever bits < 8
    InTable, // noise below 1 << bits: every value is a valid index of the table
    Product, // (x * y + seed) & 255
    Runs     // long runs of equal values, so long LZW strings
};

const char *patternName(Pattern p)
{
    switch (p) {
    case Pattern::Noise: return "noise";
    case Pattern::InTable: return "in-table";
    case Pattern::Product: return "product";
    case Pattern::Runs: return "runs";
    }
    return "?";
}

struct ImageSpec {
    int16_t left, top, width, height;
    int16_t bits;      // the image descriptor's bits argument
    bool localTable;   // a local colour table of 1 << bits entries
    bool interlace;
    Pattern pattern;
    uint32_t seed;
    Split split;
    // Rows are fed in the interlace order of the source picture, so that a
    // de-interlacing decoder gives back the source picture itself.
    bool feedInterlaceOrder;
    int minClears; // the image data must hold at least this many clear codes
                   // after the first one (the codes run out that often)
    // The image is first tried without any colour table on a handle that has
    // none, which the writer must refuse without writing a byte, then given
    // its local table.
    bool retriedWithTable;
    // Before its first pixel, every kind of extension is tried on the image,
    // which the writer must refuse without writing a byte.
    bool blocksTriedInside;
};

enum class BlockKind { Image, Comment, Extension };

struct Block {
    BlockKind kind;
    ImageSpec image;
    std::string text;           // comment
    int16_t label;              // extension
    std::vector<uint8_t> data;  // extension
};

// A call made before the screen descriptor, which the writer refuses.
enum class Before { Nothing, Comment, Loop, GraphicsControl, Image, Version };

struct Case {
    std::string name;
    std::string version; // "87a" or "89a" (gifSetVersion before the create)
    Before before = Before::Nothing;
    std::string refusedVersion; // for Before::Version: what gifSetVersion is given
    // Decoders that read the file made before the refusal all the same.
    std::vector<std::string> beforeReadBy;
    int16_t screenWidth = 0, screenHeight = 0, colorRes = 0, background = 0, screenBits = 0;
    bool globalTable = false;
    std::vector<Block> blocks;
    std::string sameBytesGroup; // files of one group must be byte-identical
};

ImageSpec img(int16_t left, int16_t top, int16_t w, int16_t h, int16_t bits, bool local,
              Pattern pattern, uint32_t seed, Split split = Split::Rows, bool interlace = false)
{
    return ImageSpec{left, top, w, h, bits, local, interlace, pattern, seed, split, false, 0, false,
                     false};
}

Block image(const ImageSpec &spec) { return Block{BlockKind::Image, spec, {}, 0, {}}; }
Block comment(const std::string &text) { return Block{BlockKind::Comment, {}, text, 0, {}}; }
Block extension(int16_t label, const std::vector<uint8_t> &data)
{
    return Block{BlockKind::Extension, {}, {}, label, data};
}
std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

Case screen(const std::string &name, int16_t w, int16_t h, int16_t bits, bool global,
            std::vector<Block> blocks)
{
    Case c;
    c.name = name;
    c.version = "87a";
    c.screenWidth = w;
    c.screenHeight = h;
    c.colorRes = 8;
    c.background = 0;
    c.screenBits = bits;
    c.globalTable = global;
    c.blocks = std::move(blocks);
    return c;
}

// A single-image file: screen of the image's size.
Case single(const std::string &name, const ImageSpec &spec, int16_t screenBits, bool global)
{
    return screen(name, spec.width, spec.height, screenBits, global, {image(spec)});
}

std::vector<Case> buildCases()
{
    std::vector<Case> cases;
    const Pattern N = Pattern::Noise, T = Pattern::InTable, P = Pattern::Product,
                  R = Pattern::Runs;

    // Every bit depth, global table, full-byte noise (values above the
    // table's range, masked by the writer), and the same with only valid
    // indices. 1 bit: code size 2, mask 3, so the noise case carries indices
    // 2 and 3 against a 2-entry table.
    for (int16_t b = 1; b <= 8; ++b) {
        cases.push_back(single("depth" + std::to_string(b) + "_global_noise",
                               img(0, 0, 37, 23, b, false, N, 100u + b), b, true));
        cases.push_back(single("depth" + std::to_string(b) + "_global_intable",
                               img(0, 0, 29, 17, b, false, T, 200u + b), b, true));
        // Local table only, no global one; the screen's bits differ on purpose
        // (the local copy decides the code size).
        cases.push_back(single("depth" + std::to_string(b) + "_local_intable",
                               img(0, 0, 31, 19, b, true, T, 300u + b), static_cast<int16_t>(9 - b),
                               false));
    }

    // Odd sizes.
    cases.push_back(single("size_1x1_bits8", img(0, 0, 1, 1, 8, false, N, 1), 8, true));
    cases.push_back(single("size_1x1_bits1", img(0, 0, 1, 1, 1, false, T, 2), 1, true));
    cases.push_back(single("size_1x1_bits1_value3", img(0, 0, 1, 1, 1, false, N, 3), 1, true));
    cases.push_back(single("size_1x57_bits3", img(0, 0, 1, 57, 3, false, N, 4), 3, true));
    cases.push_back(single("size_61x1_bits5", img(0, 0, 61, 1, 5, false, N, 5), 5, true));
    cases.push_back(single("size_3x7_bits2", img(0, 0, 3, 7, 2, false, N, 6), 2, true));
    cases.push_back(single("size_417x5_bits8", img(0, 0, 417, 5, 8, false, N, 7), 8, true));
    cases.push_back(single("size_417x5_bits1", img(0, 0, 417, 5, 1, false, T, 8), 1, true));
    cases.push_back(single("size_5x417_bits6_local", img(0, 0, 5, 417, 6, true, R, 9), 8, false));
    cases.push_back(single("size_2x2_bits4", img(0, 0, 2, 2, 4, false, P, 10), 4, true));

    // Long images: the 4095 codes run out several times (minClears counts
    // the clear codes after the first one).
    auto longCase = [&](const std::string &name, int16_t w, int16_t h, int16_t bits,
                        Pattern pat, int minClears, bool local) {
        ImageSpec s = img(0, 0, w, h, bits, local, pat, 400u + bits);
        s.minClears = minClears;
        cases.push_back(single(name, s, bits, !local));
    };
    longCase("long_noise_bits8", 300, 200, 8, N, 15, false);
    longCase("long_noise_bits1", 400, 300, 1, N, 6, false);     // 2-bit codes, indices 0..3
    longCase("long_intable_bits1", 400, 400, 1, T, 4, false);   // only 0 and 1
    longCase("long_noise_bits2", 400, 300, 2, N, 6, false);
    longCase("long_noise_bits3", 320, 240, 3, N, 5, true);
    longCase("long_noise_bits4", 320, 240, 4, N, 8, false);
    longCase("long_product_bits8", 256, 128, 8, P, 6, false);

    // The same pixels written in different splits: the files of one group
    // must be byte-identical, and each must decode to the same indices.
    const Split splits[] = {Split::OneRun, Split::Rows,   Split::CountZero,
                            Split::Chunks, Split::Single, Split::Mixed};
    for (Split s : splits) {
        ImageSpec a = img(0, 0, 181, 157, 8, false, N, 500, s); // 28417 pixels
        a.minClears = 7;
        Case c = single(std::string("split_noise_bits8_") + splitName(s), a, 8, true);
        c.sameBytesGroup = "split_noise_bits8";
        cases.push_back(c);

        ImageSpec b = img(0, 0, 181, 181, 3, false, N, 501, s); // 32761 pixels, masked to 3 bits
        b.minClears = 2;
        Case d = single(std::string("split_noise_bits3_") + splitName(s), b, 3, true);
        d.sameBytesGroup = "split_noise_bits3";
        cases.push_back(d);

        ImageSpec e = img(0, 0, 97, 13, 1, false, R, 502, s); // 1 bit: runs masked to 2 bits
        Case f = single(std::string("split_runs_bits1_") + splitName(s), e, 1, true);
        f.sameBytesGroup = "split_runs_bits1";
        cases.push_back(f);
    }

    // Local colour tables.
    // With a global table: a local one, then images without (their code size
    // still comes from their own bits, since the local copy stays with the
    // handle; their colours come from the global table), then another local.
    cases.push_back(screen("local_with_global", 64, 48, 8, true,
                           {image(img(0, 0, 64, 48, 3, true, N, 600)),
                            image(img(5, 5, 40, 30, 8, false, N, 601)),
                            image(img(10, 10, 20, 20, 1, false, N, 602)),
                            image(img(3, 7, 33, 17, 5, true, N, 603)),
                            image(img(0, 0, 11, 9, 2, false, N, 604))}));
    // No global table: local tables of different sizes, then an image with
    // none at all (no colour table in the file applies to it).
    // No colour table anywhere at first: the refused descriptor must leave
    // nothing behind, or every decoder rejects the file the retry makes.
    {
        ImageSpec s = img(0, 0, 24, 18, 4, true, N, 614);
        s.retriedWithTable = true;
        cases.push_back(screen("retry_with_local_table", 24, 18, 4, false, {image(s)}));
    }
    cases.push_back(screen("local_without_global", 50, 40, 4, false,
                           {image(img(0, 0, 50, 40, 5, true, N, 610)),
                            image(img(2, 3, 17, 11, 1, true, T, 611)),
                            image(img(20, 10, 13, 21, 2, true, N, 612, Split::Chunks, true)),
                            image(img(1, 1, 30, 20, 6, false, N, 613))}));
    // Without any local table the screen's bits decide, whatever the image
    // declares: code size 8 and mask 255 for images declaring 2 and 1 bits.
    cases.push_back(screen("global_bits_decide", 40, 30, 8, true,
                           {image(img(0, 0, 40, 30, 2, false, N, 620)),
                            image(img(9, 4, 19, 13, 1, false, N, 621))}));
    // A 1-bit global table (code size 2), then a local 8-bit one, then an
    // image without a local table declaring 4 bits (code size 4, mask 15,
    // indices up to 15 against the 2-entry global table).
    cases.push_back(screen("global1_then_local8", 30, 20, 1, true,
                           {image(img(0, 0, 30, 20, 1, false, T, 630)),
                            image(img(4, 2, 21, 15, 8, true, N, 631)),
                            image(img(0, 0, 9, 7, 4, false, N, 632))}));

    // Interlace. The writer only marks the image interlaced and encodes the
    // rows in the order given; a decoder de-interlaces, so the k-th row
    // written comes back at the k-th row of the interlace order (0, 8, 16,
    // ..., 4, 12, ..., 2, 6, ..., 1, 3, 5, ...). The expected decoded image
    // is computed accordingly (expectedIndices below).
    {
        std::vector<Block> blocks;
        const int16_t heights[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 29, 40};
        int16_t left = 0;
        for (int16_t h : heights) {
            blocks.push_back(image(img(left, 0, 7, h, 8, false, N, 700u + h, Split::Rows, true)));
            left = static_cast<int16_t>(left + 8);
        }
        cases.push_back(screen("interlace_heights", left, 40, 8, true, blocks));
    }
    cases.push_back(single("interlace_noise_bits8",
                           img(0, 0, 64, 61, 8, false, N, 710, Split::Chunks, true), 8, true));
    {
        ImageSpec s = img(0, 0, 48, 37, 8, false, P, 711, Split::Rows, true);
        s.feedInterlaceOrder = true;
        cases.push_back(single("interlace_fed_in_interlace_order", s, 8, true));
    }
    cases.push_back(single("interlace_local_bits2",
                           img(0, 0, 23, 13, 2, true, N, 712, Split::Single, true), 8, false));
    cases.push_back(single("interlace_1x1", img(0, 0, 1, 1, 4, false, N, 713, Split::Rows, true),
                           4, true));

    // Several images at different positions, overlapping, on the edges.
    cases.push_back(screen("multi_positions", 120, 90, 8, true,
                           {image(img(0, 0, 120, 90, 8, false, P, 800)),
                            image(img(7, 3, 13, 11, 8, false, N, 801)),
                            image(img(119, 89, 1, 1, 8, false, N, 802)),
                            image(img(60, 0, 60, 1, 8, false, N, 803)),
                            image(img(0, 45, 1, 45, 8, false, N, 804)),
                            image(img(33, 21, 41, 37, 8, false, N, 805, Split::Rows, true)),
                            image(img(100, 70, 20, 20, 8, false, R, 806, Split::Single))}));

    // Comments and other extensions, in a GIF87a file.
    {
        std::string longText;
        for (int i = 0; i < 255; ++i)
            longText += static_cast<char>('!' + (i * 7) % 94); // printable ASCII, 255 chars
        // Quote and backslash are part of the set; keep them, the manifest escapes them.
        Case c = screen("extensions", 40, 30, 4, true,
                        {comment("before the first image"),
                         extension(0xFF, bytes("MAD2GIFTEST")), // application extension, 11 bytes
                         image(img(0, 0, 40, 30, 4, false, N, 900)),
                         comment("x"),
                         comment(longText),
                         extension(0x99, {1, 2, 3, 0, 255, 7, 9}), // unknown label
                         image(img(10, 10, 20, 10, 4, false, N, 901)),
                         comment("after the last image")});
        c.background = 5;
        c.colorRes = 4;
        cases.push_back(c);
    }

    // GIF89a: graphic control extensions (no transparency flag), a
    // application identifier, comments, two images.
    {
        Case c = screen("version89a", 32, 24, 8, true,
                        {extension(0xFF, bytes("MAD2GIF 1.0")), // application identifier
                         comment("GIF89a written by gifwriter"),
                         extension(0xF9, {0x04, 25, 0, 0}), // do not dispose, 0.25 s
                         image(img(0, 0, 32, 24, 8, false, N, 950)),
                         extension(0xF9, {0x08, 50, 0, 0}), // restore to background, 0.5 s
                         image(img(4, 4, 16, 8, 8, true, N, 951)),
                         comment("end")});
        c.version = "89a";
        cases.push_back(c);
        // The same blocks in a file whose handle was opened before GIF89a
        // was chosen: decoders read them all the same.
        c.name = "version87a_with_89a_blocks";
        c.version = "87a";
        cases.push_back(c);
    }
    // Extensions tried while an image expects its pixels: refused, so that
    // they do not break its data, and the blocks around it are read.
    {
        ImageSpec s = img(0, 0, 30, 20, 8, false, N, 960);
        s.blocksTriedInside = true;
        Case c = screen("blocks_refused_inside_image", 30, 20, 8, true,
                        {extension(0xF9, {0x04, 10, 0, 0}), image(s), comment("after the image")});
        c.version = "89a";
        cases.push_back(c);
    }
    // Blocks and images before the screen descriptor, and versions other
    // than 87a and 89a: refused, and the file of the calls after the
    // refusal is read.
    {
        const struct {
            const char *name;
            Before before;
            const char *version;
            const char *refusedVersion;
            std::vector<std::string> readBy;
        } refusals[] = {
            {"comment_refused_before_screen", Before::Comment, "87a", "", {}},
            {"loop_refused_before_screen", Before::Loop, "89a", "", {}},
            {"control_refused_before_screen", Before::GraphicsControl, "89a", "", {}},
            {"image_refused_before_screen", Before::Image, "87a", "", {}},
            {"version_89_refused", Before::Version, "89a", "89", {}},
            // gifsicle reads any three characters after "GIF" as a version.
            {"version_xyz_refused", Before::Version, "87a", "xyz", {"gifsicle"}},
        };
        for (const auto &r : refusals) {
            // A local table only, so that the image can come first.
            Case c = screen(r.name, 20, 10, 4, false,
                            {image(img(0, 0, 20, 10, 4, true, N, 970))});
            c.version = r.version;
            c.before = r.before;
            c.refusedVersion = r.refusedVersion;
            c.beforeReadBy = r.readBy;
            cases.push_back(c);
        }
    }
    return cases;
}

// ------------------------------------------------------------- the pixels

uint32_t xorshift(uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The source picture, row-major, caller's values before masking.
std::vector<uint8_t> sourcePixels(const ImageSpec &spec)
{
    std::vector<uint8_t> px(size_t(spec.width) * size_t(spec.height));
    uint32_t s = spec.seed * 2654435761u + 12345u;
    if (s == 0)
        s = 1;
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            uint8_t v = 0;
            switch (spec.pattern) {
            case Pattern::Noise: v = uint8_t(xorshift(s) >> 7); break;
            case Pattern::InTable: v = uint8_t((xorshift(s) >> 7) & ((1u << spec.bits) - 1)); break;
            case Pattern::Product: v = uint8_t(x * y + spec.seed); break;
            case Pattern::Runs: v = uint8_t((x / 9 + y / 4) * 37 + spec.seed); break;
            }
            px[size_t(y) * spec.width + x] = v;
        }
    return px;
}

// Row of the decoded image at which the k-th row of an interlaced image's
// data lands: the passes take rows 0,8,16,...; 4,12,...; 2,6,...; 1,3,....
std::vector<int> interlaceRows(int height)
{
    std::vector<int> rows;
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < height; y += step[p])
            rows.push_back(y);
    return rows;
}

// ---------------------------------------------------------------- output

struct Palette {
    std::vector<GifColor> entries;
};

// Distinct, non-grey colours (Pillow turns a grey ramp 0,1,2,... into mode
// L; these never form one). The red channel is a bijection of the index.
Palette makePalette(int bits, uint32_t seed)
{
    Palette p;
    for (int i = 0; i < (1 << bits); ++i) {
        GifColor c;
        c.red = uint8_t(i * 167 + seed * 29 + 3);
        c.green = uint8_t(i * 59 + seed * 13 + 100);
        c.blue = uint8_t(255 - i * 23 - seed * 7);
        c.spare = 0xA5; // never read
        p.entries.push_back(c);
    }
    return p;
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20 || ch >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

std::string jsonPalette(const Palette *p)
{
    if (p == nullptr)
        return "null";
    std::ostringstream o;
    o << "[";
    for (size_t i = 0; i < p->entries.size(); ++i)
        o << (i ? "," : "") << "[" << int(p->entries[i].red) << "," << int(p->entries[i].green)
          << "," << int(p->entries[i].blue) << "]";
    o << "]";
    return o.str();
}

std::string hex(const std::vector<uint8_t> &d)
{
    std::string s;
    char buf[4];
    for (uint8_t b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

bool writeFile(const fs::path &path, const std::vector<uint8_t> &data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

std::vector<uint8_t> readFile(const fs::path &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int failures = 0;

// The files made before a refusal, as rejected.json entries.
std::vector<std::string> rejectedEntries;

// Every extension call on a handle whose image still expects pixels is
// refused with GIF_ERR_ID_ACTIVE.
bool refusesBlocksInside(GifHandle *h)
{
    const uint8_t data[4] = {0x04, 10, 0, 0};
    const GifSubBlock block{data, 4};
    const std::function<int16_t()> calls[] = {
        [&] { return gifWriteComment(h, "inside"); },
        [&] { return gifWriteExtension(h, 0xF9, 4, data); },
        [&] { return gifWriteExtensionBlocks(h, 0xF9, 1, &block); },
        [&] { return gifWriteLoop(h, 0); },
        [&] { return gifWriteGraphicsControl(h, 10, GIF_DISPOSE_KEEP, GIF_NO_TRANSPARENT); },
    };
    for (const auto &call : calls) {
        gifError = GIF_OK;
        if (call() != 0 || gifError != GIF_ERR_ID_ACTIVE)
            return false;
    }
    return true;
}

void fail(const std::string &caseName, const std::string &what)
{
    std::fprintf(stderr, "roundtrip_generate: %s: %s (gifError %d)\n", caseName.c_str(),
                 what.c_str(), int(gifError));
    ++failures;
}

// Feeds the fed-order pixels to the writer in the case's split. Also checks
// that gifWritePixels leaves the caller's buffer masked.
bool feedPixels(GifHandle *h, const Case &c, const ImageSpec &spec, std::vector<uint8_t> fed,
                uint8_t mask)
{
    const size_t total = fed.size();
    const int16_t w = spec.width;
    auto run = [&](size_t at, size_t n, int16_t count) -> bool {
        std::vector<uint8_t> before(fed.begin() + long(at), fed.begin() + long(at + n));
        if (!gifWritePixels(h, fed.data() + at, count)) {
            fail(c.name, "gifWritePixels failed");
            return false;
        }
        for (size_t i = 0; i < n; ++i)
            if (fed[at + i] != (before[i] & mask)) {
                fail(c.name, "gifWritePixels left the caller's buffer unmasked");
                return false;
            }
        return true;
    };
    auto one = [&](size_t at) -> bool {
        // Junk in the high byte: only the low 8 bits are the palette index.
        const int16_t value = int16_t(fed[at] | ((at % 5) << 8));
        if (!gifWritePixel(h, value)) {
            fail(c.name, "gifWritePixel failed");
            return false;
        }
        return true;
    };
    switch (spec.split) {
    case Split::OneRun:
        if (total > 32767) {
            fail(c.name, "one-run case larger than a count can say");
            return false;
        }
        return run(0, total, int16_t(total));
    case Split::Rows:
    case Split::CountZero:
        for (size_t at = 0; at < total; at += size_t(w))
            if (!run(at, size_t(w), spec.split == Split::Rows ? w : 0))
                return false;
        return true;
    case Split::Chunks: {
        const size_t sizes[] = {1, 2, 3, 5, 7, 11, 13, 255, 256, 1000, 4095, 4097};
        size_t at = 0;
        for (int k = 0; at < total; ++k) {
            const size_t n = std::min(sizes[size_t(k) % (sizeof sizes / sizeof sizes[0])], total - at);
            if (!run(at, n, int16_t(n)))
                return false;
            at += n;
        }
        return true;
    }
    case Split::Single:
        for (size_t at = 0; at < total; ++at)
            if (!one(at))
                return false;
        return true;
    case Split::Mixed: {
        size_t at = 0;
        for (int k = 0; at < total; ++k) {
            if (k % 2 == 0) {
                const size_t n = std::min<size_t>(size_t(1 + (k * 37) % 301), total - at);
                for (size_t i = 0; i < n; ++i)
                    if (!one(at + i))
                        return false;
                at += n;
            } else {
                const size_t n = std::min<size_t>(size_t(1 + (k * 53) % 2003), total - at);
                if (!run(at, n, int16_t(n)))
                    return false;
                at += n;
            }
        }
        return true;
    }
    }
    return false;
}

const uint8_t loopBlock[19] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                               'E',  '2',  '.', '0', 3, 1, 0, 0, 0};
const uint8_t controlBlock[8] = {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0};
const uint8_t commentBlock[9] = {0x21, 0xFE, 5, 'f', 'i', 'r', 's', 't', 0};

// Makes the case's refused call on a handle that has no screen yet; true
// when it is refused with its code and the signature is as it was.
bool refusesBefore(const Case &c, GifHandle *h, const Palette &firstLocal)
{
    const ImageSpec &s = c.blocks.front().image;
    int16_t code = GIF_ERR_BLOCK_BEFORE_SD, result = 0;
    gifError = GIF_OK;
    switch (c.before) {
    case Before::Nothing: return true;
    case Before::Comment: result = gifWriteComment(h, "first"); break;
    case Before::Loop: result = gifWriteLoop(h, 0); break;
    case Before::GraphicsControl:
        result = gifWriteGraphicsControl(h, 10, GIF_DISPOSE_KEEP, GIF_NO_TRANSPARENT);
        break;
    case Before::Image:
        code = GIF_ERR_ID_BEFORE_SD;
        result = gifImageDescriptor(h, s.left, s.top, s.width, s.height, 0, s.bits,
                                    firstLocal.entries.data());
        break;
    case Before::Version: {
        code = GIF_ERR_VERSION;
        const std::string signature = gifSignature;
        gifSetVersion(c.refusedVersion.c_str());
        if (signature != gifSignature)
            return false;
        break;
    }
    }
    return result == 0 && gifError == code;
}

// The file that the same calls made while the writer took the refused one:
// the block right after the signature, the image before the screen, or the
// signature with the version as given.
std::vector<uint8_t> fileBeforeRefusal(const Case &c, const std::vector<uint8_t> &file)
{
    const size_t signature = 6, screen = 7; // a screen without a global table
    const auto at = [&](size_t offset) { return file.begin() + std::ptrdiff_t(offset); };
    std::vector<uint8_t> before(file.begin(), at(signature));
    const auto insert = [&](const uint8_t *bytes, size_t size) {
        before.insert(before.end(), bytes, bytes + size);
        before.insert(before.end(), at(signature), file.end());
    };
    switch (c.before) {
    case Before::Nothing: return {};
    case Before::Comment: insert(commentBlock, sizeof commentBlock); break;
    case Before::Loop: insert(loopBlock, sizeof loopBlock); break;
    case Before::GraphicsControl: insert(controlBlock, sizeof controlBlock); break;
    case Before::Image:
        before.insert(before.end(), at(signature + screen), file.end() - 1);
        before.insert(before.end(), at(signature), at(signature + screen));
        before.push_back(0x3B);
        break;
    case Before::Version:
        before.assign({'G', 'I', 'F'});
        before.insert(before.end(), c.refusedVersion.begin(), c.refusedVersion.end());
        before.insert(before.end(), at(signature), file.end());
        break;
    }
    return before;
}

bool generate(const Case &c, const fs::path &dir)
{
    const fs::path gifPath = dir / (c.name + ".gif");
    gifSetVersion(c.version.c_str());
    const Palette firstLocal = makePalette(c.blocks.front().image.bits, 700);
    if (c.before == Before::Version && !refusesBefore(c, nullptr, firstLocal)) {
        fail(c.name, "gifSetVersion(\"" + c.refusedVersion + "\") was not refused");
        return false;
    }
    GifHandle *h = gifCreate(gifPath.c_str(), 1);
    gifSetVersion("87a");
    if (h == nullptr) {
        fail(c.name, "gifCreate failed");
        return false;
    }
    std::ostringstream m;
    m << "{\n  \"name\": " << jsonString(c.name) << ",\n  \"file\": "
      << jsonString(c.name + ".gif") << ",\n  \"version\": " << jsonString(c.version)
      << ",\n  \"same_bytes_group\": "
      << (c.sameBytesGroup.empty() ? "null" : jsonString(c.sameBytesGroup)) << ",\n";

    // Files of one same-bytes group share their palette as well as their pixels.
    const std::string &paletteKey = c.sameBytesGroup.empty() ? c.name : c.sameBytesGroup;
    Palette global = makePalette(c.screenBits, uint32_t(paletteKey.size()));
    const Palette *globalPtr = c.globalTable ? &global : nullptr;
    if (c.before != Before::Version && !refusesBefore(c, h, firstLocal)) {
        fail(c.name, "the call before the screen descriptor was not refused");
        gifClose(h);
        return false;
    }
    if (!gifScreenDescriptor(h, c.screenWidth, c.screenHeight, c.colorRes, c.background,
                             c.screenBits, globalPtr ? global.entries.data() : nullptr)) {
        fail(c.name, "gifScreenDescriptor failed");
        gifClose(h);
        return false;
    }
    m << "  \"screen\": {\"width\": " << c.screenWidth << ", \"height\": " << c.screenHeight
      << ", \"color_res\": " << c.colorRes << ", \"background\": " << c.background
      << ", \"bits\": " << c.screenBits << ",\n    \"global_table\": " << jsonPalette(globalPtr)
      << "},\n  \"blocks\": [";

    bool localCopy = false; // does the handle hold a copy of a local table?
    int imageIndex = 0;
    bool first = true;
    bool ok = true;
    for (const Block &b : c.blocks) {
        m << (first ? "\n" : ",\n") << "    {";
        first = false;
        if (b.kind == BlockKind::Comment) {
            if (!gifWriteComment(h, b.text.c_str())) {
                fail(c.name, "gifWriteComment failed");
                ok = false;
                break;
            }
            m << "\"type\": \"comment\", \"text\": " << jsonString(b.text) << "}";
            continue;
        }
        if (b.kind == BlockKind::Extension) {
            if (!gifWriteExtension(h, b.label, int16_t(b.data.size()), b.data.data())) {
                fail(c.name, "gifWriteExtension failed");
                ok = false;
                break;
            }
            m << "\"type\": \"extension\", \"label\": " << b.label << ", \"data_hex\": \""
              << hex(b.data) << "\"}";
            continue;
        }
        const ImageSpec &s = b.image;
        Palette local = makePalette(s.bits, uint32_t(700 + imageIndex * 31));
        const Palette *localPtr = s.localTable ? &local : nullptr;
        if (s.retriedWithTable &&
            (gifImageDescriptor(h, s.left, s.top, s.width, s.height, 0, s.bits, nullptr) != 0 ||
             gifError != GIF_ERR_NO_COLORTABLE)) {
            fail(c.name, "gifImageDescriptor without any colour table was not refused");
            ok = false;
            break;
        }
        if (!gifImageDescriptor(h, s.left, s.top, s.width, s.height, s.interlace ? 1 : 0, s.bits,
                                localPtr ? local.entries.data() : nullptr)) {
            fail(c.name, "gifImageDescriptor failed");
            ok = false;
            break;
        }
        if (s.blocksTriedInside && !refusesBlocksInside(h)) {
            fail(c.name, "an extension inside the image was not refused");
            ok = false;
            break;
        }
        localCopy = localCopy || s.localTable;
        const int codeSize = std::max<int>(localCopy ? s.bits : c.screenBits, 2);
        const uint8_t mask = uint8_t((1u << codeSize) - 1);

        // The source picture; the rows as fed; the decoded image expected.
        const std::vector<uint8_t> src = sourcePixels(s);
        const std::vector<int> ilRows = interlaceRows(s.height);
        std::vector<uint8_t> fed(src.size()), expected(src.size());
        const size_t w = size_t(s.width);
        for (int k = 0; k < s.height; ++k) {
            // Source row that is fed as the k-th row of the data.
            const int from = s.feedInterlaceOrder ? ilRows[size_t(k)] : k;
            // Row of the decoded image where the k-th row of the data lands.
            const int to = s.interlace ? ilRows[size_t(k)] : k;
            for (size_t x = 0; x < w; ++x) {
                fed[size_t(k) * w + x] = src[size_t(from) * w + x];
                expected[size_t(to) * w + x] = uint8_t(src[size_t(from) * w + x] & mask);
            }
        }
        const size_t tableSize = size_t(1) << (localPtr ? s.bits : c.screenBits);
        bool outOfTable = false;
        for (uint8_t v : expected)
            outOfTable = outOfTable || v >= tableSize;

        if (!feedPixels(h, c, s, fed, mask)) {
            ok = false;
            break;
        }
        const std::string idxName = c.name + "." + std::to_string(imageIndex) + ".idx";
        if (!writeFile(dir / idxName, expected)) {
            fail(c.name, "cannot write " + idxName);
            ok = false;
            break;
        }
        m << "\"type\": \"image\", \"index\": " << imageIndex << ", \"left\": " << s.left
          << ", \"top\": " << s.top << ", \"width\": " << s.width << ", \"height\": " << s.height
          << ", \"interlace\": " << (s.interlace ? "true" : "false") << ", \"bits\": " << s.bits
          << ", \"code_size\": " << codeSize << ", \"mask\": " << int(mask)
          << ", \"split\": \"" << splitName(s.split) << "\", \"pattern\": \""
          << patternName(s.pattern) << "\", \"fed_in_interlace_order\": "
          << (s.feedInterlaceOrder ? "true" : "false") << ", \"min_clears\": " << s.minClears
          << ", \"out_of_table\": " << (outOfTable ? "true" : "false") << ", \"expected\": "
          << jsonString(idxName) << ",\n      \"local_table\": " << jsonPalette(localPtr) << "}";
        ++imageIndex;
    }
    if (!gifClose(h)) {
        fail(c.name, "gifClose failed");
        ok = false;
    }
    m << "\n  ]\n}\n";
    if (ok) {
        const std::string text = m.str();
        ok = writeFile(dir / (c.name + ".json"), std::vector<uint8_t>(text.begin(), text.end()));
        if (!ok)
            fail(c.name, "cannot write the manifest");
    }
    if (ok && c.before != Before::Nothing) {
        const std::string name = c.name + ".before.gif";
        ok = writeFile(dir / name, fileBeforeRefusal(c, readFile(gifPath)));
        if (!ok)
            fail(c.name, "cannot write " + name);
        std::string readBy;
        for (const std::string &decoder : c.beforeReadBy)
            readBy += (readBy.empty() ? "" : ", ") + jsonString(decoder);
        rejectedEntries.push_back("{\"file\": " + jsonString(name) + ", \"case\": " +
                                  jsonString(c.name) + ", \"read_by\": [" + readBy + "]}");
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "roundtrip_generate: cannot create %s: %s\n", argv[1],
                     ec.message().c_str());
        return 2;
    }
    const std::vector<Case> cases = buildCases();
    std::string list = "[\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        generate(cases[i], dir);
        list += "  " + jsonString(cases[i].name) + (i + 1 < cases.size() ? ",\n" : "\n");
    }
    list += "]\n";
    if (!writeFile(dir / "cases.json", std::vector<uint8_t>(list.begin(), list.end())))
        fail("cases.json", "cannot write");
    std::string rejected = "[\n";
    for (size_t i = 0; i < rejectedEntries.size(); ++i)
        rejected += "  " + rejectedEntries[i] + (i + 1 < rejectedEntries.size() ? ",\n" : "\n");
    rejected += "]\n";
    if (!writeFile(dir / "rejected.json", std::vector<uint8_t>(rejected.begin(), rejected.end())))
        fail("rejected.json", "cannot write");
    std::printf("roundtrip_generate: %zu cases in %s, %d failures\n", cases.size(), argv[1],
                failures);
    return failures == 0 ? 0 : 1;
}
