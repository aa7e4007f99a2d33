#pragma once
// The replication engine: mirrors the files directly inside one source folder
// into one destination folder. A run lists both sides, deletes destination
// files that are extra or must be replaced, then copies what the destination
// lacks. How a folder is opened, listed, copied from and deleted in is left to
// the descendants (folder source, FTP source). Progress and outcome are
// reported through callbacks, each able to abort the run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/datetime.h"

// Status codes of a run (0 = success). The sources share -10 ... -14; -2 and
// -16 ... -20 belong to the FTP source.
enum : int {
    kReplicateOk = 0,
    kReplicateAborted = -1,
    kReplicateListingFailed = -2,
    kReplicateSourcePathInvalid = -10,
    kReplicateDestPathInvalid = -11,
    kReplicateDestPathNotCreated = -12,
    kReplicateFileNotCopied = -13,
    kReplicateFileNotDeleted = -14,
    kReplicateInternetInitFailed = -16,
    kReplicateFtpInitFailed = -17,
    kReplicateReadFailed = -18,
    kReplicateWriteFailed = -19,
    kReplicateCreateFailed = -20,
};

// What a listing knows of one file.
struct TReplicateFileInfo {
    std::uint32_t FileSize = 0;    // low 32 bits of the byte count
    pw::TDateTime FileDate = 0;    // last modification, local time, two-second steps
};

struct TReplicateFileEntry {
    std::string Name;  // bare name, no folder
    TReplicateFileInfo Info;
    // When the file last changed, as UTC and as precisely as the source can
    // tell: the change happened in [ChangedUtc, ChangedUtc + ChangeResolution
    // seconds). Used for MinFileAge; 0 when unknown (FileDate then stands in,
    // to its two seconds).
    pw::TDateTime ChangedUtc = 0;
    int ChangeResolution = 0;
};

// A listing in the order its side returned it.
using TReplicateFileList = std::vector<TReplicateFileEntry>;

// Index of the entry whose name equals name but for letter case, or -1.
int IndexOfFileName(const TReplicateFileList& list, std::string_view name);

// Decides, one name at a time in listing order, which source names a run may
// use: a name that is not a safe file name, or that equals an admitted name
// but for letter case, is refused with the reason for the log. Holds one key
// per admitted name.
class TSourceNameCheck {
public:
    // True when name is admitted; kept holds the names admitted so far, and
    // name is taken to become kept[kept.size()]. Otherwise reason is set.
    bool Admit(const std::string& name, const TReplicateFileList& kept, std::string& reason);
    void Clear() { Seen_.clear(); }

private:
    std::unordered_map<std::string, std::size_t> Seen_;  // upper-case name -> index in kept
};

class TCustomReplicateFiles;

// Raised at least every tenth of a second while a source waits on the
// network (connecting, listing, downloading), also when no byte arrives, so
// that a caller can keep its window responsive and abort a stalled run.
using TReplicateWaiting = std::function<void(TCustomReplicateFiles& Sender, bool& AbortNow)>;

// Event types; each handler receives the replicator first.
using TReplicateDeleteFile =
    std::function<void(TCustomReplicateFiles& Sender, const std::string& FileName, bool& AbortNow)>;
using TReplicateCopyStartFile =
    std::function<void(TCustomReplicateFiles& Sender, const std::string& FileName,
                       std::int64_t FileSize, int FilesToCopy, int FileIndex, bool& AbortNow)>;
using TReplicateCopyFileProg =
    std::function<void(TCustomReplicateFiles& Sender, double PercentCompleted, bool& AbortNow)>;
using TReplicateCopyedFile =
    std::function<void(TCustomReplicateFiles& Sender, const std::string& FileName,
                       const TReplicateFileInfo& FileInfo, bool& AbortNow)>;
using TReplicateCompleted =
    std::function<void(TCustomReplicateFiles& Sender, const std::string& Msg, int StatusCode)>;
using TReplicateValidatedDestination =
    std::function<void(TCustomReplicateFiles& Sender, bool& AbortNow)>;
using TReplicateValidatedSource = std::function<void(TCustomReplicateFiles& Sender, bool& AbortNow)>;
// A source entry the run left alone because its name cannot be used as a file
// of the destination folder (empty, ".", "..", a "/", "\", NUL or control
// character), because it equals an earlier name but for letter case, because
// it is not a plain file (a link on an FTP server), because it changed less
// than MinFileAge seconds ago (left for a later run), or, for an FTP listing,
// a line that could not be read (FileName is then the line). FileName is
// shown printable (control characters as \xNN); Reason is a sentence.
using TReplicateSkippedFile =
    std::function<void(TCustomReplicateFiles& Sender, const std::string& FileName,
                       const std::string& Reason)>;
