// make_pages: writes planar page files for mad2gif.
//
//   make_pages planar PIXELS OUT.mad
//       PIXELS holds six pages of 416 x 598 one-byte pixels, each page row
//       by row, column 0 first (1,492,608 bytes); OUT.mad receives them in
//       the four-plane layout that mad2gif reads.
//   make_pages sample OUT.mad [NUMBER]
//       writes a six-page newspaper issue NUMBER (default 1): text columns,
//       red headlines and grey-ramp photos. The same NUMBER gives the same
//       bytes on every run.
//
// Only palette indices that the converter's fixed palette gives a colour
// are drawn: 0 (black), 2..5 (greys up to white), 32..95 (grey ramp) and 208
// (red).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both modes fill one row-major buffer of six pages, which toPlanar rearranges and writeFile saves
// in a single write. The sample mode draws through a Canvas laid over one page at a time: drawPage
// puts down the page head, then drawColumn stacks articles down three columns. One Random per
// page, seeded from issue and page number, is passed by reference through the drawing calls. The
// order and number of draws are therefore part of the output, and an added or moved draw changes
// what follows it on that page.
constexpr int width = 416;
constexpr int height = 598;
constexpr int pageCount = 6;
constexpr int planes = 4;
// 104 bytes, exact because 416 divides by 4. A plane is then 62,192 bytes and a page 248,768.
constexpr int planeRowBytes = width / planes;
constexpr long planeBytes = long{height} * planeRowBytes;
constexpr long pageBytes = planes * planeBytes;
constexpr long fileBytes = pageCount * pageBytes;

constexpr uint8_t black = 0;
constexpr uint8_t darkGrey = 2;
constexpr uint8_t lightGrey = 4;
constexpr uint8_t white = 5;
constexpr uint8_t rampFirst = 32; // 64 levels, 32 darkest .. 95 white
constexpr uint8_t red = 208;

// Row-major pixels of all six pages, page after page.
using Pixels = std::vector<uint8_t>;

// Scatters row-major pixels into the planar layout: column x of a row goes
// to plane x mod 4, byte x div 4 of that plane's row.
std::vector<uint8_t> toPlanar(const Pixels &pixels)
{
    // Indexes up to fileBytes - 1 are read from pixels without a check, so the caller must pass a
    // full six-page buffer. Example: on page 0, the pixel at x = 5, y = 1 is source index 421; it
    // goes to plane 1, byte 1 of row 1, which is 62192 + 104 + 1 = 62297.
    std::vector<uint8_t> file(fileBytes);
    for (long p = 0; p < pageCount; ++p)
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x)
                file[p * pageBytes + (x % planes) * planeBytes + y * planeRowBytes + x / planes] =
                    pixels[p * pageBytes + y * width + x];
    return file;
}

// Returns true only if the whole buffer was accepted and the close succeeded too, since buffered
// bytes may reach the disk only at fclose.
bool writeFile(const char *path, const std::vector<uint8_t> &bytes)
{
    FILE *out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first in the && so that the file is closed even after a short write.
    return std::fclose(out) == 0 && written;
}

bool readFile(const char *path, Pixels &bytes)
{
    FILE *in = std::fopen(path, "rb");
    if (in == nullptr)
        return false;
    // One byte more than a valid file is asked for, so an oversized file gives fileBytes + 1 and
    // is refused just as a short one is.
    bytes.assign(fileBytes + 1, 0);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    bytes.resize(got);
    return got == static_cast<size_t>(fileBytes);
}

