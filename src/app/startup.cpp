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
    for (size_t i = 0; i < CharTable.size(); ++i) CharTable[i] = static_cast<unsigned char>(i);
    ServerSettings.Address = "127.0.0.1";
    ServerSettings.Port = "5505";
    ServerSettings.ConnectTimeout = 45;
    ServerSettings.SendTimeout = 45;
    ServerSettings.Retries = 2;
    cycleTimer_.SetInterval(300000);
    cycleTimer_.OnTimer = [this] { CycleTimerTick(); };

    SetDesignCopyOptions(replicateFtp_);
    replicateFtp_.SetUseUTCTime(true);
    replicateFtp_.SetUsePassiveFtp(true);
    replicateFtp_.SetUseSystemDefaults(false);
    replicateFtp_.SetFtpIgnoreYear(false);
    SetDesignCopyOptions(replicateLocal_);
    ConnectReplicatorEvents(replicateFtp_);
    ConnectReplicatorEvents(replicateLocal_);
    ApplyStoryLimits();
}

TCaptureEngine::~TCaptureEngine() {
    ShutDown();
    cycleTimer_.OnTimer = nullptr;
}

void TCaptureEngine::StartUp() {
    // One debug logger for the process: filing failures reach it.
    if (TQfsDebugLogger::Instance() == nullptr) debugLogger_ = std::make_unique<TQfsDebugLogger>();

    const std::string exe = pw::ExecutablePath();
    const std::string folder = pw::ExtractFilePath(exe);

    textCacheDataList_.Close();
    TextCacheListFileName = folder + "Qr4TextCacheList.csv";
    textCacheDataList_.SetFileName(TextCacheListFileName);
    TextCacheFolder = folder + "DataCache/";
    LogFileName = pw::ChangeFileExt(exe, ".logfile");
    audioCacheDataList_.Close();
    AudioCacheListFileName = folder + "Qr4AudioCacheList.csv";
    audioCacheDataList_.SetFileName(AudioCacheListFileName);
    AudioCacheFolder = folder + "DataCache/Audio/";
    JournalFileName = folder + "Qr4CacheJournal.log";
    PostedMemoryFileName = folder + "Qr4PostedFiles.txt";
    PostAgainFileName = folder + "Qr4PostAgain.txt";

    cycleLogLines_.clear();
    if (host_ != nullptr) host_->ResetScreen();

    PrepareLogFile();
    PrepareTextList();
    PrepareAudioList();
    LoadPostedMemory();
    SyncTextList();
    SyncAudioList();
    // What the last run recorded after its last fold (a crash, a power cut)
    // goes into the lists, onto the entries of files still cached unchanged.
    OpenJournal();

    SettingsFileName = pw::ChangeFileExt(exe, ".config");
    CodeMapFileName = pw::ChangeFileExt(exe, ".catmap");

    // A settings file that exists but cannot be read is treated as a missing
    // one, with the system's reason.
    bool loaded = false;
    std::string readError;
    try {
        loaded = settings_.LoadFromFile(SettingsFileName);
    } catch (const std::exception& e) {
        settings_.Clear();
        loaded = false;
        readError = e.what();
    }
    if (loaded) {
        ApplySettings();
    } else {
        SettingsLoaded = false;
        SetCycleEnabled(false);
        SetAutoCycle(false);
        Log("Unable to replicate, \"" + SettingsFileName + "\" could not be accessed or is invalid!");
        if (!readError.empty()) Log(readError);
    }

    SettleInterruptedFilings();
    // The replayed journal is in the list files from here on.
    FoldJournal();

    if (cycleTimer_.Enabled()) {
        Log("");
        Log("Next replication in " + std::to_string(cycleTimer_.Interval() / 60000) + " minutes.");
    }
    WriteCycleLogEntry("Program Started");
}

