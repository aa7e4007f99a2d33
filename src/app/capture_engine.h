#pragma once
// TCaptureEngine: the program's core, without widgets. It owns every
// long-lived object of the program and runs the capture cycle: replication,
// the cache lists, audio filing and the posting run. Whatever hosts it (the Qt
// window, the headless runner, tests) implements TCaptureHost and calls its
// operations (run a cycle, stop, switch automatic cycles, shut down).
//
// The operations live in one file per concern:
//   startup.cpp            start-up, settings, exit
//   cycle.cpp              the timed cycle, replication runs, Log, cycle-log entries
//   cache_lists.cpp        the text and audio file lists and the folder scan
//   story_preparation.cpp  turning a cached story into the wire item
//   posting_run.cpp        posting the pending stories one post thread at a time
//   audio_filing.cpp       filing the pending audio into the station's audio list
//   audio_links.cpp        linking stories to their audio clips

#include <QObject>
#include <array>
#include <exception>
#include <functional>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/cache_journal.h"
#include "app/capture_host.h"
#include "app/cycle_outcome.h"
#include "app/cycle_timer.h"
#include "app/file_item_list.h"
#include "app/ftp_security_settings.h"
#include "app/posted_memory.h"
#include "csv/csv_dataset.h"
#include "platform/xml_document.h"
#include "replicate/replicate_ftp.h"
#include "replicate/replicate_local.h"
#include "settings/key_value_sections.h"
#include "wire/coded_item_map.h"
#include "wire/post_client.h"
#include "wire/wire_item.h"
#include "wirequeue/wire_queue_format.h"

namespace pw {
class ByteStream;
}
class TQfsDebugLogger;

// A story the XSL document could not transform: the stylesheet failed, not the story.
class EStylesheetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCaptureEngine : public QObject {
    Q_OBJECT
public:
    // The settings file's one section.
    static constexpr const char* kSection = "Plumwire";
    // The headers of new cache list files.
    static const char* const kTextListHeader;
    static const char* const kAudioListHeader;
    // The default cap on a story file's size, in KB (1024 bytes): 8 MB.
    static constexpr std::int32_t kDefaultMaxStoryKB = 8192;
    // Post Attempts values that end an entry's attempts: a story that the
    // store may or may not hold (no reply after "Post:Now"), and a file that
    // cannot be read. Both read as "not pending" (3 attempts or more).
    static constexpr std::int32_t kUnconfirmedAttempts = 254;
    static constexpr std::int32_t kUnreadableAttempts = 255;

    explicit TCaptureEngine(TCaptureHost* host, QObject* parent = nullptr);
    ~TCaptureEngine() override;

    // ---- start-up and settings (startup.cpp)
    // The start-up sequence; call once, after the host exists.
    void StartUp();
    // Copies the settings store into the engine's state and sets the control states and timer.
    void ApplySettings();
    // Reads the settings file again and applies it (SIGHUP in the headless
    // mode); a file that cannot be read or holds invalid security settings is
    // logged and changes nothing. True when the new settings are in use.
    bool ReloadSettings();
    // Loads the XSL document; sets XslLoaded and whether a cycle may run.
    void LoadStylesheet(const std::string& fileName);
    // Stops a posting run and the post thread in flight (waiting for it, within
    // its time-outs), records its outcome and saves the lists. Called when the
    // program closes; the destructor calls it too.
    void ShutDown();
    // Closing the program without blocking: stops as RequestStop does and
    // lets the story in flight end on its own (its outcome is recorded as
    // usual, then BecameIdle). True when nothing was in flight, so that the
    // host may close at once.
    bool StopForExit();
    // Gives up the story in flight: its post thread stops waiting at once and
    // the outcome is recorded as for any post that did not complete.
    void CancelStoryInFlight();
    // The file name of the story whose post thread is in flight; empty when none.
    std::string StoryInFlight() const {
        return postClient_ != nullptr && !pendingText_.empty() ? pendingText_.front() : std::string();
    }

    // ---- the cycle (cycle.cpp)
    void Log(const std::string& text);
    // Runs one cycle now: replication, the lists, audio filing, then the
    // posting run (queued). Does nothing while a cycle or posting run is on.
    void RunCycle();
    // Asks the cycle's replication and the posting run to stop; the story in
    // flight finishes its attempt.
    void RequestStop();
    // Switches automatic cycles on or off (by the operator or by the program).
    void SetAutoCycle(bool on);
    // The cycle timer fired: runs a cycle behind the error boundary.
    void CycleTimerTick();
    bool ReplicateText();
    bool ReplicateAudio();
    bool RunReplicator(const std::string& sourcePath, const std::string& destinationFolder,
                       const std::string& fileMask);
    void WriteCycleLogEntry(const std::string& keywords = std::string());

