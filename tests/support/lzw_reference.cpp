/*
 * Encodes pixels as GIF image data with a greedy LZW search: the current string grows while the
 * map knows it, and its code is written once the next pixel breaks the match. CodeWriter packs the
 * codes into bytes, which are finally cut into length-prefixed sub-blocks.
 */
#include "lzw_reference.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

struct CodeWriter {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int held = 0;
    int width = 0;

    void put(int code)
    {
        // Fewer than 8 bits are held between calls, so a 12-bit code always fits in the 32-bit
        // buffer. The code itself must fit in width bits.
        bits |= static_cast<uint32_t>(code) << held;
        held += width;
        for (; held >= 8; held -= 8, bits >>= 8)
            bytes.push_back(static_cast<uint8_t>(bits));
    }
    void flush()
    {
        if (held > 0)
            bytes.push_back(static_cast<uint8_t>(bits));
        bits = 0, held = 0;
    }
};

} // namespace

std::vector<uint8_t> lzwReferenceImageData(int rootBits, const std::vector<uint8_t> &pixels)
{
    const int clear = 1 << rootBits, end = clear + 1;
    std::map<std::pair<int, int>, int> strings;
    int next = end + 1;
    CodeWriter out;
    out.width = rootBits + 1;
    // A decoder widens when its next free code reaches 2^width, one code
    // after the encoder has assigned it; so the encoder widens once the code
    // it will assign next no longer fits.
    const auto put = [&](int code) {
        out.put(code);
        // With rootBits 2, next reaches 8 after the third pixel of 0 1 2 3 breaks a match; code 2
        // still goes out in 3 bits and the code after it in 4.
        if (next >= (1 << out.width) && out.width < 12)
            ++out.width;
    };

    put(clear);
    // at() throws on an empty pixel vector.
    int current = pixels.at(0);
    for (size_t i = 1; i < pixels.size(); ++i) {
        const int pixel = pixels[i];
        const auto found = strings.find({current, pixel});
        if (found != strings.end()) {
            current = found->second;
            continue;
        }
        put(current);
        if (next < 4095) {
            strings[{current, pixel}] = next++;
        } else {
            // The clear code has to go out before the width is reset, since a decoder still reads
            // it at the old width. The highest code ever assigned is 4094.
            put(clear);
            strings.clear();
            next = end + 1;
            out.width = rootBits + 1;
        }
        current = pixel;
    }
    put(current);
    put(end);
    out.flush();

    std::vector<uint8_t> data{static_cast<uint8_t>(rootBits)};
    // 600 bytes become blocks of 255, 255 and 90.
    for (size_t at = 0; at < out.bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, out.bytes.size() - at);
        data.push_back(static_cast<uint8_t>(n));
        data.insert(data.end(), out.bytes.begin() + static_cast<long>(at),
                    out.bytes.begin() + static_cast<long>(at + n));
    }
    data.push_back(0);
    return data;
}
