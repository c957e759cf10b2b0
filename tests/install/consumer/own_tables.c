/*
 * own_tables.c - a program that defines a pixelMask of its own, all zeros,
 * and links the shared library. Its definition takes the exported name for
 * the whole process, so a library that read the exported table would zero
 * every pixel while reporting success. It writes the consumer's picture
 * (8 x 4 pixels of (x + y) % 4) from a frame in read-only memory whose
 * pixels carry bits above the code size, which the writer must mask as it
 * reads without writing to the frame.
 *
 * The signature is the one process-wide buffer that the library exports:
 * what gifSetVersion sets there is what the program reads and what the
 * file begins with.
 *
 * usage: own_tables OUTPUT.gif
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <gifwriter.h>

const uint8_t pixelMask[9] = {0};

enum { WIDTH = 8, HEIGHT = 4, BITS = 2 };

static const GifColor colors[1 << BITS] = {
    {0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};

/* (x + y) % 4, with other bits above the low two. */
static const uint8_t frame[WIDTH * HEIGHT] = {
    0x00, 0x05, 0xFA, 0x0F, 0x10, 0x25, 0x46, 0x87,
    0x81, 0x42, 0x23, 0x1C, 0x0D, 0x06, 0xFF, 0xFC,
    0x02, 0xF3, 0x04, 0x05, 0xAA, 0x57, 0x64, 0xE9,
    0x07, 0xF8, 0x15, 0x66, 0xFF, 0x00, 0x11, 0x22};

static int fail(const char *what)
{
    fprintf(stderr, "own_tables: %s\n", what);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
        return 2;
    }
    gifSetVersion("89a");
    if (strcmp(gifSignature, "GIF89a") != 0)
        return fail("gifSetVersion did not set the exported signature");
    GifHandle *h = gifCreate(argv[1], 0);
    if (!h || !gifScreenDescriptor(h, WIDTH, HEIGHT, 8, 0, BITS, colors) ||
        !gifImageDescriptor(h, 0, 0, WIDTH, HEIGHT, 0, BITS, NULL) ||
        !gifWriteConstPixels(h, frame, WIDTH * HEIGHT) || !gifClose(h)) {
        gifPrintError();
        return 1;
    }
    char head[7] = {0};
    FILE *file = fopen(argv[1], "rb");
    if (!file || fread(head, 1, 6, file) != 6)
        return fail("cannot read the file back");
    fclose(file);
    if (strcmp(head, gifSignature) != 0)
        return fail("the file does not begin with the exported signature");
    return 0;
}
