/*
 * animation.c - writes a two-frame GIF89a animation through gifwriter.h.
 *
 * The first frame fills the 32 x 16 screen from the global colour table; the
 * second covers only the right half and brings a colour table of its own.
 * A comment and, ahead of each frame, a graphics control extension with the
 * frame's delay show the extension calls.
 *
 * usage: animation OUTPUT.gif
 */
#include <stdint.h>
#include <stdio.h>

#include "gifwriter.h"

enum {
    SCREEN_WIDTH = 32,
    SCREEN_HEIGHT = 16,
    SCREEN_BITS = 2,
    PATCH_LEFT = 16,
    PATCH_SIZE = 16,
    PATCH_BITS = 1
};

enum { BLACK, WHITE, RED, BLUE };

static const GifColor screenColors[1 << SCREEN_BITS] = {
    {0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}};

/* Yellow is in no other table, so a decoder that shows it in the second
 * frame has read the local table. */
static const GifColor patchColors[1 << PATCH_BITS] = {{0, 96, 0, 0},
                                                      {255, 255, 0, 0}};

static int inSquare(int x, int y, int left, int top, int size)
{
    return x >= left && x < left + size && y >= top && y < top + size;
}

/* A graphics control extension carries exactly one data sub-block of four
 * bytes, which is the layout gifWriteExtension writes: introducer, label,
 * one sub-block, terminator. The looping NETSCAPE2.0 application extension
 * is left out on purpose: it needs two sub-blocks in one block (identifier,
 * then loop count), gifWriteExtension terminates the block after its first,
 * and a sub-block added with gifWriteDataBlock would then stand outside any
 * block, where decoders expect the next block's introducer. */
static int writeFrameControl(GifHandle *h, uint16_t delayCentiseconds)
{
    const uint8_t control[4] = {
        1 << 2, /* disposal 1: the frame stays for the next one to draw on */
        (uint8_t)(delayCentiseconds & 0xFF),
        (uint8_t)(delayCentiseconds >> 8),
        0 /* transparent index; unused, the transparency flag is clear */
    };
    return gifWriteExtension(h, 0xF9, sizeof control, control);
}

/* A blue frame line around a red square, one row per gifWritePixels call. */
static int writeFirstFrame(GifHandle *h)
{
    uint8_t row[SCREEN_WIDTH];
    if (!gifImageDescriptor(h, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 0,
                            SCREEN_BITS, NULL))
        return 0;
    for (int y = 0; y < SCREEN_HEIGHT; y++) {
        for (int x = 0; x < SCREEN_WIDTH; x++) {
            int edge = x == 0 || y == 0 || x == SCREEN_WIDTH - 1 ||
                       y == SCREEN_HEIGHT - 1;
            row[x] = edge ? BLUE : inSquare(x, y, 4, 4, 8) ? RED : BLACK;
        }
        /* A count of 0 stands for the image width. */
        if (!gifWritePixels(h, row, 0))
            return 0;
    }
    return 1;
}

/* A yellow square on green over the right half, pixel by pixel. */
static int writeSecondFrame(GifHandle *h)
{
    if (!gifImageDescriptor(h, PATCH_LEFT, 0, PATCH_SIZE, PATCH_SIZE, 0,
                            PATCH_BITS, patchColors))
        return 0;
    for (int y = 0; y < PATCH_SIZE; y++)
        for (int x = 0; x < PATCH_SIZE; x++)
            if (!gifWritePixel(h, inSquare(x, y, 4, 4, 8)))
                return 0;
    return 1;
}

/* The writer prints nothing itself; say which step failed, then its reason.
 * Closing afterwards releases the handle (gifClose ignores NULL); the file
 * is incomplete anyway. */
static int fail(GifHandle *h, const char *step)
{
    fprintf(stderr, "animation: %s failed", step);
    gifPrintError();
    gifClose(h);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
        return 2;
    }

    /* Extensions other than comments are a GIF89a feature; the version
     * only affects files created after this call. */
    gifSetVersion("89a");
    GifHandle *h = gifCreate(argv[1], 0);
    if (!h)
        return fail(NULL, "gifCreate");
    if (!gifScreenDescriptor(h, SCREEN_WIDTH, SCREEN_HEIGHT, 8, BLACK,
                             SCREEN_BITS, screenColors))
        return fail(h, "gifScreenDescriptor");
    if (!gifWriteComment(h, "gifwriter example: two frames"))
        return fail(h, "gifWriteComment");
    if (!writeFrameControl(h, 50))
        return fail(h, "first frame control");
    if (!writeFirstFrame(h))
        return fail(h, "first frame");
    if (!writeFrameControl(h, 100))
        return fail(h, "second frame control");
    if (!writeSecondFrame(h))
        return fail(h, "second frame");
    /* The handle is gone after gifClose whatever its result, so the
     * report must not close it again. */
    if (!gifClose(h))
        return fail(NULL, "gifClose");
    return 0;
}
