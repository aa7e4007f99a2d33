#pragma once
// The command line of the program. Without arguments (or with only the
// toolkit's own ones) the program opens its window; "--headless" runs the
// capture engine without a display, writing the activity log to standard
// output. The exit statuses are part of the program's interface: service
// managers and scripts act on them.

#include <string>
#include <vector>

enum THeadlessExitStatus : int {
    kExitOk = 0,               // a clean stop, or a --once cycle without failures
    kExitCycleFailures = 1,    // --once: the cycle had failures
    kExitWrongArguments = 64,  // unknown option or options that do not go together
    kExitStartupError = 70,    // an unexpected error during start-up
    kExitHomeInUse = 75,       // another Plumwire program (window or headless) holds this home
    kExitSettingsInvalid = 78, // settings missing or invalid: replication is impossible
};

struct THeadlessOptions {
    bool Headless = false;
    bool Once = false;
    bool Help = false;
    bool Version = false;
    // --repost NAME...: the cached stories to post once more (the next cycle posts them).
    std::vector<std::string> Repost;
    bool RepostGiven = false;
    // --forget-posted: clear the memory of posted files.
    bool ForgetPosted = false;
    // Why the arguments were refused; empty when they were accepted.
    std::string Error;
};

// True when the command line is for the command-line front end (headless
// mode, help, version, or an option of ours that is misused) rather than for
// the window. The window keeps every other argument (the toolkit's own).
bool IsHeadlessCommandLine(const std::vector<std::string>& arguments);

// Parses the arguments after the program name.
THeadlessOptions ParseHeadlessOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string HeadlessUsage(const std::string& programName);
