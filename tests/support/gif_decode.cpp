/*
 * Parses a GIF byte stream into plain structs, keeping raw codes, sub-block sizes and pixels so
 * that each stage can be inspected. decodeGif walks the blocks after the header and passes each
 * image to decodeImageData, which joins the sub-blocks and has decodeCodes expand the LZW stream.
 * Reader holds the position by reference, so whatever a helper consumes is already skipped when
 * its caller goes on. A failure sets error and returns false, and the output may then be partly
 * filled.
 */
#include "gif_decode.h"

namespace {

struct Reader {
    const std::vector<uint8_t> &bytes;
    size_t &pos;
    // Only tests that n more bytes exist, without advancing. u8 and u16 check nothing themselves,
    // so a successful take has to cover them first.
    bool take(size_t n) const { return pos + n <= bytes.size(); }
    int u8() { return bytes[pos++]; }
    int u16()
    {
        // Separate statements fix the order of the two reads, low byte first: 0x2C then 0x01 gives
        // 0x012C, or 300.
        int low = bytes[pos++];
        return low | bytes[pos++] << 8;
    }
};

bool readSubBlocks(Reader &in, std::vector<std::vector<uint8_t>> &blocks, std::string &error)
{
    for (;;) {
        if (!in.take(1))
            return error = "sub-blocks run past the end", false;
        const int n = in.u8();
        // The zero size byte has been consumed by now, so the position is already on the next
        // block.
        if (n == 0)
            return true;
        if (!in.take(n))
            return error = "sub-block runs past the end", false;
        blocks.emplace_back(in.bytes.begin() + in.pos, in.bytes.begin() + in.pos + n);
        in.pos += n;
    }
}

// The colour table that a packed byte announces, if any, 3 bytes an entry.
bool readColorTable(Reader &in, uint8_t packed, std::vector<uint8_t> &colors, const char *which,
                    std::string &error)
{
    if ((packed & 0x80) == 0)
        return true;
    // The low three bits give the entry count as a power of two: packed 0x81 yields 3 << 2, which
    // is 12 bytes for 4 entries.
    const size_t size = 3u << ((packed & 7) + 1);
    if (!in.take(size))
        return error = std::string(which) + " table runs past the end", false;
    colors.assign(in.bytes.begin() + in.pos, in.bytes.begin() + in.pos + size);
    in.pos += size;
    return true;
}

// Each table entry is the code of a shorter string plus one final byte, with its length kept
// alongside. image.codes must be empty on entry, because its size tells which code is the first.
bool decodeCodes(DecodedImage &image, std::string &error)
{
    const int clear = 1 << image.codeSize;
    const int end = clear + 1;
    uint16_t prefix[4096];
    uint8_t suffix[4096];
    uint16_t length[4096];
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0;
        suffix[i] = static_cast<uint8_t>(i);
        length[i] = 1;
    }
    int width = image.codeSize + 1, next = clear + 2, previous = -1;
    size_t bit = 0;
    const size_t bits = image.data.size() * 8;
    std::vector<uint8_t> string;
    while (bit + width <= bits) {
        int code = 0;
        // Codes are packed from the lowest bit up and may straddle bytes, hence the bit-by-bit
        // gathering.
        for (int i = 0; i < width; ++i, ++bit)
            code |= (image.data[bit / 8] >> (bit % 8) & 1) << i;
        image.codes.push_back({static_cast<uint16_t>(code), static_cast<uint8_t>(width)});
        if (code == clear) {
            width = image.codeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            image.ended = true;
            return true;
        }
        if (image.codes.size() == 1)
            return error = "the code stream does not begin with a clear code", false;
        // A code equal to next is legal although its entry does not exist yet. Right after a clear
        // there is no previous string to build on, so only root codes pass.
        if (code > next || (previous < 0 && code >= clear) || code >= 4095)
            return error = "code " + std::to_string(code) + " out of range", false;
        const int known = code < next ? code : previous;
        string.assign(length[known], 0);
        // The prefix chain yields the string last byte first, so it is filled from the back; the
        // length, not the prefix of a root, ends the walk.
        for (int c = known, i = length[known] - 1; i >= 0; c = prefix[c], --i)
            string[i] = suffix[c];
        // The pending entry is the previous string plus its own first byte. With code size 2, the
        // codes 4, 1, 6 clear the table, emit 1, then find 6 equal to next and emit 1 1.
        if (code == next)
            string.push_back(string[0]);
        image.pixels.insert(image.pixels.end(), string.begin(), string.end());
        // The first code after a clear adds no entry, so the table runs one step behind the
        // encoder's.
        if (previous >= 0 && next < 4096) {
            prefix[next] = static_cast<uint16_t>(previous);
            suffix[next] = string[0];
            length[next] = static_cast<uint16_t>(length[previous] + 1);
            ++next;
            // With code size 2, storing entry 7 makes next 8, so the following code is read with 4
            // bits. At 12 bits the width stays put.
            if (next == 1 << width && width < 12)
                ++width;
        }
        previous = code;
    }
    return error = "the code stream has no end code", false;
}

} // namespace

