// Start-up, settings and shut-down of the capture engine.
#include <QMetaObject>
#include <algorithm>
#include <limits>

#include "app/capture_engine.h"
#include "audio/audio_list_file.h"
#include "audio/debug_logger.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// The copy options both replicators are designed with.
void SetDesignCopyOptions(TCustomReplicateFiles& replicator) {
    // Both replicators get the same source root, the "*.txt" mask and the same copy rules from
    // here; the constructor then adds the FTP-only options to the FTP one alone.
    replicator.SetSourcePath("/");
    replicator.SetSourceFileMask("*.txt");
    replicator.SetUpdateOnlyNewer(true);
    replicator.SetRemoveExtraFiles(true);
    replicator.SetCreateDestPath(true);
    replicator.SetIgnoreDate(true);
    replicator.SetAllowOverwrite(true);
    replicator.SetIgnoreSize(false);
}

}  // namespace

TCaptureEngine::TCaptureEngine(TCaptureHost* host, QObject* parent)
    : QObject(parent), host_(host), cycleTimer_(this) {
    // Each entry of CharTable holds its own index, so it starts as an identity table: entry 65
    // holds 65, entry 200 holds 200.
    for (size_t i = 0; i < CharTable.size(); ++i) CharTable[i] = static_cast<unsigned char>(i);
    // These are the fallbacks that ApplySettings passes as defaults, so any key missing from the
    // settings file keeps them. Retries is the exception: ApplySettings sets it back to 2 whatever
    // the file says.
    ServerSettings.Address = "127.0.0.1";
    ServerSettings.Port = "5505";
    ServerSettings.ConnectTimeout = 45;
    ServerSettings.SendTimeout = 45;
    ServerSettings.Retries = 2;
    // 300000 ms is 5 minutes; the "Next replication in" messages divide the interval by 60000, so
    // they show 5.
    cycleTimer_.SetInterval(300000);
    cycleTimer_.OnTimer = [this] { CycleTimerTick(); };

    // The FTP replicator takes the shared options plus its own time and passive-mode settings. The
    // local one takes only the shared options. Both then have their events connected the same way.
    SetDesignCopyOptions(replicateFtp_);
    replicateFtp_.SetUseUTCTime(true);
    replicateFtp_.SetUsePassiveFtp(true);
    replicateFtp_.SetUseSystemDefaults(false);
    replicateFtp_.SetFtpIgnoreYear(false);
    SetDesignCopyOptions(replicateLocal_);
    ConnectReplicatorEvents(replicateFtp_);
    ConnectReplicatorEvents(replicateLocal_);
}

TCaptureEngine::~TCaptureEngine() {
    // ShutDown runs first, so a story in flight is waited for and its outcome recorded. OnTimer is
    // cleared only afterwards, so a later tick no longer reaches CycleTimerTick on an engine being
    // destroyed.
    ShutDown();
    cycleTimer_.OnTimer = nullptr;
}

void TCaptureEngine::StartUp() {
    // One debug logger for the process: filing failures reach it.
    if (TQfsDebugLogger::Instance() == nullptr) debugLogger_ = std::make_unique<TQfsDebugLogger>();

    const std::string exe = pw::ExecutablePath();
    const std::string folder = pw::ExtractFilePath(exe);

    // Each cache list is closed before its file name changes, so a list opened by an earlier
    // StartUp is not left on the old file. All these files sit in the executable's folder.
    textCacheDataList_.Close();
    TextCacheListFileName = folder + "Qr4TextCacheList.csv";
    textCacheDataList_.SetFileName(TextCacheListFileName);
    TextCacheFolder = folder + "DataCache/";
    LogFileName = pw::ChangeFileExt(exe, ".logfile");
    audioCacheDataList_.Close();
    AudioCacheListFileName = folder + "Qr4AudioCacheList.csv";
    audioCacheDataList_.SetFileName(AudioCacheListFileName);
    AudioCacheFolder = folder + "DataCache/Audio/";

    // The screen and the cycle log lines are reset before any Prepare or Sync call logs, so this
    // start-up's messages begin fresh.
    cycleLogLines_.clear();
    if (host_ != nullptr) host_->ResetScreen();

    // The list names and folders set above must exist before these calls, and the lists are
    // prepared before they are synced.
    PrepareLogFile();
    PrepareTextList();
    PrepareAudioList();
    SyncTextList();
    SyncAudioList();

    // CodeMapFileName must be set before ApplySettings, which loads both code maps from it.
    SettingsFileName = pw::ChangeFileExt(exe, ".config");
    CodeMapFileName = pw::ChangeFileExt(exe, ".catmap");

    // A settings file that exists but cannot be read is treated as a missing
    // one, with the system's reason.
    bool loaded = false;
    std::string readError;
    try {
        loaded = settings_.LoadFromFile(SettingsFileName);
    } catch (const std::exception& e) {
        // Cleared so that nothing half-read stays in settings_.
        settings_.Clear();
        loaded = false;
        readError = e.what();
    }
    if (loaded) {
        ApplySettings();
    } else {
        // SettingsLoaded false alone makes MayReplicate false, so no cycle can start until
        // settings load.
        SettingsLoaded = false;
        SetCycleEnabled(false);
        SetAutoCycle(false);
        Log("Unable to replicate, \"" + SettingsFileName + "\" could not be accessed or is invalid!");
        if (!readError.empty()) Log(readError);
    }

    // The timer can only be enabled here as a result of ApplySettings; with the 5-minute default
    // the message reads "Next replication in 5 minutes."
    if (cycleTimer_.Enabled()) {
        Log("");
        Log("Next replication in " + std::to_string(cycleTimer_.Interval() / 60000) + " minutes.");
    }
    WriteCycleLogEntry("Program Started");
}

