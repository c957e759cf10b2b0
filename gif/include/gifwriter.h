/*
 * gifwriter.h - a small GIF writer with a handle-based interface.
 *
 * A GIF file is a signature ("GIF87a", or "GIF89a" for files with
 * extensions), a logical screen descriptor with an optional global colour
 * table, then any number of blocks: image descriptors (each with an optional
 * local colour table and its LZW-compressed image data in sub-blocks of at
 * most 255 bytes), extension blocks (comments, graphics control and looping
 * among them), and finally the trailer byte 0x3B.
 *
 * Calling order for one file:
 *
 *     GifHandle *h = gifCreate("out.gif", 0);      (or gifOpenFd, gifOpenSink)
 *     gifScreenDescriptor(h, w, hgt, 8, 0, 8, palette);
 *     gifImageDescriptor(h, 0, 0, w, hgt, 0, 8, NULL);
 *     gifWritePixels(h, frame, w * hgt);           (or a row at a time)
 *     gifClose(h);
 *
 * The screen descriptor comes first: an extension, comment, loop or graphics
 * control block, or an image descriptor, before it is refused, since
 * decoders read the seven bytes after the signature as the screen, whatever
 * they are.
 *
 * A looping animation: gifSetVersion("89a") before the handle is opened,
 * gifWriteLoop(h, 0) after the screen descriptor, then for each frame
 * gifWriteGraphicsControl(h, delay, disposal, transparent) and the frame's
 * image descriptor and pixels.
 *
 * Every operation that can fail returns 1 (or a handle) on success and 0 (or
 * NULL) on failure, leaving the reason in gifError. gifError is one word per
 * thread, as errno is: each thread sees the codes of its own calls only, on
 * whichever handles. It is a last-error word, not the status of the last
 * call: test the result first, and read the word (gifGetError) only after a
 * failure. A successful call leaves it as it was, except gifCreate,
 * gifOpenFd and gifOpenSink, which store GIF_OK when they return a handle.
 * The writer prints nothing itself; gifPrintError prints the German message
 * of the current code to stderr. After a failure errno holds the system's
 * reason for the codes whose list below says so, and for no other: read it
 * right after the failed call, before anything else can change it.
 *
 * Threads: a handle is used by one thread at a time; different handles may
 * be used by different threads at once. The signature (gifSetVersion,
 * gifSignature) is one setting for the whole process: make it before other
 * threads open handles.
 *
 * gifCreate(path, exclusive)
 *     Creates path (truncating an existing file, or failing when it exists
 *     and exclusive is non-zero) and opens a handle on it as gifOpenFd does.
 *     A new file is readable and writable by everyone, less the umask. A
 *     descriptor above 32767 does not fit the handle and is refused before
 *     anything changes on disk: an existing file keeps its bytes, and a file
 *     that the call itself created is removed again.
 *     Codes: GIF_ERR_OPEN (the open or the cut failed, path is NULL, or the
 *     descriptor is above 32767), and those of gifOpenFd.
 *
 * gifOpenFd(fd)
 *     Takes over a descriptor open for writing, attaches a buffered stream
 *     to it and writes the signature. The handle owns the descriptor from
 *     then on. When the stream cannot be attached (a descriptor open only
 *     for reading, say) the descriptor stays the caller's, open.
 *     Codes: GIF_ERR_OPEN (no stream), GIF_ERR_NO_MEMORY,
 *     GIF_ERR_WRITE (signature).
 *
 * gifOpenSink(write, context)
 *     Opens a handle whose bytes go to the caller's function instead of a
 *     file: write(context, data, size) must take all size bytes and return
 *     a value above 0, or return 0 or less (-1, say) when it cannot. Bytes
 *     pass through the same 16 KiB buffer as a file's, so write is called
 *     with up to that much at a time, from within the writer's calls,
 *     gifClose's last. A write that returns 0 or less is a failed write,
 *     whose bytes are lost, reported as for a file: by the call that
 *     saw it where that call reports failed writes, and by gifClose
 *     (GIF_ERR_CLOSE) in any case; the writer may call write again
 *     afterwards. The handle's state has fd -1.
 *     Codes: GIF_ERR_OPEN (write is NULL, or no stream), GIF_ERR_NO_MEMORY,
 *     GIF_ERR_WRITE (signature).
 *
 * gifSetVersion(version)
 *     Sets the version part of the signature of every file opened
 *     afterwards to the first three characters of version, which must be
 *     "87a" or "89a" ("89a" and "89a2" alike give GIF89a). Anything else
 *     (NULL, fewer than three characters, another version) leaves the
 *     signature as it was and stores GIF_ERR_VERSION in gifError, since
 *     decoders refuse a file with another signature. There is no result: a
 *     caller that wants to know clears gifError before the call and reads
 *     it after.
 *     The open writes the signature, so GIF89a is chosen before the handle
 *     is opened. A handle opened earlier keeps GIF87a: its comments, loop
 *     and graphics control blocks are written all the same, and no call
 *     reports the mismatch. Pillow, ImageMagick and gifsicle read such a
 *     file as a GIF89a one; a reader that holds to GIF87a may skip the
 *     extensions or refuse the file.
 *
 * gifScreenDescriptor(h, width, height, colorRes, background, bits, palette)
 *     Writes the logical screen descriptor and, when palette is not NULL,
 *     the global colour table of 1 << bits entries. Once per file.
 *     width and height 0 to 32767, colorRes and bits 1 to 8.
 *     Codes: GIF_ERR_SD_SET, GIF_ERR_NOT_WRITABLE, GIF_ERR_ARGUMENT,
 *     GIF_ERR_NO_MEMORY, GIF_ERR_WRITE (a colour entry not written).
 *
 * gifImageDescriptor(h, left, top, width, height, interlace, bits, palette)
 *     Writes an image descriptor, the local colour table when palette is not
 *     NULL, and the LZW code size byte; the image then expects width * height
 *     pixels. width and height 1 to 32767, bits 1 to 8. The interlace flag
 *     only marks the image; rows are encoded in the order given.
 *     Codes, in the order tested: GIF_ERR_ID_ACTIVE (the previous image has
 *     not received exactly its pixels), GIF_ERR_NOT_WRITABLE,
 *     GIF_ERR_ID_BEFORE_SD (no screen descriptor yet), GIF_ERR_ARGUMENT,
 *     GIF_ERR_NO_COLORTABLE (no palette given, and
 *     neither a global table nor a local one from an earlier image),
 *     GIF_ERR_NO_MEMORY, GIF_ERR_WRITE (a local colour entry not written).
 *     All but the last are reported before anything is stored or written.
 *
 *     The image's LZW code size, to which its pixels are masked, is its own
 *     bits (at least 2) while the handle holds a local colour table, else
 *     the screen's bits (at least 2). An image given no palette counts the
 *     most recent local table of an earlier image as its own for this, and
 *     for GIF_ERR_NO_COLORTABLE, though the file gives it no local table
 *     and decoders colour it from the global one, if there is one.
 *     Pixel values are not checked against a colour table: a value beyond
 *     the table that colours the image (2 and 3 with a 1-bit table, whose
 *     code size is 2) is written as given, masked only to the code size,
 *     and decoders then complain (ImageMagick: "invalid colormap index",
 *     gifsicle: "some colors undefined by colormap") or show a colour of
 *     their own choosing.
 *
 * gifWritePixels(h, pixels, count) / gifWritePixel(h, pixel)
 *     Compress pixels of the current image; count 0 means the image width.
 *     Any count up to the pixels the image still expects is taken, a whole
 *     frame at once among them. gifWritePixels masks the caller's buffer in
 *     place to the code size. The write that delivers the image's last
 *     pixel also ends its data.
 *     Codes, in the order tested: GIF_ERR_NOT_WRITABLE (also when no image
 *     descriptor has started an image yet), GIF_ERR_ARGUMENT (a negative
 *     count or no buffer), GIF_ERR_TOO_MANY_PIXELS (more pixels than the
 *     image still expects), GIF_ERR_DISK_FULL (image data not written).
 *
 * gifWriteConstPixels(h, pixels, count)
 *     As gifWritePixels, with the same codes and the same image data, but
 *     never writes to the buffer: each pixel is masked to the code size as
 *     it is read. For frames in read-only memory, or that the caller keeps.
 *
 * gifWriteComment(h, text) / gifWriteExtension(h, label, length, data)
 *     Write a comment (1 to 255 characters) or an extension block with label
 *     0 to 255 and one sub-block of 1 to 255 bytes of data. A failed write
 *     is left for gifClose to report.
 *     Codes, in the order tested: GIF_ERR_NOT_WRITABLE,
 *     GIF_ERR_BLOCK_BEFORE_SD, GIF_ERR_ID_ACTIVE, GIF_ERR_ARGUMENT (an
 *     empty, NULL or too long comment among them).
 *
 *     Extensions go after the screen descriptor and between images: these
 *     calls, gifWriteExtensionBlocks, gifWriteLoop and
 *     gifWriteGraphicsControl refuse, writing nothing, with
 *     GIF_ERR_BLOCK_BEFORE_SD before the screen descriptor, and with
 *     GIF_ERR_ID_ACTIVE while an image has not received exactly its pixels
 *     (as gifImageDescriptor does), since their bytes would land inside its
 *     image data.
 *
 * gifWriteExtensionBlocks(h, label, count, blocks)
 *     Writes an extension block with label 0 to 255 and the count (0 to
 *     32767) sub-blocks of the array blocks, each of 1 to 255 bytes, then
 *     the block terminator. blocks may be NULL when count is 0. Every
 *     argument is checked before the first byte is written.
 *     Codes: GIF_ERR_NOT_WRITABLE, GIF_ERR_BLOCK_BEFORE_SD,
 *     GIF_ERR_ID_ACTIVE, GIF_ERR_ARGUMENT, GIF_ERR_WRITE (a byte not
 *     written).
 *
 * gifWriteLoop(h, repeatCount)
 *     Writes the NETSCAPE2.0 application extension that makes decoders play
 *     the frames again repeatCount times (1 to 65535) after the first time,
 *     or without end (0). It belongs right after the screen descriptor.
 *     Codes: those of gifWriteExtensionBlocks.
 *
 * gifWriteGraphicsControl(h, delay, disposal, transparent)
 *     Writes a graphics control extension for the image that follows: its
 *     delay in hundredths of a second (0 to 65535), what becomes of it
 *     before the next is drawn (GIF_DISPOSE_*), and the colour index that
 *     is not drawn (0 to 255), or GIF_NO_TRANSPARENT.
 *     Codes: those of gifWriteExtensionBlocks.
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
 * gifPrintError() prints "\nGIF-Fehler: <message>.\n" to stderr in the
 *     character set of the current locale (nl_langinfo(CODESET)). Under
 *     ASCII, the set of the C and POSIX locales, it prints the code page 437
 *     bytes that the messages are kept in (o umlaut 0x94, sharp s 0xE1);
 *     under any other set (UTF-8, ISO-8859-1, ...) it converts them with
 *     iconv, and characters that the set lacks get the transliteration of
 *     "//TRANSLIT" ("o" for the o umlaut in ISO-8859-5). When iconv cannot
 *     convert, the code page 437 bytes are printed. The writer never sets
 *     the locale: a program that wants its user's calls
 *     setlocale(LC_ALL, "") first.
 * gifVersion() returns the version of the library that the program runs
 *     with, as GIFWRITER_VERSION encodes it: a program built against one
 *     version and loaded with another can compare the two.
 * gifErrorMessage(code) returns the message of code as UTF-8 text, in any
 *     locale, for programs that show it themselves ("Konnte Datei nicht
 *     \xC3\xB6ffnen" for GIF_ERR_OPEN), or NULL for a code without one
 *     (GIF_OK, negative or unknown codes). The text stays valid for the
 *     life of the process. gifError is left as it is.
 *
 * Linking: the library is built static (libgifwriter.a) or shared
 * (libgifwriter.so). Its global names are the calls (all beginning with
 * "gif") and the three variables gifError, gifSignature and pixelMask; the
 * shared library exports these and nothing else, and the static one defines
 * no other global name (the writer's internal functions are C++ functions
 * in the namespace gifwriter_internal). A program may name its own
 * functions and variables as it likes, except these: a program's own
 * pixelMask, say, clashes with the static library's and takes the shared
 * library's place. The layout of the records below is part of the
 * interface, since callers may read them: a change to any of them, or to a
 * call, comes with a new SOVERSION; a new call does not.
 *
 * The manual pages gifwriter(3) and those of each call say the same at
 * more length.
 */
