// One page's GIF file made in memory by a worker, to be written to its file
// by the driver later, in page order. It keeps how the writer's stream
// handed the bytes out, so that the file gets them in the same writes.
#ifndef MAD2GIF_ENCODED_PAGE_H
#define MAD2GIF_ENCODED_PAGE_H

#include <cstddef>
#include <cstdint>

// The stream's writes that are recorded one by one; more (a stream left
// without its buffer writes in small pieces) are merged into the last.
constexpr int16_t maxRecordedWrites = 64;

struct EncodedPage {
    uint8_t *bytes; // room for the largest page there can be
    int32_t length;
    int32_t writeEnds[maxRecordedWrites];
    int16_t writeCount;
    bool paletteMissing;
    int16_t failure; // GIF_OK, or the code of the writer's failure
    int error;       // errno of that failure
};

// As the C library writes a buffer to a file: a short write is followed by
// one for the rest, until all is out or a write fails (false, with errno).
bool writeFully(int fd, const void *data, size_t size);

// Gives page its room, once for the run. False when it cannot be had.
bool reserveEncodedPage(EncodedPage &page);
void releaseEncodedPage(EncodedPage &page);

// Empties page for the next page's bytes.
void restartEncodedPage(EncodedPage &page);

// The write function of a writer handle on gifOpenSink with an EncodedPage.
int appendToEncodedPage(void *page, const void *data, size_t size);

// Writes the page's bytes to fd in the writes that the writer's stream
// made of them. Gives -1 when all went out, else the index of the write
// that failed, with errno; nothing more is written then.
int16_t writeEncodedPage(const EncodedPage &page, int fd);

#endif
