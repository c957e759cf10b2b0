#include "options.h"

#include "console.h"
#include "page_file.h"
#include "pages.h"

#include <cerrno>
#include <climits>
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

int complain(Text text, const char *what)
{
    consoleError(text, what);
    consoleError(helpHint);
    return 0;
}

// A count of jobs: a whole number from 1 on. More than find work are as
// many as do, however many digits they take.
bool readJobs(const char *text, int16_t *jobs)
{
    char *end;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    const bool tooLarge = errno == ERANGE && count == LONG_MAX;
    if (end == text || *end != '\0' || (errno != 0 && !tooLarge) || count < 1)
        return false;
    *jobs = static_cast<int16_t>(count < mostWorkers ? count : mostWorkers);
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
                return complain(invalidJobs, optarg);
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
            return complain(missingArgument, current[1] == '-' ? current : shortForm);
        default:
            // An unknown long option comes back without a letter; a long
            // option given an argument that it does not take, with its own.
            if (optopt == 0)
                return complain(unknownOption, current);
            if (optopt == 'h' || optopt == 'k' || optopt == 'V' || optopt == 'w')
                return complain(unwantedArgument, current);
            return complain(unknownOption, shortForm);
        }
    }
    if (optind < argc)
        return complain(unexpectedOperand, argv[optind]);
    return 1;
}

void printUsage()
{
    consolePrint(usageText);
}

void printVersion()
{
    consolePrint(versionText, MAD2GIF_VERSION);
}
