// own_names.cpp - a C++ program whose own functions bear the names and
// signatures of functions that the writer uses inside, as any program's
// helpers might. Linked with the static library it must build, and the
// writer must not call them: each one that is called marks the run as
// failed, and they answer as the writer's own never would. The program
// writes the consumer's picture (8 x 4 pixels of (x + y) % 4), prints an
// error message, and refuses to create the file again exclusively, so that
// the writer's string table, character set and platform calls all run.
//
// usage: own_names OUTPUT.gif
#include <gifwriter.h>

#include <cstdint>
#include <cstdio>

namespace {
int ownCalls = 0;
}

bool localeIsUtf8()
{
    ++ownCalls;
    return false;
}

int cp437ToLocaleCharset(const char *, char *, size_t)
{
    ++ownCalls;
    return 0;
}

void platformRemove(const char *)
{
    ++ownCalls;
}

int platformOpenForWriting(const char *, bool, bool &created)
{
    created = false;
    ++ownCalls;
    return -1;
}

bool platformTruncate(int)
{
    ++ownCalls;
    return false;
}

void platformSetUntranslated(int)
{
    ++ownCalls;
}

FILE *platformOpenSinkStream(GifWriteFunc, void *)
{
    ++ownCalls;
    return nullptr;
}

LzwTable *lzwTableAlloc()
{
    ++ownCalls;
    return nullptr;
}

void lzwTableClear(LzwTable *)
{
    ++ownCalls;
}

int16_t gifBeginImageData(GifHandle *)
{
    ++ownCalls;
    return 0;
}

int16_t gifCompress(GifHandle *, const uint8_t *, int32_t, uint8_t)
{
    ++ownCalls;
    return 0;
}

bool gifPutCode(GifState *, int16_t)
{
    ++ownCalls;
    return false;
}

bool gifFlushBits(GifState *)
{
    ++ownCalls;
    return false;
}

bool gifPutByte(FILE *, uint8_t *, uint8_t)
{
    ++ownCalls;
    return false;
}

bool gifEndSubBlocks(FILE *, uint8_t *)
{
    ++ownCalls;
    return false;
}

int16_t gifPutWord(int16_t, FILE *)
{
    ++ownCalls;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
        return 2;
    }
    const GifColor colors[4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    uint8_t frame[8 * 4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            frame[y * 8 + x] = static_cast<uint8_t>((x + y) % 4);
    GifHandle *h = gifCreate(argv[1], 0);
    if (h == nullptr || !gifScreenDescriptor(h, 8, 4, 8, 0, 2, colors) ||
        !gifImageDescriptor(h, 0, 0, 8, 4, 0, 2, nullptr) || !gifWritePixels(h, frame, 8 * 4) ||
        !gifClose(h)) {
        gifPrintError();
        return 1;
    }
    if (gifCreate(argv[1], 1) != nullptr)
        return 1;
    gifPrintError();
    if (ownCalls != 0) {
        std::fprintf(stderr, "own_names: the writer called %d of the program's functions\n",
                     ownCalls);
        return 1;
    }
    return 0;
}
