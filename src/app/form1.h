#pragma once
// TForm1: the main window's state and operations, without widgets. It owns
// every long-lived object of the program; the widgets (src/ui) show its
// control states and forward the operator's actions.

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/cycle_timer.h"
#include "app/form_view.h"
#include "platform/xml_document.h"
#include "settings/key_value_sections.h"
#include "wire/coded_item_map.h"
#include "wire/wire_item.h"

class TForm1 : public QObject {
    Q_OBJECT
public:
    // The settings file's one section.
    static constexpr const char* kSection = "Plumwire";

    explicit TForm1(TForm1View* view, QObject* parent = nullptr);
    ~TForm1() override;

    // The start-up sequence; call once, after the view exists.
    void FormCreate();
    // Copies the settings store into the window's state and sets the buttons and timer.
    void ApplySettings();
    // Loads the XSL document; sets XslLoaded and the Replicate button.
    void LoadXslDocument(const std::string& fileName);
    // The activity-log operation: one line to the terminal and to the cycle's log lines.
    void Log(const std::string& text);

    void StopBtnClick();
    // The check box changed (by the operator or by the program).
    void SetAutoReplicateChecked(bool checked);
    void AutoReplicateBtnClick();

    // Control states the view shows.
    bool ReplicateBtnEnabled() const { return replicateEnabled_; }
    bool StopBtnEnabled() const { return stopEnabled_; }
    bool AutoReplicateChecked() const { return autoChecked_; }
    int ProgressPosition() const { return progress_; }
    TCycleTimer& Timer1() { return timer1_; }

    TQrKeyValueSections& Settings() { return settings_; }

    // The window's own state, named as the system names it.
    bool StopRequested = false;
    std::vector<std::string> PendingText;
    std::vector<std::string> PendingAudio;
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

    TWireItemObject WireItem;             // the one wire item reused for every story
    TWireServerSettings ServerSettings;   // wire store address, port, time-outs, retries
    TCodedItemList CategoryMap{"?"};      // category code map
    TCodedItemList PriorityMap{"?"};      // priority code map
    pw::XmlDocument XMLDocument1;         // the story document
    pw::XmlDocument XMLDocument2;         // the XSL document

private:
    void SetReplicateEnabled(bool enabled);
    void SetStopEnabled(bool enabled);
    void ControlsChanged();

    TForm1View* view_;
    TQrKeyValueSections settings_;
    TCycleTimer timer1_;
    bool replicateEnabled_ = true;
    bool stopEnabled_ = false;
    bool autoChecked_ = false;
    int progress_ = 0;
};
