/*
 * Carries out one replication run for every kind of source. Replicate resets the per-run state and
 * calls Run. Run opens the source, then the destination, and lists the source. It filters out
 * unusable or case-duplicate names, holds back young files and lists the destination. It then
 * builds a case-insensitive plan, deletes what the plan names and hands the rest of the source
 * listing to CopyList. CopyList drives the virtual CopyFile file by file: a per-file problem is
 * counted and passed over, while any other nonzero status ends the run. CloseAll runs whether Run
 * returns or throws, and always before the completion event.
 */
#include "replicate/replicate_files.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "platform/codepage.h"
#include "platform/files.h"

// A linear scan in which the first case-insensitive match wins; an empty list gives -1.
int IndexOfFileName(const TReplicateFileList& list, std::string_view name) {
    for (size_t i = 0; i < list.size(); ++i)
        if (pw::AnsiSameText(list[i].Name, name)) return static_cast<int>(i);
    return -1;
}

std::string PrintableFileName(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    // Bytes below 32 and byte 127 become "\x" plus two upper-case hex digits, so a tab (9) becomes
    // "\x09". Bytes 128 and up pass through unchanged, so multibyte names stay readable.
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Only 0 and -1 have their own text here; every other code gets the generic message unless a
// descendant answers it first.
void TCustomReplicateFiles::StatusMessage(int code, std::string& text) const {
    switch (code) {
        case kReplicateOk:
            text = "Replication completed, no problems reported.";
            break;
        case kReplicateAborted:
            text = "The replication was aborted!";
            break;
        default:
            text = "Unknow error occured!";
            break;
    }
}

// abortNow may be a download's own flag rather than the run's, so a handler can stop one transfer
// without aborting the run.
void TCustomReplicateFiles::DoCopyFileProg(double percent, bool& abortNow) {
    if (OnCopyFileProg) OnCopyFileProg(*this, percent, abortNow);
}

std::string TCustomReplicateFiles::OutcomeText() const {
    // A failed or aborted run reports its status text. Only a successful run with problems gets
    // the count: Problems_ 3 gives "Replication completed with 3 problems."
    if (LastStatus_ != 0 || Problems_ == 0) return StatusText(LastStatus_);
    return "Replication completed with " + std::to_string(Problems_) +
           (Problems_ == 1 ? " problem." : " problems.");
}

void TCustomReplicateFiles::ReportSkipped(std::string_view fileName, const std::string& reason) {
    // Once 20 entries are named, each further skip is only counted, so the 21st and later ones
    // appear in the single note.
    if (NamedSkips_ >= kMaxNamedSkips) {
        ++UnnamedSkips_;  // counted in NoteUnnamedSkips
        return;
    }
    ++NamedSkips_;
    if (OnSkippedFile) OnSkippedFile(*this, PrintableFileName(fileName), reason);
}

void TCustomReplicateFiles::NoteUnnamedSkips() {
    if (UnnamedSkips_ == 0) return;
    const std::size_t more = UnnamedSkips_;
    // Reset so that the second call in Replicate does not repeat the note. NamedSkips_ is left as
    // it is, so the note can say "the first 20".
    UnnamedSkips_ = 0;  // noted once
    Note(std::to_string(more) + " more " + (more == 1 ? "entry was" : "entries were") +
         " skipped; only the first " + std::to_string(NamedSkips_) + " are named.");
}

int TCustomReplicateFiles::ReportProblem(std::string_view fileName, const std::string& reason) {
    // Counted even when no handler is set, so ProblemCount and OutcomeText stay right.
    ++Problems_;
    if (OnFileProblem) OnFileProblem(*this, PrintableFileName(fileName), reason);
    return kFileProblem;
}

bool TCustomReplicateFiles::StartCopy(const TReplicateFileEntry& entry, int index, int count) {
    // The handler receives count before index; index is 1-based. A handler may set AbortNow_, and
    // that value is returned.
    if (OnCopyStartFile) OnCopyStartFile(*this, entry.Name, entry.Info.FileSize, count, index, AbortNow_);
    return AbortNow_;
}

bool TCustomReplicateFiles::EndCopy(const TReplicateFileEntry& entry, int status) {
    // kFileProblem was already reported through ReportProblem, so OnCopyedFile is raised only for
    // status 0.
    if (status == 0 && OnCopyedFile) OnCopyedFile(*this, entry.Name, entry.Info, AbortNow_);
    return AbortNow_;
}

int TCustomReplicateFiles::CopyList(const TReplicateFileList& files) {
    const int count = static_cast<int>(files.size());
    for (int i = 0; i < count; ++i) {
        const TReplicateFileEntry& entry = files[static_cast<size_t>(i)];
        // An abort returns 0 here; Replicate turns 0 with AbortNow_ set into kReplicateAborted.
        if (StartCopy(entry, i + 1, count)) return 0;
        const int status = CopyFile(entry.Name, entry.Info);
        // kFileProblem goes on to the next file. CopyFile's -1 after a progress-handler abort ends
        // the run with that value, which equals kReplicateAborted.
        if (status != 0 && status != kFileProblem) return status;
        if (EndCopy(entry, status)) return 0;
    }
    return 0;
}

bool TSourceNameCheck::Admit(const std::string& name, const TReplicateFileList& kept, std::string& reason) {
    if (!pw::IsSafeFileName(name)) {
        reason = "The name cannot be used as a file name; the file was skipped.";
        return false;
    }
    // The key maps to kept.size(), the slot the caller is about to fill. On a duplicate, the
    // stored index points at the first admitted spelling, which the reason then quotes.
    auto [it, inserted] = Seen_.emplace(pw::AnsiUpperCase(name), kept.size());
    if (!inserted) {
        reason = "The name differs only in letter case from \"" + PrintableFileName(kept[it->second].Name) +
                 "\"; the file was skipped.";
        return false;
    }
    return true;
}

void TCustomReplicateFiles::FilterSourceList(TReplicateFileList& list) {
    TSourceNameCheck check;
    TReplicateFileList kept;
    kept.reserve(list.size());
    std::string reason;
    for (TReplicateFileEntry& entry : list) {
        // reason is reused across entries and is read only after a refusal, which always sets it.
        if (!check.Admit(entry.Name, kept, reason)) {
            ReportSkipped(entry.Name, reason);
            continue;
        }
        kept.push_back(std::move(entry));
    }
    // The moved-from entries of list are discarded here.
    list = std::move(kept);
}

pw::TDateTime TCustomReplicateFiles::SourceClockUtc() const { return pw::NowUtc(); }

void TCustomReplicateFiles::HoldYoungFiles(TReplicateFileList& list) {
    // The setter clamps negative values to 0, so only a positive age holds files.
    if (MinFileAge_ <= 0) return;
    constexpr double kMsPerDay = 24.0 * 60 * 60 * 1000;
    const pw::TDateTime now = SourceClockUtc();
    const std::string minimum = std::to_string(MinFileAge_);
    TReplicateFileList settled;
    settled.reserve(list.size());
    for (TReplicateFileEntry& entry : list) {
        pw::TDateTime changed = entry.ChangedUtc;
        int resolution = entry.ChangeResolution;
        // With no UTC change time known, the local FileDate is converted and given a two-second
        // resolution.
        if (changed == 0) {
            changed = pw::LocalToUtc(entry.Info.FileDate);
            resolution = 2;
        }
        // The age counts from the latest moment the change can have happened
        // at the listing's resolution, so a file is never taken too young.
        // (In whole milliseconds: day fractions are not exact.)
        const std::int64_t sinceMs = std::llround((now - changed) * kMsPerDay);
        // With MinFileAge 60 and resolution 2, a change 61.5 s ago gives 61500 - 2000 = 59500 <
        // 60000, so the file is held; at 62 s the result is 60000 and the file is taken.
        if (sinceMs - std::int64_t{resolution} * 1000 >= std::int64_t{MinFileAge_} * 1000) {
            settled.push_back(std::move(entry));
            continue;
        }
        // Only a date more than a second ahead counts as future; nearer dates are reported as too
        // young.
        const bool future = sinceMs < -1000;
        ReportSkipped(entry.Name, future ? "The file is dated in the future (by this computer's clock); "
                                           "it is left for a later run."
                                         : "The file changed less than " + minimum +
                                               " seconds ago and may still be being written; "
                                               "it is left for a later run.");
        // Run reads these names so that a destination file of the same name is not deleted as
        // extra.
        HeldFiles_.push_back(std::move(entry.Name));
    }
    list = std::move(settled);
}

bool TCustomReplicateFiles::MustRemove(const TReplicateFileInfo& source,
                                       const TReplicateFileInfo& dest) const {
    if (!AllowOverwrite_) return false;
    if (!IgnoreSize_ && source.FileSize != dest.FileSize) return true;
    // Different dates replace the file unless UpdateOnlyNewer is set. In that case a source dated
    // before the destination copy leaves the destination untouched.
    if (!IgnoreDate_ && source.FileDate != dest.FileDate &&
        (!UpdateOnlyNewer_ || source.FileDate > dest.FileDate))
        return true;
    return false;
}

// Closes only the sides that were opened, and empties both lists so that SourceFiles() and
// DestFiles() are empty between runs.
void TCustomReplicateFiles::CloseAll(bool sourceOpen, bool destOpen) {
    if (sourceOpen) CloseSource();
    if (destOpen) CloseDestination();
    SourceFiles_.clear();
    DestFiles_.clear();
}

int TCustomReplicateFiles::Run(bool& sourceOpen, bool& destOpen) {
    // Also stops on an abort that a handler set while a listing was running.
    auto stopped = [this](int status) { return status != 0 || AbortNow_; };

    int status = OpenSource();
    if (status != 0) return status;
    // Set only after a successful open, so CloseAll never closes a side that failed to open. The
    // reference reaches Replicate even when an exception escapes.
    sourceOpen = true;
    if (OnValidatedSource) OnValidatedSource(*this, AbortNow_);
    // An abort returns 0 here, and Replicate then turns it into kReplicateAborted.
    if (AbortNow_) return 0;

    status = OpenDestination();
    if (status != 0) return status;
    destOpen = true;
    if (OnValidatedDestination) OnValidatedDestination(*this, AbortNow_);
    if (AbortNow_) return 0;

    status = ListSource(SourceFiles_, SourceFileMask_);
    // Even with RemoveExtraFiles set, an empty source deletes nothing on the destination.
    if (status == kNothingToReplicate) return 0;
    if (stopped(status)) return status;
    // Done here for every source, so that no name from a listing ever
    // reaches CopyFile or the plan unchecked (the FTP source also filters
    // first, to tell a listing without a usable file).
    FilterSourceList(SourceFiles_);
    HoldYoungFiles(SourceFiles_);
    NoteUnnamedSkips();
    std::unordered_set<std::string> heldKeys;
    for (const std::string& name : HeldFiles_) heldKeys.insert(pw::AnsiUpperCase(name));

    status = ListDestination(DestFiles_);
    if (stopped(status)) return status;

    // The plan: destination files to delete, compared by name without regard
    // to letter case. Each name is upper-cased once. A file the source
    // replaces under the very same name is not deleted first: the new copy
    // is renamed over it once complete, so a copy that fails keeps the old.
    std::vector<std::string> sourceKeys;
    sourceKeys.reserve(SourceFiles_.size());
    std::unordered_map<std::string, size_t> sourceIndex;
    sourceIndex.reserve(SourceFiles_.size());
    for (size_t i = 0; i < SourceFiles_.size(); ++i) {
        sourceKeys.push_back(pw::AnsiUpperCase(SourceFiles_[i].Name));
        // FilterSourceList has already removed case duplicates, so every key here is unique.
        sourceIndex.emplace(sourceKeys.back(), i);
    }

    std::vector<std::string> destKeys;
    destKeys.reserve(DestFiles_.size());
    TReplicateFileList removal;
    std::unordered_set<std::string> removalKeys;  // deleted first or replaced
    for (const TReplicateFileEntry& dest : DestFiles_) {
        destKeys.push_back(pw::AnsiUpperCase(dest.Name));
        const std::string& key = destKeys.back();
        const auto found = sourceIndex.find(key);
        if (found != sourceIndex.end()) {
            // A matching file with no reason for replacement stays on the destination and, further
            // down, drops out of the copy list.
            if (!MustRemove(SourceFiles_[found->second].Info, dest.Info)) continue;
            removalKeys.insert(key);
            // The key goes into removalKeys so that the source file is still copied. Only a
            // destination name spelt differently from the source's is deleted first.
            if (SourceFiles_[found->second].Name != dest.Name) removal.push_back(dest);
        } else if (RemoveExtraFiles_ && !KeepUnlisted_ && heldKeys.count(key) == 0) {
            removal.push_back(dest);
            removalKeys.insert(key);
        }
    }

    // Deletions run in destination-listing order; a failed deletion ends the run before any file
    // is copied.
    for (const TReplicateFileEntry& entry : removal) {
        if (OnDeleteFile) OnDeleteFile(*this, entry.Name, AbortNow_);
        if (AbortNow_) return 0;
        status = DeleteDestFile(entry.Name);
        if (status != 0) return status;
    }

    // What the destination keeps is not copied; the rest of the source
    // listing, in its order, is the copy list.
    std::unordered_set<std::string> kept;
    kept.reserve(DestFiles_.size());
    TReplicateFileList remaining;
    for (size_t i = 0; i < DestFiles_.size(); ++i) {
        if (removalKeys.count(destKeys[i]) != 0) continue;
        kept.insert(std::move(destKeys[i]));
        remaining.push_back(std::move(DestFiles_[i]));
    }
    DestFiles_ = std::move(remaining);
    TReplicateFileList copies;
    for (size_t i = 0; i < SourceFiles_.size(); ++i)
        if (kept.count(sourceKeys[i]) == 0) copies.push_back(std::move(SourceFiles_[i]));
    SourceFiles_ = std::move(copies);

    return CopyList(SourceFiles_);
}

void TCustomReplicateFiles::Replicate() {
    LastStatus_ = 0;
    Problems_ = 0;
    NamedSkips_ = 0;
    UnnamedSkips_ = 0;
    AbortNow_ = false;
    // Reset so that a source has to call KeepUnlistedDestFiles again in each run.
    KeepUnlisted_ = false;
    HeldFiles_.clear();
    SourceFiles_.clear();
    DestFiles_.clear();

    bool sourceOpen = false;
    bool destOpen = false;
    int result = 0;
    try {
        result = Run(sourceOpen, destOpen);
    } catch (...) {
        CloseAll(sourceOpen, destOpen);
        throw;
    }
    CloseAll(sourceOpen, destOpen);
    // Run may have ended on an error after the listing had counted skips, before reaching its own
    // call; the counter reset keeps this call from repeating the note.
    NoteUnnamedSkips();  // also after a listing that ended the run

    // A run that stopped on an abort reports kReplicateAborted, not success.
    if (result == 0 && AbortNow_) result = kReplicateAborted;
    LastStatus_ = result;
    if (OnReplicateCompleted) OnReplicateCompleted(*this, OutcomeText(), result);
}