#ifndef GIFWRITER_H
#define GIFWRITER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* What the library exports: nothing but what this header declares. */
#if defined(__GNUC__)
#define GIFWRITER_API __attribute__((visibility("default")))
#define GIFWRITER_THREAD_LOCAL __thread
#elif defined(__cplusplus)
#define GIFWRITER_API
#define GIFWRITER_THREAD_LOCAL thread_local
#else
#define GIFWRITER_API
#define GIFWRITER_THREAD_LOCAL _Thread_local
#endif

/* The version of this header, which is the package's: its build refuses to
 * configure when the two differ. Minor and patch stay below 100. */
#define GIFWRITER_VERSION_MAJOR 1
#define GIFWRITER_VERSION_MINOR 1
#define GIFWRITER_VERSION_PATCH 0
/* One number to compare, as gifVersion() returns it: 10100 for 1.1.0. */
#define GIFWRITER_VERSION                                                   \
    (GIFWRITER_VERSION_MAJOR * 10000 + GIFWRITER_VERSION_MINOR * 100 +     \
     GIFWRITER_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes; gifPrintError and gifErrorMessage give their messages.
 * "errno: yes" means that errno holds the system's reason after the failed
 * call (for a handle of gifOpenSink, what the caller's write function left
 * there); "errno: no" that the failure has none and errno says nothing. */
enum {
    GIF_OK = 0,
    /* errno: yes. The open, cut, stream or descriptor call's reason; EINVAL
     * for a NULL path or write function, EMFILE for a descriptor above
     * 32767. */
    GIF_ERR_OPEN = 1,
    GIF_ERR_WRITE = 2,            /* errno: yes, the failed write's reason */
    GIF_ERR_SD_SET = 3,           /* errno: no */
    GIF_ERR_ID_ACTIVE = 4,        /* errno: no */
    GIF_ERR_NO_COLORTABLE = 5,    /* errno: no */
    GIF_ERR_TOO_MANY_PIXELS = 6,  /* errno: no */
    GIF_ERR_NO_MEMORY = 7,        /* errno: yes, ENOMEM */
    GIF_ERR_DISK_FULL = 8,        /* errno: yes, the failed write's reason */
    /* errno: yes when the close or its last write failed; for bytes lost in
     * an earlier unchecked write, what that write left, unless a call since
     * has changed errno. */
    GIF_ERR_CLOSE = 9,
    /* errno: no; a null handle or one that is not open, or a pixel write
     * while no image descriptor has started an image. */
    GIF_ERR_NOT_WRITABLE = 10,
    GIF_ERR_IMAGE_INCOMPLETE = 11, /* errno: no */
    GIF_ERR_BLOCK_BEFORE_SD = 12, /* errno: no; an extension before the screen */
    GIF_ERR_ID_BEFORE_SD = 13,    /* errno: no; an image before the screen */
    GIF_ERR_VERSION = 14,         /* errno: no; gifSetVersion's refusal */
    GIF_ERR_ARGUMENT = 15         /* errno: no; an argument out of its range */
};

/* Bits of GifState.flags; none is ever cleared. */
enum {
    GIF_F_OPEN = 1, /* the state is set up and the stream attached */
    GIF_F_SD = 2,   /* the logical screen descriptor has been written */
    GIF_F_ID = 4    /* an image descriptor has started image data */
};

/* What gifWriteGraphicsControl asks to become of an image before the next is
 * drawn. */
enum {
    GIF_DISPOSE_UNSPECIFIED = 0,
    GIF_DISPOSE_KEEP = 1,       /* it stays, and the next is drawn over it */
    GIF_DISPOSE_BACKGROUND = 2, /* its area is cleared */
    GIF_DISPOSE_PREVIOUS = 3    /* its area is restored to what was there */
};

/* gifWriteGraphicsControl's transparent index for an image without one. */
enum { GIF_NO_TRANSPARENT = -1 };

/* One colour-table entry; the spare byte is never read. */
typedef struct GifColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t spare;
} GifColor;

