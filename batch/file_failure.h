// The converter's own failures and notes on a file, besides the writer's.
#ifndef MAD2GIF_FILE_FAILURE_H
#define MAD2GIF_FILE_FAILURE_H

// Code page 437: \x84 is the a with umlaut, \x94 the o with umlaut, \x81
// the u with umlaut.
constexpr char readFailed[] = "Konnte Datei nicht lesen";
constexpr char fileNotDurable[] = "Konnte Datei nicht dauerhaft speichern";
constexpr char directoryNotDurable[] = "Konnte Verzeichnis nicht dauerhaft speichern";
constexpr char outputNotHeld[] = "Konnte Datei nicht offen halten";
constexpr char deletionFailed[] = "Konnte Datei nicht l\x94schen";
constexpr char pageFileChanged[] =
    "Seitendatei w\x84hrend der Umwandlung ge\x84ndert, nicht gel\x94scht";
constexpr char pageFileTooLong[] = "Seitendatei l\x84nger als sechs Seiten, nicht gel\x94scht";
constexpr char notRegularFile[] = "Keine normale Datei, \x81" "bersprungen";
constexpr char directoryBusy[] = "Verzeichnis wird schon von einem anderen Lauf umgewandelt";
constexpr char directoryNotLocked[] = "Konnte Verzeichnis nicht sperren";

// Prints "\n<what>: <name>: <the system's reason for error>.\n" to stderr,
// or "\n<what>: <name>.\n" when error is 0.
void reportOnFile(const char *what, const char *name, int error);

// reportOnFile, then ends the process with status 1, as a failure of the
// writer does: the page file being converted stays to be converted again.
[[noreturn]] void failOnFile(const char *what, const char *name, int error);

#endif
