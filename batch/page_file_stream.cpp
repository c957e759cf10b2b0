#include "page_file_stream.h"

#include "page_file.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct PageFileBytes {
    char bytes[pageFileBytes];
    size_t length;   // what the file held, up to a whole page file
    size_t position; // the stream's position, which may lie beyond length
};

PageFileBytes file;

// A buffer of one plane row: the reader's reads of 104 bytes then go
// straight into its own buffer instead of byte by byte, as they would on an
// unbuffered stream, and a seek has little to discard.
char streamBuffer[planeRowBytes];

ssize_t readBytes(void *, char *buffer, size_t size)
{
    const size_t left = file.position < file.length ? file.length - file.position : 0;
    const size_t n = size < left ? size : left;
    std::memcpy(buffer, file.bytes + file.position, n);
    file.position += n;
    return static_cast<ssize_t>(n);
}

int seekBytes(void *, off64_t *offset, int whence)
{
    off64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<off64_t>(file.position);
    else if (whence == SEEK_END)
        base = static_cast<off64_t>(file.length);
    if (*offset < -base)
        return -1;
    *offset += base;
    file.position = static_cast<size_t>(*offset);
    return 0;
}

// Reads fd's first bytes into memory and closes it; what lies beyond a
// whole page file is never read by the converter.
void readWhole(int fd)
{
    file.length = 0;
    file.position = 0;
    while (file.length < sizeof file.bytes) {
        const ssize_t n = read(fd, file.bytes + file.length, sizeof file.bytes - file.length);
        if (n <= 0)
            break;
        file.length += static_cast<size_t>(n);
    }
    close(fd);
}

} // namespace

FILE *openPageFile(const char *name)
{
    // Non-blocking, so that a FIFO does not wait for a writer (a regular
    // file ignores the flag). The type is tested on the open descriptor,
    // so the file tested is the file read, whatever replaces the name.
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    readWhole(fd);
    FILE *stream = fopencookie(&file, "rb", cookie_io_functions_t{readBytes, nullptr, seekBytes, nullptr});
    if (stream != nullptr)
        (void)std::setvbuf(stream, streamBuffer, _IOFBF, sizeof streamBuffer);
    return stream;
}
