/*
 * gifwriter.h - a small GIF87a writer with a handle-based interface.
 *
 * A GIF file is a signature ("GIF87a"), a logical screen descriptor with an
 * optional global colour table, then any number of blocks: image descriptors
 * (each with an optional local colour table and its LZW-compressed image
 * data in sub-blocks of at most 255 bytes), extension blocks (comments among
 * them), and finally the trailer byte 0x3B.
 *
 * Calling order for one file:
 *
 *     GifHandle *h = gifCreate("out.gif", 0);      (or gifOpenFd(fd))
 *     gifScreenDescriptor(h, w, hgt, 8, 0, 8, palette);
 *     gifImageDescriptor(h, 0, 0, w, hgt, 0, 8, NULL);
 *     gifWritePixels(h, row, w);                   (until the image is full)
 *     gifClose(h);
 *
 * Every operation that can fail returns 1 (or a handle) on success and 0 (or
 * NULL) on failure, leaving the reason in the process-wide word gifError.
 * gifError is a last-error word, not the status of the last call: test the
 * result first, and read the word (gifGetError) only after a failure. A
 * successful call leaves it as it was, except gifCreate and gifOpenFd, which
 * store GIF_OK when they return a handle. The writer prints nothing itself;
 * gifPrintError prints the German message of the current code to stderr.
 *
 * gifCreate(path, exclusive)
 *     Creates path (truncating an existing file, or failing when it exists
 *     and exclusive is non-zero) and opens a handle on it as gifOpenFd does.
 *     A new file is readable and writable by everyone, less the umask. A
 *     descriptor above 32767 does not fit the handle and is refused before
 *     anything changes on disk: an existing file keeps its bytes, and a file
 *     that the call itself created is removed again.
 *     Codes: GIF_ERR_OPEN, and those of gifOpenFd.
 *
 * gifOpenFd(fd)
 *     Takes over a descriptor open for writing, attaches a buffered stream
 *     to it and writes the signature. The handle owns the descriptor from
 *     then on. When the stream cannot be attached (a descriptor open only
 *     for reading, say) the descriptor stays the caller's, open.
 *     Codes: GIF_ERR_OPEN (no stream), GIF_ERR_NO_MEMORY,
 *     GIF_ERR_WRITE (signature).
 *
 * gifSetVersion(version)
 *     Replaces the "87a" of the signature of every file created afterwards
 *     with the first three characters of version. No result, no code.
 *
 * gifScreenDescriptor(h, width, height, colorRes, background, bits, palette)
 *     Writes the logical screen descriptor and, when palette is not NULL,
 *     the global colour table of 1 << bits entries. Once per file.
 *     width and height 0 to 32767, colorRes and bits 1 to 8.
 *     Codes: GIF_ERR_SD_SET, GIF_ERR_NOT_WRITABLE, GIF_ERR_WRITE (argument
 *     out of range, or a colour entry not written), GIF_ERR_NO_MEMORY.
 *
 * gifImageDescriptor(h, left, top, width, height, interlace, bits, palette)
 *     Writes an image descriptor, the local colour table when palette is not
 *     NULL, and the LZW code size byte; the image then expects width * height
 *     pixels. width and height 1 to 32767, bits 1 to 8. The interlace flag
 *     only marks the image; rows are encoded in the order given.
 *     Codes, in the order tested: GIF_ERR_ID_ACTIVE (the previous image has
 *     not received exactly its pixels), GIF_ERR_NOT_WRITABLE, GIF_ERR_WRITE
 *     (argument out of range), GIF_ERR_NO_COLORTABLE (no palette given, and
 *     neither a global table nor a local one from an earlier image),
 *     GIF_ERR_NO_MEMORY, GIF_ERR_WRITE (a local colour entry not written).
 *     All but the last are reported before anything is stored or written.
 *
 * gifWritePixels(h, pixels, count) / gifWritePixel(h, pixel)
 *     Compress pixels of the current image; count 0 means the image width.
 *     gifWritePixels masks the caller's buffer in place to the code size.
 *     The write that delivers the image's last pixel also ends its data.
 *     Codes: GIF_ERR_NOT_WRITABLE, GIF_ERR_TOO_MANY_PIXELS (more pixels than
 *     the image expects, no image started, a negative count or no buffer),
 *     GIF_ERR_DISK_FULL (image data not written).
 *
 * gifWriteComment(h, text) / gifWriteExtension(h, label, length, data)
 *     Write a comment (1 to 255 characters) or an extension block with label
 *     0 to 255 and 1 to 255 bytes of data.
 *     Codes: GIF_ERR_NOT_WRITABLE, GIF_ERR_WRITE (argument out of range).
 *
 * gifWriteDataBlock(h, unused, block)
 *     Writes a caller-built data sub-block (a count byte n and n bytes), or,
 *     with block NULL, a block terminator that also ends the current image.
 *     Codes: GIF_ERR_NOT_WRITABLE, GIF_ERR_WRITE.
 *
 * gifClose(h)
 *     Writes the trailer, releases everything the handle holds and closes
 *     the file, an unfinished image's too. The handle is gone afterwards,
 *     whatever the result. NULL gives 0 and leaves gifError alone.
 *     Codes: GIF_ERR_NOT_WRITABLE (nothing released), GIF_ERR_CLOSE (the
 *     file could not be closed, or lost bytes earlier),
 *     GIF_ERR_IMAGE_INCOMPLETE (the last image did not receive exactly its
 *     pixels: it still expects some, so its data lack their end, or a write
 *     of too many was refused on it). When both of the last two apply,
 *     GIF_ERR_CLOSE is reported. Either replaces the code that a failed
 *     pixel write left: read or print that one before closing.
 *
 * gifGetError() returns gifError and resets it to GIF_OK.
 * gifPrintError() prints "\nGIF-Fehler: <message>.\n" to stderr, in UTF-8
 *     when the character set of the current locale (nl_langinfo(CODESET))
 *     is UTF-8, else in the code page 437 bytes that the messages are kept
 *     in (o umlaut 0x94, sharp s 0xE1). The writer never sets the locale: a
 *     program that wants its user's calls setlocale(LC_ALL, "") first.
 * gifErrorMessage(code) returns the message of code as UTF-8 text, in any
 *     locale, for programs that show it themselves ("Konnte Datei nicht
 *     \xC3\xB6ffnen" for GIF_ERR_OPEN), or NULL for a code without one
 *     (GIF_OK, negative or unknown codes). The text stays valid for the
 *     life of the process. gifError is left as it is.
 *
 * Single-threaded: gifError and the signature are shared by all handles.
 */