// A file the run could not copy for a reason of its own (the server refused
// to send it, its name is too long, it could not be written or renamed): the
// run went on with the next file, and the file is tried again in the next
// run. FileName is shown printable; Reason is a sentence.
using TReplicateFileProblem =
    std::function<void(TCustomReplicateFiles& Sender, const std::string& FileName,
                       const std::string& Reason)>;
// A remark about the run as a whole, for the log (how many more entries were
// skipped than were named, a server that took fewer connections).
using TReplicateNote = std::function<void(TCustomReplicateFiles& Sender, const std::string& Text)>;

class TCustomReplicateFiles {
public:
    TCustomReplicateFiles() = default;
    virtual ~TCustomReplicateFiles() = default;
    TCustomReplicateFiles(const TCustomReplicateFiles&) = delete;
    TCustomReplicateFiles& operator=(const TCustomReplicateFiles&) = delete;

    // One run; its outcome is in LastStatus() and OnReplicateCompleted. An
    // exception from an operation or a handler leaves after the source and
    // destination were closed, with LastStatus() 0 and no completion event.
    void Replicate();

    // The message for a status code. Descendants answer their own codes and
    // hand the others to this one.
    virtual void StatusMessage(int code, std::string& text) const;
    std::string StatusText(int code) const {
        std::string text;
        StatusMessage(code, text);
        return text;
    }

    int LastStatus() const { return LastStatus_; }
    // Files of the last run that could not be copied (see OnFileProblem). A
    // run with problems still has LastStatus() 0: only a failure of the
    // session (opening, listing, the connection) fails a run.
    int ProblemCount() const { return Problems_; }
    // The run's outcome for the log: StatusText(LastStatus()), or, for a run
    // that completed with problems, "Replication completed with N problems."
    std::string OutcomeText() const;
    bool AbortNow() const { return AbortNow_; }

    const std::string& SourcePath() const { return SourcePath_; }
    void SetSourcePath(std::string value) { SourcePath_ = std::move(value); }
    const std::string& SourceFileMask() const { return SourceFileMask_; }
    void SetSourceFileMask(std::string value) { SourceFileMask_ = std::move(value); }
    const std::string& DestinationPath() const { return DestinationPath_; }
    void SetDestinationPath(std::string value) { DestinationPath_ = std::move(value); }

    bool AllowOverwrite() const { return AllowOverwrite_; }
    void SetAllowOverwrite(bool value) { AllowOverwrite_ = value; }
    bool CreateDestPath() const { return CreateDestPath_; }
    void SetCreateDestPath(bool value) { CreateDestPath_ = value; }
    bool UpdateOnlyNewer() const { return UpdateOnlyNewer_; }
    void SetUpdateOnlyNewer(bool value) { UpdateOnlyNewer_ = value; }
    bool RemoveExtraFiles() const { return RemoveExtraFiles_; }
    void SetRemoveExtraFiles(bool value) { RemoveExtraFiles_ = value; }
    bool IgnoreDate() const { return IgnoreDate_; }
    void SetIgnoreDate(bool value) { IgnoreDate_ = value; }
    bool IgnoreSize() const { return IgnoreSize_; }
    void SetIgnoreSize(bool value) { IgnoreSize_ = value; }

    // Seconds. A source file that changed less than this long ago may still
    // be being written: it is left for a later run (not copied, and a
    // destination file of that name is neither replaced nor deleted) and
    // reported once through OnSkippedFile. 0 (the default) takes every file.
    int MinFileAge() const { return MinFileAge_; }
    void SetMinFileAge(int seconds) { MinFileAge_ = seconds < 0 ? 0 : seconds; }

    // After a run: the names the run left for a later one because of
    // MinFileAge, and whether it held back the deletion of destination files
    // the source did not list (an FTP listing had lines it could not read).
    const std::vector<std::string>& HeldFiles() const { return HeldFiles_; }
    bool KeptUnlistedFiles() const { return KeepUnlisted_; }

    // Filled during a run, empty between runs.
    const TReplicateFileList& SourceFiles() const { return SourceFiles_; }
    const TReplicateFileList& DestFiles() const { return DestFiles_; }

    TReplicateDeleteFile OnDeleteFile;
    TReplicateCopyStartFile OnCopyStartFile;
    TReplicateCopyFileProg OnCopyFileProg;
    TReplicateCopyedFile OnCopyedFile;
    TReplicateCompleted OnReplicateCompleted;
    TReplicateValidatedDestination OnValidatedDestination;
    TReplicateValidatedSource OnValidatedSource;
    TReplicateSkippedFile OnSkippedFile;
    TReplicateFileProblem OnFileProblem;
    TReplicateNote OnNote;
    TReplicateWaiting OnWaiting;