// xorshift32: small, and the same sequence on every platform.
struct Random {
    // Must not be 0: the shifts and xors would then return 0 for ever.
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0 to n - 1, so n must be positive. Each call uses up one step of the sequence.
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// A 5 x 7 capital font; each row is five bits, the leftmost pixel highest.
struct Glyph {
    char c;
    uint8_t rows[7];
};

constexpr Glyph font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

// The match is exact, and the font has neither a space nor lower-case letters.
const Glyph *findGlyph(char c)
{
    for (const Glyph &g : font)
        if (g.c == c)
            return &g;
    return nullptr; // drawn as a blank
}

constexpr int glyphAdvance = 6; // five columns and one blank, before scaling
constexpr int lineAdvance = 9;  // seven rows and two blank

const char *const words[] = {
    "DER",    "DIE",     "DAS",    "UND",    "IN",     "ZU",      "MIT",    "AUF",    "STADT",
    "RAT",    "HEUTE",   "NEUE",   "WETTER", "MARKT",  "BAHN",    "SCHULE", "PREISE", "WOCHE",
    "BERICHT","ABEND",   "HAFEN",  "BRUECKE","KINO",   "THEATER", "VEREIN", "FEST",   "SONNE",
    "REGEN",  "STRASSE", "JAHR",   "PLAN",   "NACH",   "VOR",     "ALLE",   "GROSSE", "KLEINE",
    "BAU",    "PARK",    "MUSEUM", "LINIE",  "ZEIT",   "WAHL",    "BUERGER","KREIS",  "DORF",
};
// Follows the size of the table, so adding or removing a word changes which word a given draw
// selects and with it the sample pages.
constexpr int wordCount = sizeof words / sizeof *words;

// A view of one page that it does not own. The buffer must hold width * height pixels and outlive
// the canvas. fill, and text through it, drop what lies outside the page; photo writes its pixels
// directly and needs a rectangle that lies wholly inside.
struct Canvas {
    uint8_t *pixels; // one page, row-major

    void fill(int x, int y, int w, int h, uint8_t color)
    {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col)
                if (row >= 0 && row < height && col >= 0 && col < width)
                    pixels[row * width + col] = color;
    }

    void text(int x, int y, const std::string &s, int scale, uint8_t color)
    {
        for (char c : s) {
            if (const Glyph *g = findGlyph(c))
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g->rows[row] & (0x10 >> col))
                            fill(x + col * scale, y + row * scale, scale, scale, color);
            // Advances for unknown characters too, which is how spaces between words appear.
            x += glyphAdvance * scale;
        }
    }

    // A line of random words no wider than maxChars characters.
    void wordLine(int x, int y, int maxChars, int scale, uint8_t color, Random &random)
    {
        std::string line, previous;
        for (;;) {
            const std::string word = words[random.below(wordCount)];
            // Avoids the same word twice running. The repeated draw is still spent, so a line can
            // use more draws than it has words.
            if (word == previous)
                continue;
            previous = word;
            // Counts the joining space: "DER" followed by "STADT" needs 3 + 1 + 5 = 9 characters.
            // The first word that does not fit ends the line and is dropped. If that is the very
            // first word, the line stays empty; the longest word has 7 letters and the smallest
            // limit passed in this program is 10.
            const size_t needed = line.empty() ? word.size() : line.size() + 1 + word.size();
            if (needed > static_cast<size_t>(maxChars))
                break;
            line += line.empty() ? word : " " + word;
        }
        text(x, y, line, scale, color);
    }

    // A grey-ramp picture: a landscape (sky, sun, hills) or a street of
    // houses, with a little grain, in a black frame.
    void photo(int x, int y, int w, int h, Random &random)
    {
        // The kind, the sun position and the phase are drawn for both kinds of picture, so either
        // kind spends the same number of draws for a given size. The divisions below need w of at
        // least 2 and h of at least 3.
        const bool landscape = random.below(2) == 0;
        const int sunX = w / 4 + random.below(w / 2), sunY = h / 4;
        const int phase = random.below(64);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                int level;
                if (landscape) {
                    // Hills: a triangle wave of period 64 and height 16.
                    const int t = (col + phase) % 64;
                    // The wave adds 0 to 16 rows to three fifths of the height. With h = 150 and t
                    // = 40 it adds (64 - 40) / 2 = 12, so the horizon is at row 102.
                    const int horizon = h * 3 / 5 + (t < 32 ? t : 64 - t) / 2;
                    const int dx = col - sunX, dy = row - sunY;
                    // A disc of radius h / 6, 25 pixels for h = 150. Tested before the horizon, so
                    // the sun lies in front of sky and hills alike.
                    if (dx * dx + dy * dy < h * h / 36)
                        level = 63;
                    else if (row < horizon)
                        level = 30 + 25 * row / horizon;
                    else
                        level = 8 + 20 * (row - horizon) / (h - horizon + 1);
                } else {
                    // Houses are 24 pixels wide, and phase shifts where the first one is cut by
                    // the frame. The multiplier 37 spreads the roof heights: with h = 150, phase =
                    // 10 and house 2, the roof is at 37 + 84 % 50 = 71.
                    const int house = (col + phase) / 24;
                    const int roof = h / 4 + (house * 37 + phase) % (h / 3);
                    if (row < roof)
                        level = 50 - 10 * row / (roof + 1);
                    else if ((col + phase) % 24 > 5 && (col + phase) % 24 < 11 && (row - roof) % 14 < 7)
                        level = 58;
                    else
                        level = 12 + (house * 11) % 24;
                }
                // Grain of -2 to +2 can leave the ramp, as on the sun at 63, so the level is
                // clamped before rampFirst is added. That keeps the index within 32 to 95.
                level += random.below(5) - 2;
                level = level < 0 ? 0 : level > 63 ? 63 : level;
                pixels[(y + row) * width + x + col] = static_cast<uint8_t>(rampFirst + level);
            }
        // The frame goes on last because the picture covers the whole rectangle, edges included.
        fill(x, y, w, 1, black);
        fill(x, y + h - 1, w, 1, black);
        fill(x, y, 1, h, black);
        fill(x + w - 1, y, 1, h, black);
    }
};

