// durable_floor: what a durable run costs this machine's file system with no
// encoding at all, the floor under the converter's durable run. For each
// page file it reads the file, writes its six outputs with the sizes that
// mad2gif gave them (unnamed files, then linked under their names), syncs
// each, syncs paper/ and deletes the page file; one thread a processor, each
// taking the next page file.
//
//   durable_floor SIZES
//
// SIZES has a line a page file: its number and its six outputs' sizes in
// bytes, as the bench measured them from a run of mad2gif.
#define _GNU_SOURCE 1
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int pages = 6;
constexpr long pageFileBytes = pages * 248768L;

struct PageFile {
    int number;
    long sizes[pages];
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "durable_floor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

bool writeAll(int fd, const unsigned char *bytes, long count)
{
    while (count > 0) {
        const ssize_t written = write(fd, bytes, static_cast<size_t>(count));
        if (written < 0 && errno != EINTR)
            return false;
        if (written > 0) {
            bytes += written;
            count -= written;
        }
    }
    return true;
}

void convert(const PageFile &file, int directory, std::vector<unsigned char> &bytes)
{
    char name[64];
    std::snprintf(name, sizeof name, "paper/news%d.mad", file.number);
    const int in = open(name, O_RDONLY);
    if (in < 0)
        fail(name);
    long length = 0;
    for (ssize_t got; (got = read(in, bytes.data() + length, bytes.size() - length)) != 0;) {
        if (got < 0 && errno != EINTR)
            fail(name);
        length += got > 0 ? got : 0;
    }
    close(in);
    for (int p = 0; p < pages; ++p) {
        if (file.sizes[p] > length) {
            errno = EFBIG;
            fail(name);
        }
        const int out = open("paper", O_TMPFILE | O_WRONLY, 0644);
        char output[64], self[64];
        std::snprintf(output, sizeof output, "paper/news%d_%d.gif", file.number, p + 1);
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", out);
        if (out < 0 || !writeAll(out, bytes.data(), file.sizes[p]) ||
            linkat(AT_FDCWD, self, AT_FDCWD, output, AT_SYMLINK_FOLLOW) != 0 || fdatasync(out) != 0 ||
            close(out) != 0)
            fail(output);
    }
    if (fsync(directory) != 0)
        fail("paper");
    if (unlink(name) != 0)
        fail(name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: durable_floor SIZES\n");
        return 2;
    }
    FILE *list = std::fopen(argv[1], "r");
    if (list == nullptr)
        fail(argv[1]);
    std::vector<PageFile> files;
    for (PageFile f; std::fscanf(list, "%d %ld %ld %ld %ld %ld %ld", &f.number, &f.sizes[0], &f.sizes[1],
                                 &f.sizes[2], &f.sizes[3], &f.sizes[4], &f.sizes[5]) == 7;)
        files.push_back(f);
    std::fclose(list);
    const int directory = open("paper", O_RDONLY | O_DIRECTORY);
    if (directory < 0)
        fail("paper");

    cpu_set_t usable;
    const int threads = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // A page file's bytes and a byte more, to see the end of the file.
            std::vector<unsigned char> bytes(pageFileBytes + 1);
            for (size_t i; (i = next++) < files.size();)
                convert(files[i], directory, bytes);
        });
    for (std::thread &worker : workers)
        worker.join();
    return 0;
}