#ifndef GIFWRITER_H
#define GIFWRITER_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes; gifPrintError and gifErrorMessage give their messages. */
enum {
    GIF_OK = 0,
    GIF_ERR_OPEN = 1,
    GIF_ERR_WRITE = 2,
    GIF_ERR_SD_SET = 3,
    GIF_ERR_ID_ACTIVE = 4,
    GIF_ERR_NO_COLORTABLE = 5,
    GIF_ERR_TOO_MANY_PIXELS = 6,
    GIF_ERR_NO_MEMORY = 7,
    GIF_ERR_DISK_FULL = 8,
    GIF_ERR_CLOSE = 9,
    GIF_ERR_NOT_WRITABLE = 10,
    GIF_ERR_IMAGE_INCOMPLETE = 11
};

/* Bits of GifState.flags; none is ever cleared. */
enum {
    GIF_F_OPEN = 1, /* the state is set up and the stream attached */
    GIF_F_SD = 2,   /* the logical screen descriptor has been written */
    GIF_F_ID = 4    /* an image descriptor has started image data */
};

/* One colour-table entry; the spare byte is never read. */
typedef struct GifColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t spare;
} GifColor;

typedef struct LzwTable LzwTable;

/* The writer's working state for one file, reached through its handle. */
typedef struct GifState {
    int16_t flags;
    int16_t fd;
    int16_t rootBits;  /* LZW minimum code size of the current image, 2..8 */
    int16_t clearCode;
    int16_t endCode;
    int16_t nextCode;  /* next code to assign, at most 4095 */
    int16_t codeBits;  /* width of the next code, at most 12 */
    int16_t codeLimit; /* 1 << codeBits */
    int16_t prefix;    /* code of the pending string between writes */
    int16_t bitCount;  /* bits waiting in bitBuffer */
    uint32_t bitBuffer;
    int32_t pixelsLeft; /* pixels the current image still expects */
    FILE *stream;
    uint8_t block[256]; /* sub-block under construction: count, then data */
    LzwTable *table;
    char *streamBuffer; /* the stream's buffer, released after its close */
} GifState;

/* The caller's record of one output file. */
typedef struct GifHandle {
    int16_t screenWidth;
    int16_t screenHeight;
    int16_t colorRes;
    int16_t screenBits;
    int16_t background;
    int16_t left;
    int16_t top;
    int16_t width;
    int16_t height;
    int16_t interlace;
    int16_t imageBits;
    GifColor *globalColors; /* the writer's copy, or NULL */
    GifColor *localColors;  /* copy of the most recent local table, or NULL */
    GifState *state;
} GifHandle;

/* The last error code, shared by all handles. */
extern int16_t gifError;
/* (1 << k) - 1 for k = 0 to 8. */
extern const uint8_t pixelMask[9];
/* "GIF87a" and a zero byte; the version part is set by gifSetVersion. */
extern char gifSignature[7];

GifHandle *gifCreate(const char *path, int16_t exclusive);
GifHandle *gifOpenFd(int16_t fd);
void gifSetVersion(const char *version);
int16_t gifScreenDescriptor(GifHandle *handle, int16_t width, int16_t height,
                            int16_t colorRes, int16_t background, int16_t bits,
                            const GifColor *palette);
int16_t gifImageDescriptor(GifHandle *handle, int16_t left, int16_t top,
                           int16_t width, int16_t height, int16_t interlace,
                           int16_t bits, const GifColor *palette);
int16_t gifWriteComment(GifHandle *handle, const char *text);
int16_t gifWriteExtension(GifHandle *handle, int16_t label, int16_t length,
                          const void *data);
int16_t gifWriteDataBlock(GifHandle *handle, int16_t unused,
                          const uint8_t *block);
int16_t gifClose(GifHandle *handle);

int16_t gifWritePixels(GifHandle *handle, uint8_t *pixels, int16_t count);
int16_t gifWritePixel(GifHandle *handle, int16_t pixel);

int16_t gifGetError(void);
void gifPrintError(void);
const char *gifErrorMessage(int16_t code);

#ifdef __cplusplus
}
#endif

#endif
