/*
 * Holds the main window's state without widgets. The constructor sets the start-up defaults.
 * FormCreate derives the file names from the program's path, loads the settings file and hands it
 * to ApplySettings, which copies each value into the members and sets the button states and timer.
 * The control setters notify the view only on a real change. A change of the check box reruns
 * AutoReplicateBtnClick, which runs the timer only while the box is checked and Replicate is
 * enabled.
 */
#include "app/form1.h"

#include "platform/files.h"
#include "platform/paths.h"

TForm1::TForm1(TForm1View* view, QObject* parent) : QObject(parent), view_(view), timer1_(this) {
    // The members start with the window's start-up values; FormCreate adds
    // the file names, which depend on the program's path.
    for (size_t i = 0; i < CharTable.size(); ++i) CharTable[i] = static_cast<unsigned char>(i);
    ServerSettings.ConnectTimeout = 45;
    ServerSettings.SendTimeout = 45;
    ServerSettings.Retries = 2;
    // 300000 ms shows as 5 minutes in the message FormCreate logs.
    timer1_.SetInterval(300000);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    const std::string exe = pw::ExecutablePath();
    const std::string folder = pw::ExtractFilePath(exe);

    TextCacheListFileName = folder + "Qr4TextCacheList.csv";
    TextCacheFolder = folder + "DataCache/";
    LogFileName = pw::ChangeFileExt(exe, ".logfile");
    AudioCacheListFileName = folder + "Qr4AudioCacheList.csv";
    AudioCacheFolder = folder + "DataCache/Audio/";

    // The cycle log starts empty, so the first Log line gets the leading space.
    CycleLogLines.clear();
    if (view_ != nullptr) view_->ResetScreen();

    SettingsFileName = pw::ChangeFileExt(exe, ".config");
    CodeMapFileName = pw::ChangeFileExt(exe, ".catmap");

    // An unreadable settings file raises out of start-up (the caller reports it).
    if (settings_.LoadFromFile(SettingsFileName)) {
        ApplySettings();
    } else {
        SetReplicateEnabled(false);
        SetAutoReplicateChecked(false);
        Log("Unable to replicate, \"" + SettingsFileName + "\" could not be accessed or is invalid!");
    }

    if (timer1_.Enabled()) {
        Log("");
        Log("Next replication in " + std::to_string(timer1_.Interval() / 60000) + " minutes.");
    }
}

void TForm1::ApplySettings() {
    TQrKeyValueSections& s = settings_;

    FtpUser = s.GetValue(kSection, "UserAccount", FtpUser);
    // Read after the account because its fallback is the account name, or Anonymous when that is
    // empty.
    FtpPassword = s.GetScrambled(kSection, "UserKey", FtpUser.empty() ? "Anonymous" : FtpUser);

    const std::string category = s.GetValue(kSection, "CategoryCode", "?");
    // Only the first character is kept: a value of AB gives 'A', and an empty value gives '?'.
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
    // DataTimeout sets both the send and the receive time-out.
    ServerSettings.SendTimeout = s.GetInteger(kSection, "DataTimeout", ServerSettings.SendTimeout);
    ServerSettings.ReceiveTimeout = s.GetInteger(kSection, "DataTimeout", ServerSettings.ReceiveTimeout);
    FtpHost = s.GetValue(kSection, "HostAddress", FtpHost);
    FeedPath = s.GetValue(kSection, "BaseUrl", FeedPath);
    ServerSettings.Retries = 2;

    SetReplicateEnabled(false);
    SetAutoReplicateChecked(false);
    // The net effect is that Replicate is enabled exactly when Stop is not.
    SetReplicateEnabled(!stopEnabled_);

    // The box was set to unchecked just above, so checking it here is always a change and its
    // handler runs, starting the timer when Replicate is enabled.
    if (s.GetBool(kSection, "AutoStart", false)) {
        SetAutoReplicateChecked(true);
    } else {
        SetAutoReplicateChecked(false);
        // The timer is also stopped directly, since setting an already unchecked box runs no
        // handler.
        timer1_.SetEnabled(false);
    }

    std::int32_t delay = s.GetInteger(kSection, "CycleDelay", 15);
    // Only negatives become 1 minute; 0 stays. The default of 15 gives 900000 ms.
    if (delay < 0) delay = 1;
    CycleDelayMs = delay * 60000;
    std::int32_t maxSize = s.GetInteger(kSection, "MaxSize", 64);
    // Values below 16 are raised to 16; the default of 64 gives 64000 bytes.
    if (maxSize < 16) maxSize = 16;
    MaxSizeBytes = maxSize * 1000;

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

    if (UseXmlFiles) {
        const std::string xslFileName = pw::ChangeFileExt(pw::ExecutablePath(), ".xsl");
        LoadXslDocument(xslFileName);
        // With XML files on, a missing or invalid XSL document turns Replicate, the check box and
        // the timer off.
        if (!XslLoaded) {
            SetReplicateEnabled(false);
            SetAutoReplicateChecked(false);
            timer1_.SetEnabled(false);
            Log("");
            Log("Unable to replicate, the XSL document \"" + pw::ExtractFileName(xslFileName) +
                "\" could not be accessed or is invalid!");
        }
    }
}

void TForm1::LoadXslDocument(const std::string& fileName) {
    XslLoaded = false;
    if (!fileName.empty() && pw::FileExists(fileName)) {
        try {
            XMLDocument2.LoadFromFile(fileName);
            XslLoaded = true;
        } catch (const pw::EXmlError&) {
            XslLoaded = false;
        }
    }
    SetReplicateEnabled(XslLoaded && !stopEnabled_);
}

void TForm1::Log(const std::string& text) {
    if (view_ != nullptr) view_->WriteLogLine(text);
    // The first line of a cycle's log, found by the list being empty, gets a leading space.
    if (CycleLogLines.empty())
        CycleLogLines.push_back(" " + text);
    else
        CycleLogLines.push_back(text);
}

void TForm1::StopBtnClick() { StopRequested = true; }

void TForm1::SetAutoReplicateChecked(bool checked) {
    // Any change of the check box's state runs its handler; setting the same state is no change.
    if (autoChecked_ == checked) return;
    autoChecked_ = checked;
    ControlsChanged();
    AutoReplicateBtnClick();
}

// SetReplicateEnabled does not call this, so the timer follows Replicate only when the check box
// changes or this is called.
void TForm1::AutoReplicateBtnClick() { timer1_.SetEnabled(autoChecked_ && replicateEnabled_); }

void TForm1::SetReplicateEnabled(bool enabled) {
    if (replicateEnabled_ == enabled) return;
    replicateEnabled_ = enabled;
    ControlsChanged();
}

void TForm1::SetStopEnabled(bool enabled) {
    if (stopEnabled_ == enabled) return;
    stopEnabled_ = enabled;
    ControlsChanged();
}

void TForm1::ControlsChanged() {
    if (view_ != nullptr) view_->ControlsChanged();
}
