#pragma once
// TCaptureWindow: the main window's state and operations, without widgets. It
// owns every long-lived object of the program; whatever shows it (the Qt
// window, the headless runner, tests) implements TCaptureView and forwards the
// operator's actions.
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
#include <string>
#include <vector>

#include "app/capture_view.h"
#include "app/cycle_timer.h"
#include "app/file_item_list.h"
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

class TCaptureWindow : public QObject {
    Q_OBJECT
public:
    // The settings file's one section.
    static constexpr const char* kSection = "Plumwire";
    // The headers of new cache list files.
    static const char* const kTextListHeader;
    static const char* const kAudioListHeader;

    explicit TCaptureWindow(TCaptureView* view, QObject* parent = nullptr);
    ~TCaptureWindow() override;

    // ---- start-up and settings (startup.cpp)
    // The start-up sequence; call once, after the view exists.
    void FormCreate();
    // Copies the settings store into the window's state and sets the buttons and timer.
    void ApplySettings();
    // Loads the XSL document; sets XslLoaded and the Replicate button.
    void LoadXslDocument(const std::string& fileName);
    // Stops a posting run and the post thread in flight (waiting for it, within
    // its time-outs), records its outcome and saves the lists. Called when the
    // window closes; the destructor calls it too.
    void FormDestroy();

    // ---- the cycle (cycle.cpp)
    void Log(const std::string& text);
    void ReplicateBtnClick();
    void StopBtnClick();
    // The check box changed (by the operator or by the program).
    void SetAutoReplicateChecked(bool checked);
    void AutoReplicateBtnClick();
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

    // ---- story preparation (story_preparation.cpp)
    // Loads the story into XMLDocument1 and fills lines with the XSL transform's
    // output; load and transform errors propagate.
    void TransformXmlStory(const std::string& path, std::vector<std::string>& lines);
    // False when the transform holds no empty line (an unreadable story).
    bool PrepareXmlStory(const std::vector<std::string>& lines, const std::string& path);
    // False when the text is too short for the parser (an unreadable story).
    bool PrepareTextStory(const std::string& text, const std::string& path);
    void LinkAudio(const std::string& path, const std::string& audioRef);

    // ---- the posting run (posting_run.cpp)
    void RequestPosting();
    void PostNextStory();
    void PostClientDone();
    bool ReadNextStory(std::vector<std::string>& lines, std::string& path);

    // ---- audio filing (audio_filing.cpp)
    bool OpenNextAudio(std::unique_ptr<pw::ByteStream>& stream, std::string& clipName);
    void FileAudio(const std::string& listPath);

    // ---- audio links (audio_links.cpp)
    void RetitleClip(const std::string& listPath, std::int32_t clipId, const std::string& title);

    // ---- control states the view shows
    bool ReplicateBtnEnabled() const { return replicateEnabled_; }
    bool StopBtnEnabled() const { return stopEnabled_; }
    bool AutoReplicateChecked() const { return autoChecked_; }
    int ProgressPosition() const { return progress_; }
    TCycleTimer& Timer1() { return timer1_; }
    // True while a cycle runs inside ReplicateBtnClick.
    bool CycleRunning() const { return cycleRunning_; }
    // True while a posting run is in progress (stories pending or a post thread in flight).
    bool PostingRunning() const { return !PendingText.empty() || PostClient != nullptr; }

    // Errors that escape a step started by the window itself (a timer tick, a
    // queued posting request, a post thread's completion) go here, as the
    // application's error report; without a handler they are written to
    // stderr. Nothing crosses the event loop.
    std::function<void(std::exception_ptr error)> OnApplicationError;
    // Runs a step behind that boundary.
    void RunGuarded(const std::function<void()>& step);

    TQrKeyValueSections& Settings() { return settings_; }
    TCsvDataSet& TextCacheDataList() { return textCacheDataList_; }
    TCsvDataSet& AudioCacheDataList() { return audioCacheDataList_; }
    TReplicateFtpToLocal& ReplicateFtpToLocal1() { return replicateFtp_; }
    TReplicateLocal& ReplicateLocal1() { return replicateLocal_; }

    // What went wrong since the last ResetFailures: a failed replication, a
    // story whose post failed, a clip that was not filed. The headless mode's
    // exit status reads it.
    struct TFailures {
        bool Replication = false;
        int Stories = 0;
        int Clips = 0;
        bool Any() const { return Replication || Stories > 0 || Clips > 0; }
    };
    const TFailures& Failures() const { return failures_; }
    void ResetFailures() { failures_ = TFailures{}; }