// Appends to the vectors in image, so it expects a fresh one. On success offset is just past the
// sub-block terminator, even if the end code came earlier in the data.
bool decodeImageData(const std::vector<uint8_t> &file, size_t &offset, DecodedImage &image,
                     std::string &error)
{
    Reader in{file, offset};
    if (!in.take(1))
        return error = "no code size byte", false;
    image.codeSize = in.u8();
    if (image.codeSize < 2 || image.codeSize > 8)
        return error = "code size " + std::to_string(image.codeSize), false;
    std::vector<std::vector<uint8_t>> blocks;
    if (!readSubBlocks(in, blocks, error))
        return false;
    for (const auto &block : blocks) {
        image.subBlockSizes.push_back(static_cast<int>(block.size()));
        image.data.insert(image.data.end(), block.begin(), block.end());
    }
    return decodeCodes(image, error);
}

bool decodeGif(const std::vector<uint8_t> &file, DecodedGif &gif, std::string &error)
{
    size_t pos = 0;
    Reader in{file, pos};
    if (!in.take(13))
        return error = "no header", false;
    gif.signature.assign(file.begin(), file.begin() + 6);
    pos = 6;
    gif.screenWidth = in.u16();
    gif.screenHeight = in.u16();
    gif.packed = static_cast<uint8_t>(in.u8());
    gif.background = in.u8();
    // This byte is not kept, but it must be consumed for the colour table to start at byte 13.
    in.u8();
    if (!readColorTable(in, gif.packed, gif.colors, "global", error))
        return false;
    while (in.take(1)) {
        const int introducer = in.u8();
        if (introducer == 0x3B) {
            gif.trailer = true;
            if (pos != file.size())
                return error = "bytes after the trailer", false;
            return true;
        }
        if (introducer == 0x21) {
            if (!in.take(1))
                return error = "extension without a label", false;
            DecodedExtension extension;
            extension.label = in.u8();
            if (!readSubBlocks(in, extension.subBlocks, error))
                return false;
            gif.extensions.push_back(extension);
            continue;
        }
        if (introducer != 0x2C)
            return error = "unknown block " + std::to_string(introducer), false;
        if (!in.take(9))
            return error = "image descriptor runs past the end", false;
        DecodedImage image;
        image.left = in.u16();
        image.top = in.u16();
        image.width = in.u16();
        image.height = in.u16();
        image.packed = static_cast<uint8_t>(in.u8());
        if (!readColorTable(in, image.packed, image.colors, "local", error))
            return false;
        // in refers to this same pos, so the loop resumes right after the image data.
        if (!decodeImageData(file, pos, image, error))
            return false;
        gif.images.push_back(std::move(image));
    }
    return error = "no trailer", false;
}
