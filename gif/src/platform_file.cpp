#include "platform_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gifwriter_internal;

namespace {

constexpr mode_t newFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

struct Sink {
    GifWriteFunc write;
    void *context;
};

// stdio takes a short count for a failed write and sets the stream's error
// indicator; the sink's answer is all or nothing. A negative answer, the
// usual failure of a C call, has failed as 0 has.
ssize_t writeToSink(void *cookie, const char *data, size_t size)
{
    const Sink *sink = static_cast<const Sink *>(cookie);
    return sink->write(sink->context, data, size) > 0 ? static_cast<ssize_t>(size) : 0;
}

int releaseSink(void *cookie)
{
    std::free(cookie);
    return 0;
}

} // namespace

int gifwriter_internal::platformOpenForWriting(const char *path, bool exclusive, bool &created)
{
    // Creating exclusively first is what tells a new file from an old one,
    // so that a caller giving up can remove exactly what it made.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, newFileMode);
    created = fd >= 0;
    if (fd >= 0 || exclusive || errno != EEXIST)
        return fd;
    // O_CREAT still, for a name that went away since, or a link to nothing.
    return open(path, O_WRONLY | O_CREAT, newFileMode);
}

bool gifwriter_internal::platformTruncate(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    return !S_ISREG(info.st_mode) || ftruncate(fd, 0) == 0;
}

void gifwriter_internal::platformRemove(const char *path) { (void)unlink(path); }

void gifwriter_internal::platformSetUntranslated(int) {}

FILE *gifwriter_internal::platformOpenSinkStream(GifWriteFunc write, void *context)
{
    auto *sink = static_cast<Sink *>(std::malloc(sizeof(Sink)));
    if (sink == nullptr)
        return nullptr;
    *sink = Sink{write, context};
    FILE *stream = fopencookie(sink, "wb", {nullptr, writeToSink, nullptr, releaseSink});
    if (stream == nullptr)
        std::free(sink);
    return stream;
}
