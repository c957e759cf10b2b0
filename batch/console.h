// The console: every text the converter prints stands in one table here,
// as code page 437 bytes like the writer's messages, and goes out through
// one function that gives it to the terminal in the character set of the
// user's locale.
#ifndef MAD2GIF_CONSOLE_H
#define MAD2GIF_CONSOLE_H

#include <cstdint>

// The program's texts, each a printf format. Their arguments are never
// texts of the program's own: only names, numbers, the user's words and
// the system's reasons, which are in the locale's character set already.
enum Text : int16_t {
    // Progress, on stdout.
    fileLine,   // page-file name
    pageLine,   // page number, output name
    deleteLine, // page-file name
    keepLine,   // page-file name
    usageText,
    versionText, // version
    // Notes and failures, on stderr.
    noPageFiles,
    stdoutFailed,        // reason
    directoryNotEntered, // directory, reason
    invalidJobs,         // argument
    missingArgument,     // option
    unknownOption,       // option
    unwantedArgument,    // option
    unexpectedOperand,   // operand
    helpHint,
    paletteMissing,
    writerMessage,         // the writer's message, converted already
    outputNamedWithReason, // output, reason: after the writer's message
    outputNamed,           // output
    readFailed,            // page-file name, reason
    notRegularFile,        // page-file name
    pageFileTooLong,       // page-file name
    pageFileShort,         // page-file name
    pageFileChanged,       // page-file name
    pageFileChangedAside,  // page-file name, the name it is kept under
    pageFileInUse,         // page-file name
    pageFileRestored,      // page-file name, the name it was left under
    pageFileNotRestored,   // the name it was left under, page-file name
    deletionFailed,        // page-file name, reason
    fileNotDurable,        // output, reason
    directoryNotDurable,   // directory, reason
    directoryBusy,         // directory
    waitingForDirectory,   // directory
    directoryNotLocked,    // directory, reason
    outputNotCreated,      // output, reason
    outputNotWritten,      // output, reason
    outputNotClosed,       // output, reason
    descriptorsMissing,    // the number the run needs
    memoryMissing,         // page-file name, reason
    textCount,
};

// Chooses how the texts reach the terminal, for the locale set, or for
// the one the environment asks for where localeSet says it could not be
// loaded: called once, before any page file or output is opened, so that
// the conversion never wants a descriptor or memory that the run has taken.
void setUpConsole(bool localeSet);

// Prints a text's format, converted, to stderr or stdout in the printf
// manner; stdout is flushed at once, so that a line is out before the work
// it announces starts: before a writer's message on stderr, and before a
// kill could lose it.
const char *textFormat(Text text);
void consoleWrite(bool toStderr, const char *format, ...);

// Prints text to stdout in the printf manner.
template <typename... Arguments> void consolePrint(Text text, Arguments... arguments)
{
    consoleWrite(false, textFormat(text), arguments...);
}

// Prints text to stderr in the printf manner.
template <typename... Arguments> void consoleError(Text text, Arguments... arguments)
{
    consoleWrite(true, textFormat(text), arguments...);
}

// Flushes and closes stdout. False, after a message on stderr, when any
// of the program's output to it was lost: a write error there is a failure
// of the run, as in other tools, even though the run went on past it.
bool consoleFinish();

// How a step of the run failed, made where it failed and printed once at
// the run's end: a failure of the writer while it encoded a page, whose own
// message comes first, or one of the converter's in its own words.
struct Failure {
    int16_t code; // the writer's code, or GIF_OK for the converter's text
    Text what;    // the converter's text, printed with name and the reason
    int error;    // errno of the failure, or 0
    char name[32];
    char other[32]; // a second name, where the text has one
};

// The record of a step that has not failed.
Failure noFailure();

// Whether a failure has been recorded: the run's first failure is the one
// it reports.
bool failed(const Failure &failure);

Failure writerFailure(int16_t code, const char *name, int error);
Failure fileFailure(Text what, const char *name, int error, const char *other = "");

// Prints the failure's message on stderr and gives the run's status.
int reportFailure(const Failure &failure);

// Formats in the printf manner into the program's one static 1024-byte
// buffer and returns it, valid until the next call. A text of 1024
// characters or more is replaced by a fixed error text; nothing is ever
// written beyond the buffer.
constexpr int32_t mkStrBufferSize = 1024;
char *mkStr(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
