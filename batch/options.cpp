#include "options.h"

#include "console.h"
#include "page_file.h"
#include "page_workers.h"

#include <cerrno>
#include <cstdlib>

#include <getopt.h>

namespace {

constexpr char shortOptions[] = ":C:hj:kVw";

constexpr option longOptions[] = {
    {"directory", required_argument, nullptr, 'C'},
    {"help", no_argument, nullptr, 'h'},
    {"jobs", required_argument, nullptr, 'j'},
    {"keep", no_argument, nullptr, 'k'},
    {"version", no_argument, nullptr, 'V'},
    {"wait", no_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

int complain(const char *format, const char *what)
{
    consoleError(format, what);
    consoleError("Weitere Informationen mit 'mad2gif --help'.\n");
    return 0;
}

// A count of jobs: a whole number from 1 on. More than a page file has
// pages are as many as it has.
bool readJobs(const char *text, int16_t *jobs)
{
    char *end;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || count < 1)
        return false;
    *jobs = static_cast<int16_t>(count < pagesPerFile ? count : pagesPerFile);
    return true;
}

} // namespace

int parseOptions(int argc, char **argv, Options *options)
{
    *options = Options{};
    options->jobs = defaultJobs();
    // The complaints are the program's own, in its language.
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, shortOptions, longOptions, nullptr)) != -1) {
        const char *current = argv[optind - 1];
        const char shortForm[] = {'-', static_cast<char>(optopt), '\0'};
        switch (option) {
        case 'C':
            options->directory = optarg;
            break;
        case 'h':
            options->help = true;
            break;
        case 'j':
            if (!readJobs(optarg, &options->jobs))
                return complain("mad2gif: ung\x81ltige Zahl von Jobs '%s'\n", optarg);
            break;
        case 'k':
            options->keep = true;
            break;
        case 'V':
            options->version = true;
            break;
        case 'w':
            options->wait = true;
            break;
        case ':':
            // Only the last word can lack its argument, so it is the one
            // that getopt_long was reading.
            return complain("mad2gif: Option '%s' verlangt ein Argument\n",
                            current[1] == '-' ? current : shortForm);
        default:
            // An unknown long option comes back without a letter; a long
            // option given an argument that it does not take, with its own.
            if (optopt == 0)
                return complain("mad2gif: unbekannte Option '%s'\n", current);
            if (optopt == 'h' || optopt == 'k' || optopt == 'V' || optopt == 'w')
                return complain("mad2gif: Option '%s' erlaubt kein Argument\n", current);
            return complain("mad2gif: unbekannte Option '%s'\n", shortForm);
        }
    }
    if (optind < argc)
        return complain("mad2gif: unerwartetes Argument '%s'\n", argv[optind]);
    return 1;
}

void printUsage()
{
    // Code page 437: \x84 is the a with umlaut, \x94 the o with umlaut,
    // \x81 the u with umlaut.
    consolePrint(
        "Aufruf: mad2gif [OPTION]...\n"
        "Wandelt die Seitendateien paper/news1.mad bis paper/news99.mad in GIF-Dateien\n"
        "um. Jede Seitendatei enth\x84lt sechs Seiten; Seite P von paper/newsN.mad wird\n"
        "zu paper/newsN_P.gif, eine schon vorhandene Datei dieses Namens wird ersetzt.\n"
        "Sind alle sechs Seiten geschrieben, wird die Seitendatei gel\x94scht.\n"
        "\n"
        "  -C, --directory=DIR  in DIR arbeiten statt im aktuellen Verzeichnis\n"
        "  -j, --jobs=N         N Seiten zugleich umwandeln (Vorgabe: je Prozessor eine,\n"
        "                       h\x94" "chstens 4; 1: alles in einem Thread)\n"
        "  -k, --keep           keine Seitendatei l\x94schen\n"
        "  -w, --wait           warten, solange ein anderer Lauf paper/ umwandelt\n"
        "  -h, --help           diese Hilfe zeigen und beenden\n"
        "  -V, --version        die Version zeigen und beenden\n"
        "\n"
        "Exit-Status:\n"
        "  0    fertig, auch wenn keine Seitendatei gefunden wurde\n"
        "  1    eine Seitendatei konnte nicht gelesen oder gel\x94scht, eine GIF-Datei nicht\n"
        "       geschrieben oder nicht dauerhaft gespeichert werden, eine Seitendatei\n"
        "       wurde w\x84hrend der Umwandlung ge\x84ndert, oder ein anderer Lauf wandelt\n"
        "       paper/ schon um\n"
        "  2    falsche Option oder falsches Argument, DIR nicht erreichbar\n"
        "  253  zu wenig Speicher f\x81r die Farbtabelle\n");
}

void printVersion()
{
    consolePrint("mad2gif %s\n"
                 "Copyright (C) 2026 mad2gif contributors\n"
                 "Lizenz: MIT <https://opensource.org/licenses/MIT>.\n",
                 MAD2GIF_VERSION);
}