void TCaptureEngine::ApplySettings() {
    TQrKeyValueSections& s = settings_;
    SettingsLoaded = true;

    FtpUser = s.GetValue(kSection, "UserAccount", FtpUser);
    FtpPassword = s.GetScrambled(kSection, "UserKey", FtpUser.empty() ? "Anonymous" : FtpUser);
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
    ServerSettings.SendTimeout = s.GetInteger(kSection, "DataTimeout", ServerSettings.SendTimeout);
    ServerSettings.ReceiveTimeout = s.GetInteger(kSection, "DataTimeout", ServerSettings.ReceiveTimeout);
    FtpHost = s.GetValue(kSection, "HostAddress", FtpHost);
    FeedPath = s.GetValue(kSection, "BaseUrl", FeedPath);
    ServerSettings.Retries = 2;

    // The security settings are read strictly: a mistyped or contradictory one
    // keeps Replicate off rather than connecting in clear.
    InvalidSetting.clear();
    if (const TSettingProblem problem = SecurityProblem(s); problem.Found()) {
        InvalidSetting = problem.Key;
        Log("Unable to replicate, the setting \"" + problem.Key + "\" in \"" + SettingsFileName +
            "\" is invalid: " + problem.Reason + ".");
    }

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
    if (delay < 0) delay = 1;
    CycleDelayMs = static_cast<std::int32_t>(
        std::min<std::int64_t>(delay * 60000, std::numeric_limits<std::int32_t>::max()));
    std::int64_t maxSize = s.GetInteger(kSection, "MaxSize", 64);
    if (maxSize < 16) maxSize = 16;
    MaxSizeBytes = static_cast<std::int32_t>(
        std::min<std::int64_t>(maxSize * 1000, std::numeric_limits<std::int32_t>::max()));
    // A story comes from the feed: its size is capped (0 or less keeps the default).
    std::int64_t maxStoryKB = s.GetInteger(kSection, "MaxStoryFileSize", kDefaultMaxStoryKB);
    if (maxStoryKB <= 0) maxStoryKB = kDefaultMaxStoryKB;
    MaxStoryBytes = static_cast<std::uint64_t>(maxStoryKB) * 1024;
    ApplyStoryLimits();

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
    // Days a posted or filed file is remembered should it leave the cache and come back.
    PostedMemoryDays = std::max<std::int32_t>(s.GetInteger(kSection, "PostedMemoryDays", 7), 0);
    Generate45Links = s.GetBool(kSection, "Generate45Links", Generate45Links);
    // Where the audio list's Windows folders are mounted here.
    audiolist::SetWindowsPathMap(s.GetValue(kSection, "PathMap", ""));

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

TSettingProblem TCaptureEngine::SecurityProblem(const TQrKeyValueSections& s) const {
    const std::string feed = s.GetValue(kSection, "BaseUrl", FeedPath);
    if (!s.GetBool(kSection, "UseFtp", feed.find('\\') == std::string::npos)) return {};
    TFtpSecuritySettings security;
    return ReadFtpSecuritySettings(s, kSection, s.GetValue(kSection, "HostAddress", FtpHost), security);
}

bool TCaptureEngine::ReloadSettings() {
    TQrKeyValueSections fresh;
    bool loaded = false;
    try {
        loaded = fresh.LoadFromFile(SettingsFileName);
    } catch (const std::exception&) {
        loaded = false;
    }
    if (!loaded) {
        Log("Unable to read \"" + SettingsFileName + "\" again, the settings in use are kept.");
        return false;
    }
    if (const TSettingProblem problem = SecurityProblem(fresh); problem.Found()) {
        Log("The setting \"" + problem.Key + "\" in \"" + SettingsFileName + "\" is invalid: " + problem.Reason +
            "; the settings in use are kept.");
        return false;
    }
    std::vector<std::string> lines;
    fresh.ToLines(lines);
    settings_.FromLines(lines);
    Log("Settings read again from \"" + SettingsFileName + "\".");
    ApplySettings();
    return true;
}

void TCaptureEngine::ApplyStoryLimits() {
    // A NewsML story has no need of entities; refusing them keeps a few hundred
    // bytes from expanding into gigabytes.
    pw::XmlInputLimits limits;
    limits.RefuseEntities = true;
    limits.MaxBytes = MaxStoryBytes;
    StoryDocument.SetInputLimits(limits);
}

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
            StylesheetDocument.Clear();
            XslLoaded = false;
            XslError = "\"" + fileName + "\": " + e.what();
        }
    }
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
    // The lists, the memory and an empty journal at exit (once: the
    // destructor calls this again).
    if (journal_) {
        FoldJournal();
        journal_->Close();
        journal_.reset();
    }
}

bool TCaptureEngine::MayReplicate() const {
    return SettingsLoaded && InvalidSetting.empty() && (!UseXmlFiles || XslLoaded) && !stopEnabled_ &&
           !cycleRunning_ && !PostingRunning();
}

bool TCaptureEngine::UsesFtpSource() const {
    return settings_.GetBool(kSection, "UseFtp", FeedPath.find('\\') == std::string::npos);
}

void TCaptureEngine::SetCycleEnabled(bool enabled) {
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
    position = std::clamp(position, 0, 100);
    if (progress_ == position) return;
    progress_ = position;
    ControlsChanged();
}

void TCaptureEngine::ControlsChanged() {
    if (host_ != nullptr) host_->ControlsChanged();
}
