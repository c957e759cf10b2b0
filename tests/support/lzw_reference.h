// A plain LZW encoder for GIF image data, written for clarity rather than
// speed: the tests hold the writer's encoder against it. Its string table is
// a std::map, so nothing in it can share a fault with the writer's tables.
#ifndef TEST_LZW_REFERENCE_H
#define TEST_LZW_REFERENCE_H

#include <cstdint>
#include <vector>

// The image data of pixels (each below 1 << rootBits, rootBits 2 to 8, at
// least one pixel): code size byte, sub-blocks, terminator.
std::vector<uint8_t> lzwReferenceImageData(int rootBits, const std::vector<uint8_t> &pixels);

#endif
