// Files, directories and captured output for tests.
#ifndef TEST_FILES_H
#define TEST_FILES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A fresh directory, removed with its contents at the end of the scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);

// What fn writes to file descriptor 2.
std::string captureStderr(const std::function<void()> &fn);

// CRC-32 with the ISO-HDLC polynomial, as in PNG and zlib.
uint32_t crc32(const uint8_t *data, size_t size);

#endif
