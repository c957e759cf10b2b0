// Everything the converter prints goes through here, so that its messages,
// kept as code page 437 bytes like the writer's, reach the terminal in the
// character set of the user's locale (console_charset.h).
#ifndef MAD2GIF_CONSOLE_H
#define MAD2GIF_CONSOLE_H

// Prints to stdout in the printf manner and flushes it, so that a line is
// out before the work it announces starts: before a writer's message on
// stderr, and before a kill could lose it.
void consolePrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints a failure to stderr in the printf manner.
void consoleError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Flushes and closes stdout. False, after a message on stderr, when any
// of the program's output to it was lost: a write error there is a failure
// of the run, as in other tools, even though the run went on past it.
bool consoleFinish();

#endif
