/*
 * memory_sink.c - writes a GIF into a growing memory buffer through
 * gifOpenSink, as a program that serves or embeds images would, and only
 * then saves the buffer.
 *
 * The image is a 256 x 64 grey ramp, dark on the left and light on the
 * right, with a black band across its middle, written a whole frame at a
 * time from a buffer the writer may only read: gifWriteConstPixels never
 * writes to it, where gifWritePixels would mask it in place. The program
 * prints the number of bytes the buffer holds.
 *
 * usage: memory_sink OUTPUT.gif
 */
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gifwriter.h"

enum { WIDTH = 256, HEIGHT = 64, BITS = 8, BAND_TOP = 28, BAND_BOTTOM = 36 };

typedef struct Buffer {
    uint8_t *bytes;
    size_t size;
    size_t capacity;
} Buffer;

/* The writer's output function: takes all of the data or nothing. Returning
 * 0 makes the writer report a failed write, as it would for a full disk. */
static int appendToBuffer(void *context, const void *data, size_t size)
{
    Buffer *buffer = context;
    if (size > buffer->capacity - buffer->size) {
        size_t capacity = buffer->capacity ? buffer->capacity : 4096;
        while (size > capacity - buffer->size)
            capacity *= 2;
        uint8_t *grown = realloc(buffer->bytes, capacity);
        if (!grown)
            return 0;
        buffer->bytes = grown;
        buffer->capacity = capacity;
    }
    memcpy(buffer->bytes + buffer->size, data, size);
    buffer->size += size;
    return 1;
}

/* The frame, drawn once; the caller gets it to read only. */
static const uint8_t *drawRamp(void)
{
    static uint8_t pixels[WIDTH * HEIGHT];
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            pixels[y * WIDTH + x] =
                y >= BAND_TOP && y < BAND_BOTTOM ? 0 : (uint8_t)x;
    return pixels;
}

static int writeRamp(GifHandle *h, const uint8_t *frame)
{
    static GifColor greys[1 << BITS];
    for (int i = 0; i < 1 << BITS; i++)
        greys[i] = (GifColor){(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
    return gifScreenDescriptor(h, WIDTH, HEIGHT, BITS, 0, BITS, greys) &&
           gifImageDescriptor(h, 0, 0, WIDTH, HEIGHT, 0, BITS, NULL) &&
           gifWriteConstPixels(h, frame, WIDTH * HEIGHT);
}

static int save(const Buffer *buffer, const char *path)
{
    FILE *file = fopen(path, "wb");
    if (!file)
        return 0;
    size_t written = fwrite(buffer->bytes, 1, buffer->size, file);
    return (fclose(file) == 0) & (written == buffer->size);
}

/* The writer prints nothing itself; say which step failed, then its reason.
 * Closing afterwards releases the handle (gifClose ignores NULL). */
static int fail(GifHandle *h, Buffer *buffer, const char *step)
{
    fprintf(stderr, "memory_sink: %s failed", step);
    gifPrintError();
    gifClose(h);
    free(buffer->bytes);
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

    Buffer buffer = {NULL, 0, 0};
    GifHandle *h = gifOpenSink(appendToBuffer, &buffer);
    if (!h)
        return fail(NULL, &buffer, "gifOpenSink");
    if (!writeRamp(h, drawRamp()))
        return fail(h, &buffer, "the image");
    /* Only a successful close says the buffer holds the whole file: the
     * writer hands its last bytes over then. The handle is gone after
     * gifClose whatever its result. */
    if (!gifClose(h))
        return fail(NULL, &buffer, "gifClose");
    printf("memory_sink: %zu bytes\n", buffer.size);
    int saved = save(&buffer, argv[1]);
    if (!saved)
        perror(argv[1]);
    free(buffer.bytes);
    return saved ? 0 : 1;
}
