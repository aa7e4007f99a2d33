#pragma once
// What the command line does to a program home besides running the engine:
// the one-program-per-home lock, "--repost" and "--forget-posted".

#include <ostream>
#include <string>
#include <vector>

#include "platform/home_lock.h"

// The files of the home (the executable's folder, or PLUMWIRE_HOME).
std::string HomeLockFileName();
std::string PostAgainFileNameOfHome();

// Takes the home for this program: kExitOk, or (with the message written to
// err) kExitHomeInUse when another program holds it, kExitStartupError when
// the lock cannot be taken.
int TakeHome(pw::THomeLock& lock, const std::string& programName, std::ostream& err);
// The message for a home held by another program.
std::string HomeInUseText(const std::string& programName, long holderPid);

// --repost NAME...: leaves the requests for the program on this home; the exit status.
int RunPostAgainCommand(const std::vector<std::string>& names, const std::string& programName, std::ostream& out,
                        std::ostream& err);
// --forget-posted: clears the memory of posted files; the exit status.
int RunForgetPostedCommand(const std::string& programName, std::ostream& out, std::ostream& err);
