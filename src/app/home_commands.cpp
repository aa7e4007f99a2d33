/*
 * Carries out the home's command-line actions: taking the one-program lock, leaving repost
 * requests and clearing the memory of posted files. Every path is built from the folder of
 * pw::ExecutablePath(). RunPostAgainCommand checks every name against the text cache list before
 * appending any, so the request file gets all the names or none. RunForgetPostedCommand takes the
 * home lock first, then deletes the memory file and rewrites the cache journal. Failures go to err
 * with the program name in front, and each command returns an exit status.
 */
#include "app/home_commands.h"
#include <algorithm>

#include "app/cache_journal.h"
#include "app/headless_options.h"
#include "app/post_again_requests.h"
#include "csv/csv_dataset.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

std::string HomeFolder() { return pw::ExtractFilePath(pw::ExecutablePath()); }

}  // namespace

std::string HomeLockFileName() { return pw::ChangeFileExt(pw::ExecutablePath(), ".lock"); }
std::string PostAgainFileNameOfHome() { return HomeFolder() + "Qr4PostAgain.txt"; }

std::string HomeInUseText(const std::string& programName, long holderPid) {
    return programName + ": the home \"" + HomeFolder() + "\" is in use by another Plumwire program (" +
           (holderPid > 0 ? "pid " + std::to_string(holderPid) : std::string("pid unknown")) +
           "); only one program may run on a home. Exiting.";
}

// Failed leaves the switch and falls through to the shared error message below, as would any
// result not listed here.
int TakeHome(pw::THomeLock& lock, const std::string& programName, std::ostream& err) {
    switch (lock.Acquire(HomeLockFileName())) {
    case pw::THomeLock::TResult::Held: return kExitOk;
    case pw::THomeLock::TResult::InUse:
        err << HomeInUseText(programName, lock.HolderPid()) << std::endl;
        return kExitHomeInUse;
    case pw::THomeLock::TResult::Failed: break;
    }
    err << programName << ": unable to take the home \"" << HomeFolder() << "\": " << lock.Error() << std::endl;
    return kExitStartupError;
}

int RunPostAgainCommand(const std::vector<std::string>& names, const std::string& programName, std::ostream& out,
                        std::ostream& err) {
    // Only names the list knows are taken: a typing error must not pass unnoticed.
    std::vector<std::string> known;
    try {
        TCsvDataSet list;
        list.SetFileName(HomeFolder() + "Qr4TextCacheList.csv");
        list.SetReadOnly(true);
        list.Open();
        pw::TField& nameField = list.FieldByName("File Name");
        // Names are upper-cased on both sides of the comparison, so letter case does not matter:
        // "story1.txt" matches "STORY1.TXT".
        for (list.First(); !list.Eof(); list.Next()) known.push_back(pw::AnsiUpperCase(nameField.AsString()));
        list.Close();
    } catch (const std::exception& e) {
        err << programName << ": unable to read the list of text files: " << e.what() << std::endl;
        return kExitStartupError;
    }
    std::vector<std::string> unknown;
    for (const std::string& name : names)
        if (std::find(known.begin(), known.end(), pw::AnsiUpperCase(name)) == known.end()) unknown.push_back(name);
    // One unknown name stops the whole command, and even the known names are not appended.
    if (!unknown.empty()) {
        for (const std::string& name : unknown)
            err << programName << ": \"" << name << "\" is not in the list of text files" << std::endl;
        err << programName << ": nothing was marked" << std::endl;
        return kExitWrongArguments;
    }
    try {
        AppendPostAgainRequests(PostAgainFileNameOfHome(), names);
    } catch (const std::exception& e) {
        err << programName << ": " << e.what() << std::endl;
        return kExitStartupError;
    }
    // Example: two names print "2 stories are marked; the next cycle on this home posts each
    // once."
    out << names.size() << (names.size() == 1 ? " story is" : " stories are")
        << " marked; the next cycle on this home posts " << (names.size() == 1 ? "it" : "each") << " once."
        << std::endl;
    return kExitOk;
}

int RunForgetPostedCommand(const std::string& programName, std::ostream& out, std::ostream& err) {
    // The program on the home keeps the memory in its own hands while it runs.
    pw::THomeLock lock;
    // The lock is taken before any file is touched. A home held elsewhere ends the command with
    // that status and changes nothing.
    if (const int status = TakeHome(lock, programName, err); status != kExitOk) return status;
    const std::string memory = HomeFolder() + "Qr4PostedFiles.txt";
    // A missing memory file is not an error; only a failed delete of an existing one is.
    if (pw::FileExists(memory) && !pw::DeleteFile(memory)) {
        err << programName << ": unable to delete \"" << memory << "\"" << std::endl;
        return kExitStartupError;
    }
    // A journal left by a crash would teach the memory again at the next
    // start: its records keep their list values but lose their content hashes.
    TCacheJournal journal(HomeFolder() + "Qr4CacheJournal.log");
    try {
        const TCacheJournal::TContents contents = journal.Read();
        std::string text;
        // record is a copy, so zeroing Hash changes only the text written back; 0 is the hash the
        // posted memory treats as unknown.
        for (TJournalRecord record : contents.Records) {
            record.Hash = 0;
            text += FormatJournalLine(record);
        }
        // The journal is rewritten only when it has records and DamagedLine is 0; an empty or
        // damaged journal is left as it is.
        if (!contents.Records.empty() && contents.DamagedLine == 0) pw::WriteFileAtomically(journal.Path(), text);
    } catch (const std::exception& e) {
        err << programName << ": " << e.what() << std::endl;
        return kExitStartupError;
    }
    out << "The memory of posted files is cleared." << std::endl;
    return kExitOk;
}