    // ---- cache lists (cache_lists.cpp)
    bool ScanFolder(const std::string& mask, TFileItemList& list);
    void PrepareLogFile();
    void PrepareTextList();
    void PrepareAudioList();
    void SyncTextList();
    void SyncAudioList();
    void SelectPendingText();
    void SelectPendingAudio();
    void CountTextAttempt(const std::string& name);
    void CountAudioAttempt(const std::string& name);
    void MarkTextPosted(const std::string& name);
    void MarkAudioPosted(const std::string& name, std::int32_t clipId);
    void MarkTextUnreadable(const std::string& name);
    void MarkAudioUnreadable(const std::string& name);
    // Writes a list to its file; false (with the reason logged) when it fails.
    bool SaveTextList();
    bool SaveAudioList();

    // ---- durable bookkeeping (durable_lists.cpp)
    // Makes one step of an entry durable (in the cache journal) and applies it
    // to the list; the cost does not grow with the list. clipId: the filed
    // clip's id (Done on the audio list).
    void RecordStep(bool audio, TJournalStep step, const std::string& name, std::int32_t clipId = 0);
    // Start-up: loads the memory of posted files (before the lists meet the cache).
    void LoadPostedMemory();
    // Start-up: replays the journal onto the lists (once they met the cache)
    // and settles attempts that a stop of the program interrupted.
    void OpenJournal();
    // Writes both lists and the memory whole, then empties the journal.
    void FoldJournal();
    // Marks cached stories to be posted once more by the next cycle, whatever
    // their state; the names not in the text list are returned.
    std::vector<std::string> PostAgain(const std::vector<std::string>& names);
    // Applies the requests that "--repost" left in the home.
    void ApplyPostAgainRequests();
    // Empties the memory of posted files (and its file).
    void ForgetPosted();
    const TPostedMemory& PostedMemory() const { return postedMemory_; }
    // The log line of a story recorded as unconfirmed.
    static std::string UnconfirmedItemText(const std::string& name);

    // ---- story preparation (story_preparation.cpp)
    // Loads the story into StoryDocument and fills lines with the XSL transform's
    // output; load errors propagate, a transform that fails throws
    // EStylesheetError (the stylesheet's fault, not the story's).
    void TransformXmlStory(const std::string& path, std::vector<std::string>& lines);
    // False when the transform holds no empty line (an unreadable story).
    bool PrepareXmlStory(const std::vector<std::string>& lines, const std::string& path);
    // False when the text is too short for the parser (an unreadable story).
    bool PrepareTextStory(const std::string& text, const std::string& path);
    void LinkAudio(const std::string& path, const std::string& audioRef);

    // ---- the posting run (posting_run.cpp)
    void RequestPostingRun();
    void PostNextStory();
    void RecordPostOutcome();
    bool ReadNextStory(std::vector<std::string>& lines, std::string& path);

    // ---- audio filing (audio_filing.cpp)
    bool OpenNextAudio(std::unique_ptr<pw::ByteStream>& stream, std::string& clipName);
    void FileAudio(const std::string& listPath);

    // ---- audio links (audio_links.cpp)
    void RetitleClip(const std::string& listPath, std::int32_t clipId, const std::string& title);
    // Whether the audio cache list records the clip as filed by this program.
    bool FiledClip(std::int32_t clipId);

    // ---- control states the host shows
    bool CanRunCycle() const { return cycleEnabled_; }
    bool CanStop() const { return stopEnabled_; }
    bool AutoCycleOn() const { return autoCycle_; }
    int ProgressPosition() const { return progress_; }
    TCycleTimer& CycleTimer() { return cycleTimer_; }
    // True while a cycle runs inside RunCycle.
    bool CycleRunning() const { return cycleRunning_; }
    // True while a posting run is in progress (stories pending or a post thread in flight).
    bool PostingRunning() const { return !pendingText_.empty() || postClient_ != nullptr; }
    // True once a stop was asked for in this cycle or posting run.
    bool StopRequested() const { return stopRequested_; }
    // The stories still to post in this posting run, and the clips still to file.
    const std::vector<std::string>& PendingStories() const { return pendingText_; }
    const std::vector<std::string>& PendingClips() const { return pendingAudio_; }
    // The activity-log lines of the cycle in progress (the cycle-log entry's text).
    const std::vector<std::string>& CycleLogLines() const { return cycleLogLines_; }