constexpr int margin = 12;
constexpr int gutter = 10;
constexpr int columns = 3;
// (416 - 24 - 20) / 3 = 124 pixels, which holds 20 characters of 6 pixels at scale 1.
constexpr int columnWidth = (width - 2 * margin - (columns - 1) * gutter) / columns;
constexpr int columnChars = columnWidth / glyphAdvance;

// Fills one column from top to bottom with articles: a red headline,
// sometimes a photo with its caption, then body text.
void drawColumn(Canvas &page, int x, int top, Random &random)
{
    const int bottom = height - margin;
    int y = top;
    while (y + lineAdvance <= bottom) {
        // A headline needs 45 free pixels. It uses 20 of them, so at least 25 remain and it is
        // never left at the foot of a column without body text. Double-size letters halve the
        // number of characters that fit.
        if (y + 2 * lineAdvance * 2 + lineAdvance <= bottom) {
            page.wordLine(x, y, columnChars / 2, 2, red, random);
            y += 2 * lineAdvance + 2;
        }
        const int photoHeight = 60 + random.below(50);
        // The draw comes before the space test, so it is spent even where a photo cannot fit.
        // About one article in three gets a photo if there is room for it and its caption; the
        // check matters because photo does not clip.
        if (random.below(3) == 0 && y + photoHeight + 2 * lineAdvance <= bottom) {
            page.photo(x, y, columnWidth, photoHeight, random);
            y += photoHeight + 2;
            page.wordLine(x, y, columnChars, 1, darkGrey, random);
            y += lineAdvance + 3;
        }
        // 4 to 15 lines, fewer if the column ends first. The last planned line is held to 13 of 20
        // characters, like the end of a paragraph.
        for (int lines = 4 + random.below(12); lines > 0 && y + lineAdvance <= bottom; --lines) {
            page.wordLine(x, y, lines == 1 ? columnChars * 2 / 3 : columnChars, 1, black, random);
            y += lineAdvance;
        }
        // A blank line between articles. It also moves y on in each pass, so the loop ends.
        y += lineAdvance;
    }
}

