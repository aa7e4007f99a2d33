#pragma once
// TOptionsDlg, the options dialog ("Replicate Plumwire Options"): every
// setting of the program's settings file. It opens with the settings the
// program runs on; "Done" writes its keys into the file (keeping every other
// key) and hands the written values to the running program through the apply
// callback. The rules of reading and writing the values live in
// settings/options_form_logic.h.

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/options_form_logic.h"

class AboutBox;
class CategoryMapDialog;
class PathSelectionDialog;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TQrKeyValueSections;

// The dialogs the options dialog opens. The program makes them once at
// start-up and shares them; any left out is made by the options dialog when
// first needed.
struct OptionsChildDialogs {
    PathSelectionDialog* PathDialog = nullptr;
    AboutBox* About = nullptr;
    CategoryMapDialog* CategoryMap = nullptr;
};

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Runs after "Done" has written the settings file, with the values written
    // (the section "Plumwire" only). The program copies them into its own
    // store (options::CopySection) and applies them.
    using ApplyCallback = std::function<void(const TQrKeyValueSections& written)>;

    using ChildDialogs = OptionsChildDialogs;

    // settingsFileName: the program's ".config" file; codeMapFileName: its ".catmap" file.
    OptionsDialog(std::string settingsFileName, std::string codeMapFileName, ApplyCallback apply,
                  ChildDialogs children = {}, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // Shows a store's values (keys it lacks show a new dialog's values). The
    // program shows the settings it runs on before it opens the dialog, and
    // the dialog opens with them; opened without, it shows the settings file.
    void LoadFromSettings(const TQrKeyValueSections& store);
    // Writes the dialog's values into a store.
    void SaveToSettings(TQrKeyValueSections& store) const;
    // Switches between the FTP source and the folder source.
    void SetUseFtp(bool useFtp);

    const std::string& SettingsFileName() const { return settingsFileName_; }

    // "Done": writes the settings file (a failure is shown and the dialog
    // stays open, the old file untouched), closes, then applies.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildSourcePage(QWidget* page);
    void BuildWireStorePage(QWidget* page);
    void BuildAudioPage(QWidget* page);
    void BuildExtraPage(QWidget* page);

    options::TOptionsValues Values() const;
    void Show(const options::TOptionsValues& values);
    void ShowStore(const TQrKeyValueSections& store);
    void LoadSettingsFile();

    void BrowseLocalPathClicked();
    void AudioListClicked();
    void MapCategoriesClicked();
    void AboutClicked();

    PathSelectionDialog* PathDialog();
    AboutBox* About();
    CategoryMapDialog* CategoryMap();

    std::string settingsFileName_;
    std::string codeMapFileName_;
    ApplyCallback apply_;
    ChildDialogs children_;
    bool shownByOpener_ = false;  // LoadFromSettings ran since the dialog last opened
    // The CycleDelay and MaxSize values shown as items of their own (see TOptionsValues).
    std::optional<std::int32_t> cycleDelayOwnItem_;
    std::optional<std::int32_t> maxSizeOwnItem_;

    QTabWidget* pages_;
    QLabel* loadError_;

    // Source and FTP
    QRadioButton* UseFtpBtn;
    QRadioButton* UseLocalBtn;
    QLineEdit* HostAddress;
    QLineEdit* UserAccount;
    QLineEdit* UserPassword;
    QCheckBox* FtpUseSystemDefaults;
    QCheckBox* FtpUsePassiveMode;
    QComboBox* CycleDelay;
    QComboBox* MaxSize;
    QLabel* VADSourcePathLabel;
    QLineEdit* BaseUrl;
    QPushButton* BrowseLocalPathBtn;
    QCheckBox* UseXMLFIles;
    QCheckBox* AudioFileXMLFileName;

    // Wire store and filing
    QLineEdit* WireStoreAddress;
    QLineEdit* WireStorePort;
    QSpinBox* ConnectTimeOut;
    QSpinBox* DataTimeout;
    QPushButton* MapCategoriesBtn;
    QComboBox* CategoryCode;
    QComboBox* PriorityCode;
    QLineEdit* ServiceName;
    QCheckBox* ForceService;

    // Audio
    QCheckBox* DownloadAudio;
    QCheckBox* QrAudioRateConvertIncoming;
    QComboBox* C_QrRateConvertFormat;
    QLineEdit* AudioSiteName;
    QLineEdit* AudioListName;
    QPushButton* SpeedButton1;
    QLineEdit* AudioDownloadUrl;
    QCheckBox* C_Generate45Links;

    // Settings beyond the classic form, one control per row of options::ExtraOptionRows().
    std::vector<QWidget*> extraControls_;

    QCheckBox* AutoStartBtn;
    QPushButton* Button1;
    QPushButton* DoneBtn;
    QPushButton* CancelBtn;
};