// Most keys pass the current field as their default, so a missing key keeps the constructor's
// value or the one from an earlier load.
void TCaptureEngine::ApplySettings() {
    TQrKeyValueSections& s = settings_;
    SettingsLoaded = true;

    FtpUser = s.GetValue(kSection, "UserAccount", FtpUser);
    // The default key is the user name, or "Anonymous" when no user name is set.
    FtpPassword = s.GetScrambled(kSection, "UserKey", FtpUser.empty() ? "Anonymous" : FtpUser);
    // Only the first character is kept: "NEWS" gives 'N', and an empty value gives '?'.
    const std::string category = s.GetValue(kSection, "CategoryCode", "?");
    DefaultCategory = category.empty() ? '?' : category[0];
    const std::string priority = s.GetValue(kSection, "PriorityCode", "?");
    DefaultPriority = priority.empty() ? '?' : priority[0];
    ServiceName = s.GetValue(kSection, "ServiceName", ServiceName);
    ForceService = s.GetBool(kSection, "ForceService", ForceService);
    UseXmlFiles = s.GetBool(kSection, "UseXMLFiles", UseXmlFiles);
    AudioFileXmlFileName = s.GetBool(kSection, "AudioFileXMLFileName", AudioFileXmlFileName);
    ServerSettings.Address = s.GetValue(kSection, "WireStoreAddress", ServerSettings.Address);
    ServerSettings.Port = s.GetValue(kSection, "WireStorePort", ServerSettings.Port);
    ServerSettings.ConnectTimeout = s.GetInteger(kSection, "ConnectTimeOut", ServerSettings.ConnectTimeout);
    // One key, DataTimeout, sets both the send and the receive timeout.
    ServerSettings.SendTimeout = s.GetInteger(kSection, "DataTimeout", ServerSettings.SendTimeout);
    ServerSettings.ReceiveTimeout = s.GetInteger(kSection, "DataTimeout", ServerSettings.ReceiveTimeout);
    FtpHost = s.GetValue(kSection, "HostAddress", FtpHost);
    FeedPath = s.GetValue(kSection, "BaseUrl", FeedPath);
    ServerSettings.Retries = 2;

    // cycleEnabled_ ends as MayReplicate(). With XML on, that needs a stylesheet already loaded;
    // the stylesheet check below may switch it off again.
    SetCycleEnabled(false);
    SetAutoCycle(false);
    SetCycleEnabled(MayReplicate());

    if (s.GetBool(kSection, "AutoStart", false)) {
        SetAutoCycle(true);
    } else {
        SetAutoCycle(false);
        cycleTimer_.SetEnabled(false);
    }

    // Minutes to milliseconds in 64 bits, clamped to what the timer holds.
    std::int64_t delay = s.GetInteger(kSection, "CycleDelay", 15);
    // A negative delay becomes 1 minute, while 0 stays 0. For example, 15 gives 900000 ms, and
    // 40000 gives 2400000000, which is clamped to 2147483647.
    if (delay < 0) delay = 1;
    CycleDelayMs = static_cast<std::int32_t>(
        std::min<std::int64_t>(delay * 60000, std::numeric_limits<std::int32_t>::max()));
    // MaxSize is raised to at least 16 and multiplied by 1000: 64 gives 64000, and 3 gives 16000.
    std::int64_t maxSize = s.GetInteger(kSection, "MaxSize", 64);
    if (maxSize < 16) maxSize = 16;
    MaxSizeBytes = static_cast<std::int32_t>(
        std::min<std::int64_t>(maxSize * 1000, std::numeric_limits<std::int32_t>::max()));

    // A map that cannot be loaded stays as it was; cycles go on either way.
    if (!CategoryMap.LoadFromIniFile(CodeMapFileName, "CATMAP"))
        Log("Unable to load category mappings from file \"" + CodeMapFileName + "\"!");
    if (!PriorityMap.LoadFromIniFile(CodeMapFileName, "PRIMAP"))
        Log("Unable to load priority mappings from file \"" + CodeMapFileName + "\"!");

    AudioListName = s.GetValue(kSection, "AudioListName", AudioListName);
    AudioDownloadUrl = s.GetValue(kSection, "AudioDownloadUrl", AudioDownloadUrl);
    AudioSiteName = s.GetValue(kSection, "AudioSiteName", AudioSiteName);
    RateConvertIncoming = s.GetBool(kSection, "QrAudioRateConvertIncoming", false);
    SampleRate = static_cast<std::uint32_t>(s.GetInteger(kSection, "QrAudioRateConvertSampleRate", 22050));
    RateChannels = s.GetInteger(kSection, "QrAudioRateConvertSampleChannels", 1);
    DownloadAudio = s.GetBool(kSection, "DownloadAudio", DownloadAudio);
    Generate45Links = s.GetBool(kSection, "Generate45Links", Generate45Links);
    // Where the audio list's Windows folders are mounted here.
    audiolist::SetWindowsPathMap(s.GetValue(kSection, "PathMap", ""));

    // The stylesheet is the executable's name with ".xsl". If it fails to load, cycles, automatic
    // cycles and the timer are all switched off, and the reason is logged.
    if (UseXmlFiles) {
        const std::string xslFileName = pw::ChangeFileExt(pw::ExecutablePath(), ".xsl");
        LoadStylesheet(xslFileName);
        if (!XslLoaded) {
            SetCycleEnabled(false);
            SetAutoCycle(false);
            cycleTimer_.SetEnabled(false);
            Log("");
            Log("Unable to replicate, the XSL document \"" + pw::ExtractFileName(xslFileName) +
                "\" could not be accessed or is invalid!");
            if (!XslError.empty()) Log(XslError);
        } else {
            // Replicate was held back until the document loaded; the timer follows it now.
            UpdateCycleTimer();
        }
    }
}

