// Writes a corpus of GIF files with the writer and, beside each, what the
// test decoder (tests/support/gif_decode) reads from it, so that
// check_decoder.py can hold the decoder that the fuzz harness trusts against
// Pillow. In the output directory:
//
//   NAME.gif      the file
//   NAME.idx      the decoded indices of all its images, in stream order
//   manifest.txt  one line per file: NAME, then for each image
//                 left,top,width,height,interlaced
//
// Usage: decoder_corpus OUTDIR
#include "gif_decode.h"
#include "gifwriter.h"
#include "test_files.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Pixel = uint8_t (*)(int x, int y, uint32_t &state);

// Depends on the state alone, so the order of calls decides which pixel gets which value, and
// every run builds the same corpus. The result comes from bits 16 to 23 because the lowest bits of
// such a generator repeat after very few steps.
uint8_t noisePixel(int, int, uint32_t &state)
{
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
}
// Wraps at 256: x 20 and y 13 give 260, stored as 4.
uint8_t productPixel(int x, int y, uint32_t &) { return static_cast<uint8_t>(x * y); }
uint8_t constantPixel(int, int, uint32_t &) { return 0xA5; }
// Bands three pixels wide that shift with each row, using only the values 0 to 4: x 7 and y 4 give
// (2 + 4) % 5 = 1.
uint8_t stripePixel(int x, int y, uint32_t &) { return static_cast<uint8_t>((x / 3 + y) % 5); }

// The cases below fill this by position, so a field added or moved here changes the meaning of
// every initializer. The bits go to the image descriptor even when there is no local table.
struct ImageCase {
    int left, top, width, height, bits;
    bool localTable, interlace;
    Pixel pixel;
};

// With globalTable false the images must bring a local table, or the writer refuses their
// descriptor.
struct FileCase {
    std::string name;
    int width, height, bits;
    bool globalTable, comment;
    std::vector<ImageCase> images;
};

// Gives 1 << bits entries, the number the writer expects for that size. Braced initializers are
// evaluated left to right, so red, green and blue take successive values of the generator.
std::vector<GifColor> palette(int bits, uint32_t seed)
{
    std::vector<GifColor> colors(size_t{1} << bits);
    uint32_t state = seed;
    for (auto &c : colors)
        c = {noisePixel(0, 0, state), noisePixel(0, 0, state), noisePixel(0, 0, state), 0};
    return colors;
}

// Writes one case; false with a message when the writer or the decoder fails.
bool writeCase(const std::string &dir, const FileCase &c, std::ofstream &manifest)
{
    const std::string path = dir + "/" + c.name + ".gif";
    GifHandle *h = gifCreate(path.c_str(), 0);
    const auto global = palette(c.bits, 1);
    // Each step runs only while ok holds, so the first failure keeps all later writer calls except
    // the close from being made.
    bool ok = h != nullptr &&
              gifScreenDescriptor(h, static_cast<int16_t>(c.width), static_cast<int16_t>(c.height),
                                  8, 0, static_cast<int16_t>(c.bits),
                                  c.globalTable ? global.data() : nullptr) == 1;
    if (ok && c.comment)
        ok = gifWriteComment(h, "decoder corpus") == 1;
    // Set once per file, not per image, so a second noisy image would continue the sequence
    // instead of repeating the first.
    uint32_t state = 7;
    for (const auto &image : c.images) {
        const auto local = palette(image.bits, 2);
        ok = ok && gifImageDescriptor(h, static_cast<int16_t>(image.left),
                                      static_cast<int16_t>(image.top),
                                      static_cast<int16_t>(image.width),
                                      static_cast<int16_t>(image.height), image.interlace,
                                      static_cast<int16_t>(image.bits),
                                      image.localTable ? local.data() : nullptr) == 1;
        std::vector<uint8_t> row(size_t(image.width));
        for (int y = 0; ok && y < image.height; ++y) {
            // Pixels may be wider than the image's bits. The writer masks the row in place, which
            // does no harm because the row is filled anew each time.
            for (int x = 0; x < image.width; ++x)
                row[size_t(x)] = image.pixel(x, y, state);
            // Rows go out from top to bottom for interlaced images too; the flag only marks the
            // descriptor and does not reorder anything here.
            ok = gifWritePixels(h, row.data(), image.width) == 1;
        }
    }
    // The close stands first so that it runs even after a failure. It returns 0 for a null handle,
    // which also covers a failed gifCreate, and it must come before the file is read back because
    // it writes the trailer.
    if (gifClose(h) != 1 || !ok) {
        std::fprintf(stderr, "%s: the writer failed with code %d\n", c.name.c_str(), gifGetError());
        return false;
    }

    DecodedGif gif;
    std::string error;
    // The image count must match before the loop below indexes both lists with the same i.
    if (!decodeGif(readFile(path), gif, error) || gif.images.size() != c.images.size()) {
        std::fprintf(stderr, "%s: the decoder failed: %s\n", c.name.c_str(), error.c_str());
        return false;
    }
    // The images follow each other without separators, so a reader splits them by the sizes in the
    // manifest: three_frames gives 3 * 40 * 30 = 3600 bytes.
    std::vector<uint8_t> indices;
    manifest << c.name;
    for (size_t i = 0; i < c.images.size(); ++i) {
        const ImageCase &image = c.images[i];
        indices.insert(indices.end(), gif.images[i].pixels.begin(), gif.images[i].pixels.end());
        manifest << ' ' << image.left << ',' << image.top << ',' << image.width << ','
                 << image.height << ',' << image.interlace;
    }
    manifest << '\n';
    writeFile(dir + "/" + c.name + ".idx", indices);
    return true;
}

} // namespace