    // Errors that escape a step started by the engine itself (a timer tick, a
    // queued posting request, a post thread's completion) go here, as the
    // application's error report; without a handler they are written to
    // stderr. Nothing crosses the event loop.
    std::function<void(std::exception_ptr error)> OnApplicationError;
    // Runs a step behind that boundary.
    void RunGuarded(const std::function<void()>& step);
    // Test hook: called with every activity-log line before the host shows
    // it; a test throws from it to make the step that logs the line fail.
    std::function<void(const std::string& text)> BeforeLogLineForTests;

    TQrKeyValueSections& Settings() { return settings_; }
    TCsvDataSet& TextCacheDataList() { return textCacheDataList_; }
    TCsvDataSet& AudioCacheDataList() { return audioCacheDataList_; }
    TReplicateFtpToLocal& FtpReplicator() { return replicateFtp_; }
    TReplicateLocal& FolderReplicator() { return replicateLocal_; }

    // What went wrong since the last ResetFailures: a failed replication, a
    // story whose post failed, a clip that was not filed. The headless mode's
    // exit status reads it.
    struct TFailures {
        bool Replication = false;
        int Stories = 0;
        int Clips = 0;
        // Stories sent whole to a store that did not answer "Post:Now":
        // recorded as unconfirmed, never posted again automatically.
        int Unconfirmed = 0;
        bool Any() const { return Replication || Stories > 0 || Clips > 0 || Unconfirmed > 0; }
    };
    const TFailures& Failures() const { return failures_; }
    void ResetFailures() { failures_ = TFailures{}; }
    // What the last (or the running) cycle did; complete once BecameIdle is emitted.
    const TCycleOutcome& LastCycle() const { return lastCycle_; }

    // The settings and folders in use, read by the hosts and pages.
    std::string SettingsFileName;
    std::string CodeMapFileName;
    std::string FtpHost = "127.0.0.1";
    std::string FeedPath = "/";
    bool UseXmlFiles = false;
    bool AudioFileXmlFileName = false;
    std::string LogFileName;
    std::string TextCacheFolder;
    std::string AudioCacheFolder;
    std::string TextCacheListFileName;
    std::string AudioCacheListFileName;
    std::string JournalFileName;        // the cache journal beside the lists
    std::string PostedMemoryFileName;   // the memory of posted files
    std::string PostAgainFileName;      // requests left by "--repost"
    double PostedMemoryDays = 7;        // how long posted files are remembered
    char DefaultCategory = '?';
    char DefaultPriority = '?';
    std::string ServiceName = "VAD";
    bool ForceService = false;
    std::string FtpUser = "Anonymous";
    std::string FtpPassword;
    std::int32_t CycleDelayMs = 600000;
    // "MaxSize" ("Truncate Lager Then" in the options) in bytes: read and
    // clamped, and used by nothing; no story is ever truncated by it.
    std::int32_t MaxSizeBytes = 200000;
    // A story file larger than this is unreadable (setting "MaxStoryFileSize", in KB).
    std::uint64_t MaxStoryBytes = kDefaultMaxStoryKB * 1024;
    std::array<unsigned char, 256> CharTable{};
    bool RateConvertIncoming = true;
    bool DownloadAudio = true;
    std::int32_t RateChannels = 1;
    std::uint32_t SampleRate = 22050;
    std::string AudioListName;
    std::string AudioDownloadUrl;
    std::string AudioSiteName;
    bool XslLoaded = false;
    std::string XslError;  // why the XSL document did not load or compile; empty when it did, or was missing
    bool Generate45Links = false;
    bool SettingsLoaded = false;  // the settings file was read
    // The key of a setting that is invalid (a security setting that is unknown
    // or contradicts another); empty when none is. Replicate stays off while set.
    std::string InvalidSetting;

    TWireItemObject WireItem;             // the one wire item reused for every story
    TWireTransferObject CycleLogItem;     // the one log queue item reused for every cycle-log entry
    TWireServerSettings ServerSettings;   // wire store address, port, time-outs, retries
    TCodedItemList CategoryMap{"?"};      // category code map
    TCodedItemList PriorityMap{"?"};      // priority code map
    pw::XmlDocument StoryDocument;         // the story document
    pw::XmlDocument StylesheetDocument;         // the XSL document

Q_SIGNALS:
    // The engine went back to idle after a cycle or a posting run.
    void BecameIdle();

private:
    // ---- control states (startup.cpp)
    void SetCycleEnabled(bool enabled);
    void SetStopEnabled(bool enabled);
    void SetProgress(int position);
    void ControlsChanged();
    // The story document's limits: no entities, MaxStoryBytes at most.
    void ApplyStoryLimits();
    // Replicate is enabled by one rule everywhere: settings read, XSL loaded
    // where required, and idle.
    bool MayReplicate() const;
    // The feed is read over FTP (or FTPS, SFTP) rather than from a folder.
    bool UsesFtpSource() const;
    // The first security setting of s that is unknown or contradicts another
    // (none for a folder feed).
    TSettingProblem SecurityProblem(const TQrKeyValueSections& s) const;

