// palette_chart: draws the converter's fixed palette as a GIF of its 256
// swatches, each labelled with its index.
//
//   palette_chart CONVERTED.gif CHART.gif
//
// The colours are taken from the global colour table of a GIF that mad2gif
// wrote, so that the chart shows the table the converter really writes and
// not a copy of it. The chart carries that same table, and swatch i is drawn
// with index i: a decoder shows each swatch in the colour the converter's
// files give that index.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gifwriter.h"

namespace {

constexpr int entries = 256;
constexpr int perRow = 16;
constexpr int cellWidth = 32; // a swatch and the grid line on its left
constexpr int cellHeight = 24;
constexpr int grid = 2;
constexpr int chartWidth = perRow * cellWidth + grid;
constexpr int chartHeight = entries / perRow * cellHeight + grid;
constexpr int scale = 2; // of the 3 x 5 digits
constexpr int16_t bits = 8;

// Indices of the converter's own palette used for the grid and the labels.
constexpr uint8_t black = 0;
constexpr uint8_t white = 5;
constexpr uint8_t gridGrey = 3;

// 3 x 5 digits, one row a byte, the leftmost pixel in bit 2.
constexpr std::array<std::array<uint8_t, 5>, 10> digits = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
}};

// The global colour table of a GIF file: what follows its 13-byte header
// when the flags byte says there is one.
bool readColorTable(const char *path, std::array<GifColor, entries> &colors)
{
    FILE *in = std::fopen(path, "rb");
    if (in == nullptr)
        return false;
    uint8_t head[13 + 3 * entries];
    const bool whole = std::fread(head, 1, sizeof head, in) == sizeof head;
    std::fclose(in);
    if (!whole || std::memcmp(head, "GIF", 3) != 0 || (head[10] & 0x87) != 0x87)
        return false;
    for (int i = 0; i < entries; ++i)
        colors[i] = GifColor{head[13 + 3 * i], head[14 + 3 * i], head[15 + 3 * i], 0};
    return true;
}

void fill(std::vector<uint8_t> &pixels, int x, int y, int w, int h, uint8_t index)
{
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col)
            pixels[row * chartWidth + col] = index;
}

void label(std::vector<uint8_t> &pixels, int x, int y, int number, uint8_t index)
{
    char text[4];
    std::snprintf(text, sizeof text, "%d", number);
    for (const char *c = text; *c != '\0'; ++c, x += 4 * scale)
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (digits[*c - '0'][row] & (4 >> col))
                    fill(pixels, x + col * scale, y + row * scale, scale, scale, index);
}

// Dark swatches get white digits, light ones black.
bool isDark(const GifColor &c)
{
    return 299 * c.red + 587 * c.green + 114 * c.blue < 128 * 1000;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: palette_chart CONVERTED.gif CHART.gif\n");
        return 2;
    }
    std::array<GifColor, entries> colors;
    if (!readColorTable(argv[1], colors)) {
        std::fprintf(stderr, "palette_chart: %s is no GIF file with a table of 256 colours\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> pixels(chartWidth * chartHeight, gridGrey);
    for (int i = 0; i < entries; ++i) {
        const int x = i % perRow * cellWidth + grid, y = i / perRow * cellHeight + grid;
        fill(pixels, x, y, cellWidth - grid, cellHeight - grid, static_cast<uint8_t>(i));
        label(pixels, x + 3, y + 3, i, isDark(colors[i]) ? white : black);
    }
    GifHandle *h = gifCreate(argv[2], 0);
    const bool written = h != nullptr &&
                         gifScreenDescriptor(h, chartWidth, chartHeight, bits, 0, bits, colors.data()) &&
                         gifImageDescriptor(h, 0, 0, chartWidth, chartHeight, 0, bits, nullptr) &&
                         gifWriteConstPixels(h, pixels.data(), chartWidth * chartHeight);
    // The handle is released whatever happened; only its close says the file is whole.
    if (!(gifClose(h) && written)) {
        std::fprintf(stderr, "palette_chart: %s", argv[2]);
        gifPrintError();
        return 1;
    }
    return 0;
}