// pageNumber runs from 1 to 6; page 1 gets the title layout, and the others index sections with
// pageNumber - 2. Both branches must leave top at the row where the columns begin.
void drawPage(uint8_t *pixels, int issue, int pageNumber)
{
    Canvas page{pixels};
    // Multiplying the issue by 8 leaves room for six page numbers: issue 1 page 6 gives 14, issue
    // 2 page 1 gives 17. The | 1u keeps the state from being 0.
    Random random{static_cast<uint32_t>(0x9E3779B9u * static_cast<uint32_t>(issue * 8 + pageNumber)) | 1u};
    page.fill(0, 0, width, height, white);

    const std::string number = std::to_string(issue);
    int top;
    if (pageNumber == 1) {
        const std::string title = "TAGESBLATT";
        const int scale = 6;
        // Ten letters at 36 pixels each make 360, so the title starts at x = 28.
        page.text((width - static_cast<int>(title.size()) * glyphAdvance * scale) / 2, margin, title, scale, black);
        top = margin + 7 * scale + 6;
        page.fill(margin, top, width - 2 * margin, 3, black);
        page.text(margin, top + 6, "NR. " + number + " - MAD2GIF - AUSGABE FUER DIE STADT", 1, black);
        top += 6 + lineAdvance + 2;
        page.fill(margin, top, width - 2 * margin, 1, black);
        top += 8;
        page.wordLine(margin, top, (width - 2 * margin) / (glyphAdvance * 3), 3, red, random);
        top += 7 * 3 + 8;
        const int leadHeight = 150;
        page.photo(margin, top, 2 * columnWidth + gutter, leadHeight, random);
        // A grey box in the third column beside the lead photo. It takes 150 / 9 - 1 = 15 lines,
        // inset by 4 pixels and one character shorter than a column so that the text stays inside.
        page.fill(margin + 2 * (columnWidth + gutter), top, columnWidth, leadHeight, lightGrey);
        for (int line = 0; line < leadHeight / lineAdvance - 1; ++line)
            page.wordLine(margin + 2 * (columnWidth + gutter) + 4, top + 4 + line * lineAdvance,
                          columnChars - 1, 1, black, random);
        top += leadHeight + 10;
    } else {
        static const char *const sections[] = {"POLITIK", "WIRTSCHAFT", "KULTUR", "LOKALES", "SPORT"};
        page.text(margin, margin, "TAGESBLATT NR. " + number, 1, black);
        const std::string side = "SEITE " + std::to_string(pageNumber);
        page.text(width - margin - static_cast<int>(side.size()) * glyphAdvance, margin, side, 1, black);
        page.fill(margin, margin + lineAdvance + 1, width - 2 * margin, 2, black);
        page.text(margin, margin + lineAdvance + 8, sections[pageNumber - 2], 3, red);
        top = margin + lineAdvance + 8 + 7 * 3 + 8;
        page.fill(margin, top - 4, width - 2 * margin, 1, darkGrey);
    }
    for (int c = 0; c < columns; ++c) {
        const int x = margin + c * (columnWidth + gutter);
        // The columns share one generator and must be drawn left to right to keep the same pages.
        drawColumn(page, x, top, random);
        // A rule in the middle of the gutter to the left of each column but the first, at x = 141
        // and 275.
        if (c > 0)
            page.fill(x - gutter / 2, top, 1, height - margin - top, lightGrey);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: make_pages planar PIXELS OUT.mad\n"
                         "       make_pages sample OUT.mad [NUMBER]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Either branch must leave exactly fileBytes pixels here, the size toPlanar relies on.
    Pixels pixels;
    const char *out;
    if (argc == 4 && std::strcmp(argv[1], "planar") == 0) {
        if (!readFile(argv[2], pixels)) {
            std::fprintf(stderr, "make_pages: %s must hold exactly %ld bytes\n", argv[2], fileBytes);
            return 1;
        }
        out = argv[3];
    } else if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "sample") == 0) {
        const int issue = argc == 4 ? std::atoi(argv[3]) : 1;
        pixels.assign(fileBytes, white);
        for (int p = 0; p < pageCount; ++p)
            drawPage(&pixels[p * pageBytes], issue, p + 1);
        out = argv[2];
    } else {
        return usage();
    }
    if (!writeFile(out, toPlanar(pixels))) {
        std::perror(out);
        return 1;
    }
    return 0;
}