// Exits with 2 for wrong usage, 1 for a failed case and 0 otherwise. Nothing here creates OUTDIR.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: decoder_corpus OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Every code size, the codes running out at 2 and 8 bits, long runs
    // (strings that reuse themselves), several images, local tables,
    // positions, interlace marking and blocks the decoder must step over.
    std::vector<FileCase> cases;
    for (int bits = 1; bits <= 8; ++bits)
        cases.push_back({"bits" + std::to_string(bits), 37, 23, bits, true, false,
                         {{0, 0, 37, 23, bits, false, false, noisePixel}}});
    // In local_table_only the image has 6 bits and the screen 4, so its code size must come from
    // the image.
    const std::vector<FileCase> more = {
        {"codes_run_out_8bit", 200, 100, 8, true, false, {{0, 0, 200, 100, 8, false, false, noisePixel}}},
        {"codes_run_out_2bit", 300, 100, 2, true, false, {{0, 0, 300, 100, 2, false, false, noisePixel}}},
        {"product_256x32", 256, 32, 8, true, false, {{0, 0, 256, 32, 8, false, false, productPixel}}},
        {"constant_long_runs", 300, 200, 8, true, false, {{0, 0, 300, 200, 8, false, false, constantPixel}}},
        {"stripes", 97, 61, 3, true, false, {{0, 0, 97, 61, 3, false, false, stripePixel}}},
        {"one_pixel", 1, 1, 8, true, false, {{0, 0, 1, 1, 8, false, false, noisePixel}}},
        {"one_row", 500, 1, 4, true, false, {{0, 0, 500, 1, 4, false, false, noisePixel}}},
        {"one_column", 1, 500, 4, true, false, {{0, 0, 1, 500, 4, false, false, noisePixel}}},
        {"three_frames", 40, 30, 5, true, false,
         {{0, 0, 40, 30, 5, false, false, noisePixel},
          {0, 0, 40, 30, 5, false, false, stripePixel},
          {0, 0, 40, 30, 5, false, false, productPixel}}},
        {"local_table_only", 33, 17, 4, false, false, {{0, 0, 33, 17, 6, true, false, noisePixel}}},
        {"placed_image", 50, 40, 8, true, false, {{7, 5, 20, 30, 8, false, false, noisePixel}}},
        {"interlaced", 30, 37, 8, true, false, {{0, 0, 30, 37, 8, false, true, productPixel}}},
        {"comment_first", 20, 20, 7, true, true, {{0, 0, 20, 20, 7, false, false, noisePixel}}},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    std::ofstream manifest(dir + "/manifest.txt");
    // The first failure ends the run, leaving the files written so far and a manifest that lacks
    // the failed case.
    for (const auto &c : cases)
        if (!writeCase(dir, c, manifest))
            return 1;
    std::printf("%zu files written to %s\n", cases.size(), dir.c_str());
    return 0;
}
