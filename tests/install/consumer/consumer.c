/*
 * consumer.c - a program outside the project that knows the writer only by
 * its installed header and library. It writes an 8 x 4 image whose pixel at
 * column x, row y is (x + y) % 4, with a four-entry global table, in one
 * write of the whole frame. It also reads the error word the library
 * exports, after a call that must fail, to show that the word a program
 * sees is the one the library sets. It prints the version of the header it
 * was compiled with and the one the library it runs with returns.
 *
 * usage: consumer OUTPUT.gif
 */
#include <stdint.h>
#include <stdio.h>

#include <gifwriter.h>

enum { WIDTH = 8, HEIGHT = 4, BITS = 2 };

static const GifColor colors[1 << BITS] = {
    {0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};

static int writeImage(const char *path)
{
    GifHandle *h = gifCreate(path, 0);
    if (!h) {
        gifPrintError();
        return 0;
    }
    int ok = gifScreenDescriptor(h, WIDTH, HEIGHT, 8, 0, BITS, colors);
    if (ok && (gifScreenDescriptor(h, WIDTH, HEIGHT, 8, 0, BITS, colors) ||
               gifError != GIF_ERR_SD_SET)) {
        fprintf(stderr, "a second screen descriptor left gifError %d\n", gifError);
        gifClose(h);
        return 0;
    }
    gifError = GIF_OK;
    ok = ok && gifImageDescriptor(h, 0, 0, WIDTH, HEIGHT, 0, BITS, NULL);
    uint8_t frame[WIDTH * HEIGHT];
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            frame[y * WIDTH + x] = (uint8_t)((x + y) % 4);
    ok = ok && gifWritePixels(h, frame, WIDTH * HEIGHT);
    /* gifClose runs after a failure too, to release the handle. The image
     * is unfinished then, and the close reports that with a code of its
     * own, so the reason of the failed call is printed first. */
    if (!ok) {
        gifPrintError();
        gifClose(h);
        return 0;
    }
    if (!gifClose(h)) {
        gifPrintError();
        return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
        return 2;
    }
    int32_t library = gifVersion();
    printf("gifwriter %d.%d.%d, library %d.%d.%d\n", GIFWRITER_VERSION_MAJOR,
           GIFWRITER_VERSION_MINOR, GIFWRITER_VERSION_PATCH, (int)(library / 10000),
           (int)(library / 100 % 100), (int)(library % 100));
    return writeImage(argv[1]) ? 0 : 1;
}
