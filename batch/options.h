// The command line, read in the manner of GNU tools.
#ifndef MAD2GIF_OPTIONS_H
#define MAD2GIF_OPTIONS_H

#include <cstdint>

// What the user asked for.
struct Options {
    bool help;             // -h, --help: print the usage text, convert nothing
    bool version;          // -V, --version: print the version, convert nothing
    bool keep;             // -k, --keep: convert, but delete no page file
    bool wait;             // -w, --wait: wait for another run in the directory
    int16_t jobs;          // -j, --jobs: pages encoded at once
    const char *directory; // -C, --directory: work there instead, or nullptr
};

// Status of a run stopped by its command line: a bad option or operand, or
// a directory that cannot be entered.
constexpr int usageStatus = 2;

// Reads argv into options. Returns 0 after printing a complaint and a hint
// at --help to stderr: an unknown option, a missing or unwanted argument, an
// operand. The last -C given counts.
int parseOptions(int argc, char **argv, Options *options);

// The usage text and the version, on stdout.
void printUsage();
void printVersion();

#endif
