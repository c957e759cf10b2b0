// A small GIF decoder for the tests: block structure, LZW codes and pixels.
// It is strict on purpose, so that a malformed stream fails loudly.
#ifndef TEST_GIF_DECODE_H
#define TEST_GIF_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

struct DecodedCode {
    uint16_t code;
    uint8_t width;
};

struct DecodedImage {
    int left = 0, top = 0, width = 0, height = 0;
    uint8_t packed = 0;            // the descriptor's packed byte
    std::vector<uint8_t> colors;   // local table, 3 bytes per entry
    int codeSize = 0;
    std::vector<int> subBlockSizes;
    std::vector<uint8_t> data;     // the code stream, sub-blocks joined
    std::vector<DecodedCode> codes;
    std::vector<uint8_t> pixels;   // in stream order, not de-interlaced
    bool ended = false;            // the end code was seen
};

struct DecodedExtension {
    int label = 0;
    std::vector<std::vector<uint8_t>> subBlocks;
};

struct DecodedGif {
    std::string signature;
    int screenWidth = 0, screenHeight = 0;
    uint8_t packed = 0;
    int background = 0;
    std::vector<uint8_t> colors; // global table, 3 bytes per entry
    std::vector<DecodedImage> images;
    std::vector<DecodedExtension> extensions;
    bool trailer = false;
};

// Decodes a whole file; false with a reason when it is not a valid GIF.
bool decodeGif(const std::vector<uint8_t> &file, DecodedGif &gif, std::string &error);

// Decodes the image data (code size byte, sub-blocks, terminator) that
// starts at file[offset]; false with a reason when it is malformed.
bool decodeImageData(const std::vector<uint8_t> &file, size_t &offset, DecodedImage &image,
                     std::string &error);

#endif