    // The window's own state, named as the system names it.
    bool StopRequested = false;
    std::vector<std::string> PendingText;
    std::vector<std::string> PendingAudio;
    TWirePostClient* PostClient = nullptr;  // the post thread in flight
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
    char DefaultCategory = '?';
    char DefaultPriority = '?';
    std::string ServiceName = "VAD";
    bool ForceService = false;
    std::string FtpUser = "Anonymous";
    std::string FtpPassword;
    std::int32_t CycleDelayMs = 600000;
    std::int32_t MaxSizeBytes = 200000;
    std::array<unsigned char, 256> CharTable{};
    bool RateConvertIncoming = true;
    bool DownloadAudio = true;
    std::int32_t RateChannels = 1;
    std::uint32_t SampleRate = 22050;
    std::string AudioListName;
    std::string AudioDownloadUrl;
    std::string AudioSiteName;
    std::vector<std::string> CycleLogLines;
    bool XslLoaded = false;
    bool Generate45Links = false;
    bool SettingsLoaded = false;  // the settings file was read

    TWireItemObject WireItem;             // the one wire item reused for every story
    TWireTransferObject CycleLogItem;     // the one log queue item reused for every cycle-log entry
    TWireServerSettings ServerSettings;   // wire store address, port, time-outs, retries
    TCodedItemList CategoryMap{"?"};      // category code map
    TCodedItemList PriorityMap{"?"};      // priority code map
    pw::XmlDocument XMLDocument1;         // the story document
    pw::XmlDocument XMLDocument2;         // the XSL document

Q_SIGNALS:
    // The window went back to idle after a cycle or a posting run.
    void BecameIdle();

private:
    friend class TCaptureWindowTestAccess;

    // ---- control states (startup.cpp)
    void SetReplicateEnabled(bool enabled);
    void SetStopEnabled(bool enabled);
    void SetProgress(int position);
    void ControlsChanged();
    // Replicate is enabled by one rule everywhere: settings read, XSL loaded
    // where required, and idle.
    bool MayReplicate() const;

    // ---- cycle helpers (cycle.cpp)
    void ConnectReplicatorEvents(TCustomReplicateFiles& replicator);
    void ReplicateFtpToLocal1CopyStartFile(const std::string& fileName, std::int64_t fileSize,
                                           int filesToCopy, int fileIndex, bool& abortNow);
    void ReplicateFtpToLocal1CopyFileProg(double percentCompleted, bool& abortNow);
    void ReplicateFtpToLocal1DeleteFile(const std::string& fileName, bool& abortNow);
    void ReplicatorSkippedFile(const std::string& fileName, const std::string& reason);
    // Processes pending events so the window stays usable during a replication.
    void PumpEvents();
    void FinishCycle();

    // ---- cache list helpers (cache_lists.cpp)
    void PrepareList(bool audio);
    void SyncList(bool audio);
    void SelectPending(TCsvDataSet& list, std::vector<std::string>& pending);
    // Applies change to the first entry named name (letter case ignored); a
    // failure to store cancels the change.
    template <typename Change>
    void ChangeEntry(TCsvDataSet& list, const std::string& name, Change change);
    bool SaveList(TCsvDataSet& list, const std::string& fileName);

    // ---- posting run helpers (posting_run.cpp)
    // Closing the window during a posting run: stops the run, waits for the
    // post thread in flight (bounded by its time-outs), records its outcome
    // and saves the text list.
    void StopPostingRunForExit();
    // The end of a posting run: buttons, the list, the timer and the cycle-log entry.
    void EndPostingRun();
    // Runs a posting request or completion behind the error boundary; an
    // error ends the run when no post thread is in flight.
    void RunPostingStep(const std::function<void()>& step);

    TCaptureView* view_;
    TQrKeyValueSections settings_;
    TCycleTimer timer1_;
    TCsvDataSet textCacheDataList_;
    TCsvDataSet audioCacheDataList_;
    TReplicateFtpToLocal replicateFtp_;
    TReplicateLocal replicateLocal_;
    TFailures failures_;
    std::unique_ptr<TQfsDebugLogger> debugLogger_;  // the process's debug logger, when no other exists
    bool replicateEnabled_ = true;
    bool stopEnabled_ = false;
    bool autoChecked_ = false;
    bool cycleRunning_ = false;
    bool destroyed_ = false;
    int progress_ = 0;
};
