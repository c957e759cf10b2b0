/*
 * animation.c - writes a looping two-frame GIF89a animation with a
 * transparent colour through gifwriter.h.
 *
 * The first frame fills the 32 x 16 screen from the global colour table: a
 * blue frame line and a red square on a transparent ground, so that the page
 * behind the image shows around them. The second covers only the right half,
 * brings a colour table of its own and draws a yellow square; the rest of it
 * is transparent, so the first frame's line and ground show through it. The
 * pair plays half a second and one second, over and over without end. A
 * comment shows the plain extension call.
 *
 * usage: animation OUTPUT.gif
 */
#include <locale.h>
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

/* Index 0 of both tables is the transparent one: its colour is never shown. */
enum { CLEAR, WHITE, RED, BLUE };
enum { PATCH_CLEAR, PATCH_YELLOW };

enum { FIRST_DELAY = 50, SECOND_DELAY = 100 }; /* hundredths of a second */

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

/* A blue frame line around a red square, one row per gifWritePixels call.
 * The frame is kept when the next is drawn, which is what lets it show
 * through the second frame's transparent pixels. */
static int writeFirstFrame(GifHandle *h)
{
    uint8_t row[SCREEN_WIDTH];
    if (!gifWriteGraphicsControl(h, FIRST_DELAY, GIF_DISPOSE_KEEP, CLEAR))
        return 0;
    if (!gifImageDescriptor(h, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 0,
                            SCREEN_BITS, NULL))
        return 0;
    for (int y = 0; y < SCREEN_HEIGHT; y++) {
        for (int x = 0; x < SCREEN_WIDTH; x++) {
            int edge = x == 0 || y == 0 || x == SCREEN_WIDTH - 1 ||
                       y == SCREEN_HEIGHT - 1;
            row[x] = edge ? BLUE : inSquare(x, y, 4, 4, 8) ? RED : CLEAR;
        }
        /* A count of 0 stands for the image width. */
        if (!gifWritePixels(h, row, 0))
            return 0;
    }
    return 1;
}

/* A yellow square over the right half, the whole frame in one call. Its
 * area is cleared once it has been shown: the first frame is transparent
 * around its square, so on the next round the yellow square would
 * otherwise still show through it. */
static int writeSecondFrame(GifHandle *h)
{
    uint8_t patch[PATCH_SIZE * PATCH_SIZE];
    if (!gifWriteGraphicsControl(h, SECOND_DELAY, GIF_DISPOSE_BACKGROUND,
                                 PATCH_CLEAR))
        return 0;
    if (!gifImageDescriptor(h, PATCH_LEFT, 0, PATCH_SIZE, PATCH_SIZE, 0,
                            PATCH_BITS, patchColors))
        return 0;
    for (int y = 0; y < PATCH_SIZE; y++)
        for (int x = 0; x < PATCH_SIZE; x++)
            patch[y * PATCH_SIZE + x] =
                inSquare(x, y, 4, 4, 8) ? PATCH_YELLOW : PATCH_CLEAR;
    return gifWritePixels(h, patch, sizeof patch);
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
    /* gifPrintError prints the writer's German messages in the character
     * set of the locale, which a program gets from its user only thus. */
    setlocale(LC_ALL, "");

    /* Extensions other than comments are a GIF89a feature; the version
     * only affects files created after this call. */
    gifSetVersion("89a");
    GifHandle *h = gifCreate(argv[1], 0);
    if (!h)
        return fail(NULL, "gifCreate");
    if (!gifScreenDescriptor(h, SCREEN_WIDTH, SCREEN_HEIGHT, 8, CLEAR,
                             SCREEN_BITS, screenColors))
        return fail(h, "gifScreenDescriptor");
    /* Decoders look for the loop count before the first frame. */
    if (!gifWriteLoop(h, 0))
        return fail(h, "gifWriteLoop");
    if (!gifWriteComment(h, "gifwriter example: two frames, looping"))
        return fail(h, "gifWriteComment");
    if (!writeFirstFrame(h))
        return fail(h, "first frame");
    if (!writeSecondFrame(h))
        return fail(h, "second frame");
    /* The handle is gone after gifClose whatever its result, so the
     * report must not close it again. */
    if (!gifClose(h))
        return fail(NULL, "gifClose");
    return 0;
}
