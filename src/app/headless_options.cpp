/*
 * Decides whether the command line belongs to the window or to the command-line front end, parses
 * the front end's options and holds the --help text. IsHeadlessCommandLine only asks whether any
 * argument exactly equals one of the program's options. ParseHeadlessOptions then reads every
 * argument, collects the names after --repost and keeps only the first unknown argument. It then
 * checks which options may go together. A help or version request overrides any error.
 */
#include "app/headless_options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The parser and this list must name the same options: an option missing here sends a command line
// carrying only that option to the window.
constexpr std::array<std::string_view, 7> kOurOptions = {"--headless", "--once",   "--help",         "-h",
                                                         "--version",  "--repost", "--forget-posted"};

}  // namespace

// Matching is exact, so "--HEADLESS" or "--once=1" is not recognised, and a line holding only such
// arguments opens the window. A line with one known option and other unknown ones comes here, and
// the parser refuses it.
bool IsHeadlessCommandLine(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return std::find(kOurOptions.begin(), kOurOptions.end(), argument) != kOurOptions.end();
    });
}

THeadlessOptions ParseHeadlessOptions(const std::vector<std::string>& arguments) {
    THeadlessOptions options;
    bool names = false;  // after --repost: the names up to the next option
    for (const std::string& argument : arguments) {
        // While names is set, any argument not starting with "--" counts as a name, "-h" included:
        // "--repost a -h" reposts "a" and "-h".
        if (names && argument.rfind("--", 0) != 0) {
            options.Repost.push_back(argument);
            continue;
        }
        // Any option ends the name list: in "--repost a --once b", "b" becomes an unknown
        // argument.
        names = false;
        // The chained assignment sets both RepostGiven and names; a second --repost adds to the
        // same list.
        if (argument == "--repost")
            options.RepostGiven = names = true;
        else if (argument == "--forget-posted")
            options.ForgetPosted = true;
        else if (argument == "--headless")
            options.Headless = true;
        else if (argument == "--once")
            options.Once = true;
        else if (argument == "--help" || argument == "-h")
            options.Help = true;
        else if (argument == "--version")
            options.Version = true;
        else if (options.Error.empty())
            options.Error = "unknown argument \"" + argument + "\"";
    }
    // Help and version answer whatever else is given, as other programs do.
    if (options.Help || options.Version) {
        // Clearing the error lets "--help --typo" still print the usage text.
        options.Error.clear();
        return options;
    }
    // The checks run in order, and only the first failing one sets Error, so "--repost --once"
    // reports the missing --headless.
    if (options.Error.empty() && options.Once && !options.Headless)
        options.Error = "--once runs a cycle in the headless mode: give --headless too";
    // An empty list comes from "--repost" at the end or followed directly by another option.
    if (options.Error.empty() && options.RepostGiven && options.Repost.empty())
        options.Error = "--repost needs the names of the cached stories to post again";
    // For example, "--repost a --headless" and "--forget-posted --repost a" are refused, while
    // "--forget-posted" alone passes.
    if (options.Error.empty() && (options.RepostGiven || options.ForgetPosted) &&
        (options.Headless || (options.RepostGiven && options.ForgetPosted)))
        options.Error = "--repost and --forget-posted each run alone, without --headless";
    return options;
}

// The exit statuses and option names in this text mirror THeadlessExitStatus and the parser;
// change them together.
std::string HeadlessUsage(const std::string& programName) {
    return "Usage: " + programName + " [--headless [--once]] [--help] [--version]\n"
           "       " + programName + " --repost NAME... | --forget-posted\n"
           "\n"
           "Without options the program opens its window.\n"
           "\n"
           "  --headless  Run without a display: the same settings, files and cycles as\n"
           "              the window, with Auto Replicate checked whatever AutoStart says\n"
           "              (the first cycle starts when the timer first fires, 5 minutes\n"
           "              after start-up, then every CycleDelay minutes). Every activity\n"
           "              log line goes to standard output, after the local time\n"
           "              (\"YYYY-MM-DD HH:MM:SS \"). SIGTERM or SIGINT stops as the Stop\n"
           "              button does: the story in flight finishes or times out, its\n"
           "              outcome and both lists are saved, and the program exits.\n"
           "  --once      With --headless: run one cycle at once (replication, audio\n"
           "              filing, posting run) and exit when it has ended.\n"
           "  --help      Show this text and exit.\n"
           "  --version   Show the program's version and exit.\n"
           "  --repost NAME...\n"
           "              Mark the cached stories NAME... (file names in the text cache)\n"
           "              to be posted once more, whatever their state (unconfirmed,\n"
           "              posted, unreadable, failed three times); the next cycle of the\n"
           "              program on this home posts each once. Works while that program\n"
           "              runs. Names not in the list of text files are refused and\n"
           "              nothing is marked.\n"
           "  --forget-posted\n"
           "              Clear the memory of posted files: a story or clip that left the\n"
           "              cache and comes back unchanged is then posted or filed again.\n"
           "              The memory keeps files for PostedMemoryDays days (setting,\n"
           "              default 7). Needs the home: refused while a program runs there.\n"
           "\n"
           "The program keeps its files beside its executable, or in the folder named by\n"
           "the environment variable PLUMWIRE_HOME.\n"
           "\n"
           "Exit status:\n"
           "   0  a clean stop, or (--once) a cycle without failures\n"
           "   1  (--once) the cycle had failures: the replication failed or was\n"
           "      stopped, a story was not posted or a clip was not filed, or a\n"
           "      story was left unconfirmed\n"
           "  64  wrong arguments\n"
           "  70  an unexpected error during start-up\n"
           "  75  another Plumwire program (window or headless, its pid named in the\n"
           "      message) holds this home: one program per home\n"
           "  78  settings missing or invalid (no settings file, or the XSL document\n"
           "      missing in NewsML mode): no cycle can run\n";
}
