// The converter's own failures on a file, besides the writer's.
#ifndef MAD2GIF_FILE_FAILURE_H
#define MAD2GIF_FILE_FAILURE_H

constexpr char readFailed[] = "Konnte Datei nicht lesen";
constexpr char fileNotDurable[] = "Konnte Datei nicht dauerhaft speichern";
constexpr char directoryNotDurable[] = "Konnte Verzeichnis nicht dauerhaft speichern";

// Prints "\n<what>: <name>: <the system's reason for error>.\n" to stderr and
// ends the process with status 1, as a failure of the writer does: the page
// file being converted stays to be converted again.
[[noreturn]] void failOnFile(const char *what, const char *name, int error);

#endif