/* One data sub-block of an extension: length (1 to 255) bytes at data. */
typedef struct GifSubBlock {
    const void *data;
    int16_t length;
} GifSubBlock;

/* The caller's output for gifOpenSink: takes all size bytes and returns a
 * value above 0, or returns 0 or less for a failed write. */
typedef int (*GifWriteFunc)(void *context, const void *data, size_t size);

typedef struct LzwTable LzwTable;

/* The writer's working state for one file, reached through its handle. */
typedef struct GifState {
    int16_t flags;
    int16_t fd;        /* -1 for a handle of gifOpenSink */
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

/* The last error code of the calling thread. */
GIFWRITER_API extern GIFWRITER_THREAD_LOCAL int16_t gifError;
/* (1 << k) - 1 for k = 0 to 8. */
GIFWRITER_API extern const uint8_t pixelMask[9];
/* "GIF87a" and a zero byte; the version part is set by gifSetVersion. */
GIFWRITER_API extern char gifSignature[7];

GIFWRITER_API GifHandle *gifCreate(const char *path, int16_t exclusive);
GIFWRITER_API GifHandle *gifOpenFd(int16_t fd);
GIFWRITER_API GifHandle *gifOpenSink(GifWriteFunc write, void *context);
GIFWRITER_API void gifSetVersion(const char *version);
GIFWRITER_API int16_t gifScreenDescriptor(GifHandle *handle, int16_t width, int16_t height,
                                          int16_t colorRes, int16_t background,
                                          int16_t bits, const GifColor *palette);
GIFWRITER_API int16_t gifImageDescriptor(GifHandle *handle, int16_t left, int16_t top,
                                         int16_t width, int16_t height, int16_t interlace,
                                         int16_t bits, const GifColor *palette);
GIFWRITER_API int16_t gifWriteComment(GifHandle *handle, const char *text);
GIFWRITER_API int16_t gifWriteExtension(GifHandle *handle, int16_t label, int16_t length,
                                        const void *data);
GIFWRITER_API int16_t gifWriteExtensionBlocks(GifHandle *handle, int16_t label,
                                              int16_t count, const GifSubBlock *blocks);
GIFWRITER_API int16_t gifWriteLoop(GifHandle *handle, int32_t repeatCount);
GIFWRITER_API int16_t gifWriteGraphicsControl(GifHandle *handle, int32_t delay,
                                              int16_t disposal, int16_t transparent);
GIFWRITER_API int16_t gifWriteDataBlock(GifHandle *handle, int16_t unused,
                                        const uint8_t *block);
GIFWRITER_API int16_t gifClose(GifHandle *handle);

GIFWRITER_API int16_t gifWritePixels(GifHandle *handle, uint8_t *pixels, int32_t count);
GIFWRITER_API int16_t gifWriteConstPixels(GifHandle *handle, const uint8_t *pixels,
                                          int32_t count);
GIFWRITER_API int16_t gifWritePixel(GifHandle *handle, int16_t pixel);

GIFWRITER_API int16_t gifGetError(void);
GIFWRITER_API void gifPrintError(void);
GIFWRITER_API const char *gifErrorMessage(int16_t code);
GIFWRITER_API int32_t gifVersion(void);

#ifdef __cplusplus
}
#endif

#endif