// XslLoaded and XslError are reset first. A missing file or empty name therefore leaves XslLoaded
// false with no error text, and only the "could not be accessed" line is logged.
void TCaptureEngine::LoadStylesheet(const std::string& fileName) {
    XslLoaded = false;
    XslError.clear();
    if (!fileName.empty() && pw::FileExists(fileName)) {
        try {
            StylesheetDocument.LoadFromFile(fileName);
            // Compiled now: a stylesheet that cannot transform would fail every story.
            StylesheetDocument.CheckStylesheet();
            XslLoaded = true;
        } catch (const std::exception& e) {
            // Cleared so that a document that loaded but failed its check is not kept.
            StylesheetDocument.Clear();
            XslLoaded = false;
            XslError = "\"" + fileName + "\": " + e.what();
        }
    }
    // With XML on, a failed load makes MayReplicate false, which disables cycles.
    SetCycleEnabled(MayReplicate());
}

void TCaptureEngine::ShutDown() {
    // Shutting down stops as RequestStop does: a replication in progress aborts
    // at its next event, no new story is started, the story in flight
    // finishes and its outcome is saved.
    destroyed_ = true;
    stopRequested_ = true;
    cycleTimer_.SetEnabled(false);
    StopPostingRunForExit();
}

// Every condition must hold. Any stop, cycle or posting run in progress blocks replication, and so
// do settings that never loaded.
bool TCaptureEngine::MayReplicate() const {
    return SettingsLoaded && (!UseXmlFiles || XslLoaded) && !stopEnabled_ && !cycleRunning_ &&
           !PostingRunning();
}

void TCaptureEngine::SetCycleEnabled(bool enabled) {
    // The host is told only when the value actually changes, so repeated calls with the same value
    // cost nothing.
    if (cycleEnabled_ == enabled) return;
    cycleEnabled_ = enabled;
    ControlsChanged();
}

void TCaptureEngine::SetStopEnabled(bool enabled) {
    if (stopEnabled_ == enabled) return;
    stopEnabled_ = enabled;
    ControlsChanged();
}

void TCaptureEngine::SetProgress(int position) {
    // Out-of-range values are pinned: 150 becomes 100, and -5 becomes 0.
    position = std::clamp(position, 0, 100);
    if (progress_ == position) return;
    progress_ = position;
    ControlsChanged();
}

void TCaptureEngine::ControlsChanged() {
    // The engine runs without a host; changes then go unreported.
    if (host_ != nullptr) host_->ControlsChanged();
}