    // A run names at most this many skipped entries one by one; the rest are
    // counted in one note, so that a hostile listing cannot flood the log.
    static constexpr int kMaxNamedSkips = 20;

protected:
    // ListSource may return this: the source listing succeeded but holds
    // nothing to mirror; the run then deletes and copies nothing and ends
    // with status 0.
    static constexpr int kNothingToReplicate = 1;
    // CopyFile may return this after ReportProblem: this one file could not
    // be copied; the run goes on with the next.
    static constexpr int kFileProblem = 2;

    virtual int OpenSource() = 0;
    virtual void CloseSource() = 0;
    virtual int OpenDestination() = 0;
    virtual void CloseDestination() = 0;
    // Empties list, then adds every source file matching mask.
    virtual int ListSource(TReplicateFileList& list, const std::string& mask) = 0;
    // Copies one source file into the destination folder, raising
    // OnCopyFileProg; -1 when a progress handler aborted.
    virtual int CopyFile(const std::string& fileName, const TReplicateFileInfo& info) = 0;
    // Empties list, then adds every file of the destination folder.
    virtual int ListDestination(TReplicateFileList& list) = 0;
    virtual int DeleteDestFile(const std::string& fileName) = 0;
    // Copies the copy list, raising OnCopyStartFile before and OnCopyedFile
    // after each file: one file after the other through CopyFile. A source
    // that copies several files at once replaces it, using StartCopy and
    // EndCopy. 0, or the status that ends the run.
    virtual int CopyList(const TReplicateFileList& files);
    // Raises OnCopyStartFile for files[index - 1]; true when the run was
    // aborted.
    bool StartCopy(const TReplicateFileEntry& entry, int index, int count);
    // After a copy with status 0 (raises OnCopyedFile) or kFileProblem
    // (already reported). True when the run was aborted.
    bool EndCopy(const TReplicateFileEntry& entry, int status);
    // Counts a file the run could not copy and raises OnFileProblem; returns
    // kFileProblem for CopyFile to hand on.
    int ReportProblem(std::string_view fileName, const std::string& reason);
    void Note(const std::string& text) {
        if (OnNote) OnNote(*this, text);
    }

    // Raises OnCopyFileProg with the given abort flag (the run's or a
    // download's own).
    void DoCopyFileProg(double percent, bool& abortNow);
    bool& RunAbortFlag() { return AbortNow_; }
    void DoWaiting(bool& abortNow) {
        if (OnWaiting) OnWaiting(*this, abortNow);
    }
    // Counts skipped entries that are not named (see kMaxNamedSkips).
    void CountSkipped(std::size_t count) { UnnamedSkips_ += count; }
    // Reports a skipped entry through OnSkippedFile.
    void ReportSkipped(std::string_view fileName, const std::string& reason);
    // Takes out of list, and reports, every name that is not a safe file name
    // and every name equal to an earlier one but for letter case.
    void FilterSourceList(TReplicateFileList& list);
    // For ListSource: the listing may lack files (a line could not be read),
    // so this run deletes no destination file that the listing does not name.
    void KeepUnlistedDestFiles() { KeepUnlisted_ = true; }
    // The current time as UTC on the source's clock, for MinFileAge.
    virtual pw::TDateTime SourceClockUtc() const;

private:
    void HoldYoungFiles(TReplicateFileList& list);
    void NoteUnnamedSkips();
    bool MustRemove(const TReplicateFileInfo& source, const TReplicateFileInfo& dest) const;
    int Run(bool& sourceOpen, bool& destOpen);
    void CloseAll(bool sourceOpen, bool destOpen);

    TReplicateFileList SourceFiles_;
    TReplicateFileList DestFiles_;
    std::vector<std::string> HeldFiles_;
    std::string SourcePath_;
    std::string SourceFileMask_ = "*.*";
    std::string DestinationPath_;
    int LastStatus_ = 0;
    int Problems_ = 0;
    int NamedSkips_ = 0;
    std::size_t UnnamedSkips_ = 0;
    int MinFileAge_ = 0;
    bool AbortNow_ = false;
    bool KeepUnlisted_ = false;
    bool AllowOverwrite_ = true;
    bool CreateDestPath_ = false;
    bool UpdateOnlyNewer_ = true;
    bool RemoveExtraFiles_ = true;
    bool IgnoreDate_ = false;
    bool IgnoreSize_ = false;
};

// The name with control characters and DEL written as \xNN, for messages.
std::string PrintableFileName(std::string_view name);