    // ---- cycle helpers (cycle.cpp)
    void ConnectReplicatorEvents(TCustomReplicateFiles& replicator);
    void OnCopyStartFile(const std::string& fileName, std::int64_t fileSize,
                                           int filesToCopy, int fileIndex, bool& abortNow);
    void OnCopyProgress(double percentCompleted, bool& abortNow);
    void OnDeleteFile(const std::string& fileName, bool& abortNow);
    // Enables the cycle timer when automatic cycles are on and a cycle may run.
    void UpdateCycleTimer();
    void ReplicatorSkippedFile(const std::string& fileName, const std::string& reason);
    // Processes pending events so the host stays usable during a replication.
    void PumpEvents();
    void FinishCycle();
    // The engine is idle again after a cycle or a posting run: the outcome's
    // duration is taken and BecameIdle emitted.
    void EmitIdle();

    // ---- cache list helpers (cache_lists.cpp)
    void PrepareList(bool audio);
    void SyncList(bool audio);
    void SelectPending(TCsvDataSet& list, std::vector<std::string>& pending);
    // Applies change to the first entry named name (letter case ignored); a
    // failure to store cancels the change.
    template <typename Change>
    void ChangeEntry(TCsvDataSet& list, const std::string& name, Change change);
    bool SaveList(TCsvDataSet& list, const std::string& fileName);
    // Moves the list's cursor to the entry named name (letter case ignored)
    // through an index of names, rebuilt when the list has changed under it.
    bool FindEntry(TCsvDataSet& list, const std::string& name);
    // A new entry for a file that was posted or filed before and came back
    // unchanged takes the remembered outcome; true when it did.
    bool TakeRememberedOutcome(bool audio, TCsvDataSet& list, const std::string& name, std::int64_t size);
    // Settles an attempt that a stop of the program cut short (at start-up).
    void SettleInterruptedAttempt(const TJournalRecord& last);
    // Filings a stop cut short: recorded as filed when the audio list holds
    // the clip, else left counted (at start-up, once the settings are read).
    void SettleInterruptedFilings();
    std::vector<TJournalRecord> interruptedAudio_;
    int runUnconfirmed_ = 0;  // stories left unconfirmed by the posting run in progress
    // The id of the clip filed for the cached audio file name since when, or 0.
    std::int32_t FiledClipId(const std::string& name, double since);

    // ---- posting run helpers (posting_run.cpp)
    // Shutting down during a posting run: stops the run, waits for the
    // post thread in flight (bounded by its time-outs), records its outcome
    // and saves the text list.
    void StopPostingRunForExit();
    // The end of a posting run: control states, the list, the timer and the cycle-log entry.
    void EndPostingRun();
    // Runs a posting request or completion behind the error boundary; an
    // error ends the run when no post thread is in flight.
    void RunPostingStep(const std::function<void()>& step);

    TCaptureHost* host_;
    bool stopRequested_ = false;
    std::vector<std::string> pendingText_;   // stories still to post in this run
    std::vector<std::string> pendingAudio_;  // clips still to file in this cycle
    TWirePostClient* postClient_ = nullptr;  // the post thread in flight
    std::vector<std::string> cycleLogLines_;
    TQrKeyValueSections settings_;
    TCycleTimer cycleTimer_;
    TCsvDataSet textCacheDataList_;
    TCsvDataSet audioCacheDataList_;
    TReplicateFtpToLocal replicateFtp_;
    TReplicateLocal replicateLocal_;
    TFailures failures_;
    TCycleOutcome lastCycle_;
    std::unique_ptr<TCacheJournal> journal_;
    TPostedMemory postedMemory_;
    std::unordered_map<std::string, int> textIndex_;   // upper-case name -> record number
    std::unordered_map<std::string, int> audioIndex_;
    std::unique_ptr<TQfsDebugLogger> debugLogger_;  // the process's debug logger, when no other exists
    bool cycleEnabled_ = true;
    bool stopEnabled_ = false;
    bool autoCycle_ = false;
    bool cycleRunning_ = false;
    bool destroyed_ = false;
    int progress_ = 0;
};
