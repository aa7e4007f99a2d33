/*
 * Builds the four-page options dialog and moves values between its controls and a settings store
 * by way of options::TOptionsValues. Show writes a values struct into the controls and Values
 * reads it back. LoadFromSettings, ShowStore and SaveToSettings reach the key-value sections
 * through options::LoadFromSettings and options::SaveToSettings. An opener calls LoadFromSettings
 * before exec, which sets shownByOpener_ so that showEvent's read of the settings file keeps those
 * values; without an opener the file itself is shown. Done refuses text outside Windows-1252,
 * updates the file in place, closes the dialog and then hands the written sections to the apply
 * callback.
 */
#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "settings/key_value_sections.h"
#include "ui/about_box.h"
#include "ui/ansi_text.h"
#include "ui/audio_list_file_dialog.h"
#include "ui/category_map_dialog.h"
#include "ui/error_boundary.h"
#include "ui/path_selection_dialog.h"
#include "wire/wire_capture_settings.h"

namespace {

// Sets the object name and an optional tooltip and returns the same pointer with its own type, so
// that a new widget can be built, named and stored in one expression.
template <typename W>
W* Named(W* widget, const char* name, const char* hint = nullptr) {
    widget->setObjectName(QString::fromLatin1(name));
    if (hint != nullptr) widget->setToolTip(QString::fromLatin1(hint));
    return widget;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const char* hint) {
    return Named(new QLineEdit(parent), name, hint);
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr) {
    return Named(new QCheckBox(QString::fromLatin1(caption), parent), name, hint);
}

// Items arrive as 1252 text and are shown through FromAnsi; the same conversion is used by
// SetItems to compare them later.
QComboBox* NewList(QWidget* parent, const char* name, const std::vector<std::string>& items,
                   const char* hint = nullptr) {
    auto* box = Named(new QComboBox(parent), name, hint);
    for (const std::string& item : items) box->addItem(FromAnsi(item));
    return box;
}

// Each timeout spinner is held to kMinTimeout..kMaxTimeout; QSpinBox clamps a stored value outside
// that range when it is set.
QSpinBox* NewSeconds(QWidget* parent, const char* name, const char* hint) {
    auto* spin = Named(new QSpinBox(parent), name, hint);
    spin->setRange(options::kMinTimeout, options::kMaxTimeout);
    return spin;
}

// A caption that focuses its field on its "&" key.
QLabel* Caption(QWidget* parent, const char* text, QWidget* buddy) {
    // The label copies its buddy's tooltip when it is made, so the field's hint must already be
    // set, as NewEdit and NewList do.
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setBuddy(buddy);
    label->setToolTip(buddy->toolTip());
    return label;
}

// The field followed by a small widget (a "..." button, a unit).
QWidget* WithTrailer(QWidget* field, QWidget* trailer) {
    // The row takes the field's parent, then both widgets move into it. The form must be given the
    // returned row, not the field.
    auto* row = new QWidget(field->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    field->setParent(row);
    trailer->setParent(row);
    layout->addWidget(field, 1);
    layout->addWidget(trailer);
    return row;
}

QPushButton* SmallButton(QWidget* parent, const char* name, const char* hint) {
    auto* button = Named(new QPushButton(QStringLiteral("..."), parent), name, hint);
    // The button is held to the width of "...." plus 12 pixels, so the trailer stays small next to
    // its field.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 12);
    return button;
}

// Sets a list's items, keeping the list as it is when they are the same.
void SetItems(QComboBox* box, const std::vector<std::string>& items) {
    // When the count and every text already match, the list and its current index are left alone.
    // Otherwise the list is rebuilt, which moves the current index to the first item until Show
    // sets it.
    bool same = box->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < box->count(); ++i) same = box->itemText(i) == FromAnsi(items[i]);
    if (same) return;
    box->clear();
    for (const std::string& item : items) box->addItem(FromAnsi(item));
}

// A text that the settings file keeps as typed. Longer than the typing limit
// (a file written by other means) it is shown whole, never cut.
void SetLimitedText(QLineEdit* edit, const std::string& text, int typingLimit) {
    const QString shown = FromAnsi(text);
    // QLineEdit::setText cuts text past maxLength, so the limit is raised first. For example, with
    // a limit of 8 and a stored 12-character name, maxLength becomes 12 and the whole name is
    // shown; typing can then add up to 12 characters.
    edit->setMaxLength(std::max<int>(typingLimit, static_cast<int>(shown.size())));
    edit->setText(shown);
}

}  // namespace

// The pages are built before the connect calls below, since those calls use the buttons and fields
// that the pages create.
OptionsDialog::OptionsDialog(std::string settingsFileName, std::string codeMapFileName, ApplyCallback apply,
                             ChildDialogs children, QWidget* parent)
    : QDialog(parent),
      settingsFileName_(std::move(settingsFileName)),
      codeMapFileName_(std::move(codeMapFileName)),
      apply_(std::move(apply)),
      children_(children) {
    setObjectName(QStringLiteral("OptionsDlg"));
    setWindowTitle(QStringLiteral("Replicate Plumwire Options"));

    // The tab widget is kept so that LoadSettingsFile and accept can change the visible page.
    pages_ = Named(new QTabWidget(this), "OptionsPages");
    auto* source = Named(new QWidget(pages_), "SourcePage");
    auto* wire = Named(new QWidget(pages_), "WireStorePage");
    auto* audio = Named(new QWidget(pages_), "AudioPage");
    auto* extra = Named(new QWidget(pages_), "AdditionsPage");
    BuildSourcePage(source);
    BuildWireStorePage(wire);
    BuildAudioPage(audio);
    BuildExtraPage(extra);
    pages_->addTab(source, QStringLiteral("Source && FTP"));
    pages_->addTab(wire, QStringLiteral("Wire Store"));
    pages_->addTab(audio, QStringLiteral("Audio"));
    pages_->addTab(extra, QStringLiteral("Additions"));

    // Hidden until the settings file fails to load; LoadSettingsFile hides it again at each
    // opening.
    loadError_ = Named(new QLabel(this), "LoadErrorLabel");
    loadError_->setWordWrap(true);
    loadError_->setStyleSheet(QStringLiteral("color: #a00000;"));
    loadError_->hide();

    AutoStartBtn = NewCheck(this, "AutoStartBtn", "&Auto Start Replicate",
                            "When checked, the program will start the replicate cycle at startup.");
    Button1 = Named(new QPushButton(QStringLiteral("About"), this), "Button1");
    DoneBtn = Named(new QPushButton(QStringLiteral("Done"), this), "DoneBtn");
    DoneBtn->setDefault(true);
    CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(AutoStartBtn);
    bottom->addStretch(1);
    bottom->addWidget(Button1);
    bottom->addWidget(DoneBtn);
    bottom->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addWidget(loadError_);
    layout->addLayout(bottom);

    // Both radios listen to clicked, not toggled, so the setChecked calls inside SetUseFtp do not
    // call it again. Either click passes UseFtpBtn's state.
    connect(UseFtpBtn, &QRadioButton::clicked, this, [this] { SetUseFtp(UseFtpBtn->isChecked()); });
    connect(UseLocalBtn, &QRadioButton::clicked, this, [this] { SetUseFtp(UseFtpBtn->isChecked()); });
    connect(BrowseLocalPathBtn, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { BrowseLocalPathClicked(); }); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { AudioListClicked(); }); });
    connect(MapCategoriesBtn, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { MapCategoriesClicked(); }); });
    // The only button not run through RunGuarded.
    connect(Button1, &QPushButton::clicked, this, [this] { AboutClicked(); });
    // Done goes through the accept override below, which may refuse and keep the dialog open.
    connect(DoneBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // The values of a dialog just made.
    Show(options::TOptionsValues{});
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::BuildSourcePage(QWidget* page) {
    // The two radios share the page as their parent, so Qt makes them exclusive.
    UseFtpBtn = Named(new QRadioButton(QStringLiteral("Get VAD files from FTP server"), page), "UseFtpBtn");
    UseLocalBtn =
        Named(new QRadioButton(QStringLiteral("Get VAD files from local or UNC path"), page), "UseLocalBtn");
    HostAddress = NewEdit(page, "HostAddress", "Address of the FTP server to download from");
    UserAccount = NewEdit(page, "UserAccount", "FTP user account name");
    UserPassword = NewEdit(page, "UserPassword", "Password for the FTP user account");
    UserPassword->setEchoMode(QLineEdit::Password);
    UserPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*" per character
    FtpUseSystemDefaults = NewCheck(page, "FtpUseSystemDefaults", "Use System Defaults");
    FtpUsePassiveMode = NewCheck(page, "FtpUsePassiveMode", "Use Passive Ftp Mode");
    // The first items come from CycleDelayItems; Show replaces them with CycleDelayItemsFor the
    // values being shown.
    CycleDelay = NewList(page, "CycleDelay", options::CycleDelayItems(),
                         "Number of minutes to wait after a replication cycle before starting the next cycle");
    MaxSize = NewList(page, "MaxSize", options::MaxSizeItems(),
                      "Items lager then the specified size will be truncated to the specified size before "
                      "posting");
    BaseUrl = NewEdit(page, "BaseUrl", "FTP file path or local/UNC path to the VAD files to be imported");
    BrowseLocalPathBtn = SmallButton(page, "BrowseLocalPathBtn", "Select a local folder");
    UseXMLFIles = NewCheck(page, "UseXMLFIles", "Use NewsML based XML Files");
    AudioFileXMLFileName = NewCheck(page, "AudioFileXMLFileName", "Audio same name as XML file");

    auto* form = new QFormLayout(page);
    form->addRow(UseFtpBtn);
    form->addRow(UseLocalBtn);
    form->addRow(Caption(page, "&Ftp Host Address:", HostAddress), HostAddress);
    form->addRow(Caption(page, "&User Account:", UserAccount), UserAccount);
    form->addRow(Caption(page, "&Password", UserPassword), UserPassword);
    auto* ftpChecks = new QHBoxLayout;
    ftpChecks->addWidget(FtpUseSystemDefaults);
    ftpChecks->addWidget(FtpUsePassiveMode);
    ftpChecks->addStretch(1);
    // An empty label lets the two FTP checkboxes share the field column.
    form->addRow(QString(), ftpChecks);
    // Kept as a member so that SetUseFtp can change the caption between the FTP and local path
    // forms.
    VADSourcePathLabel = Named(Caption(page, "&VAD FTP Path:", BaseUrl), "VADSourcePathLabel");
    form->addRow(VADSourcePathLabel, WithTrailer(BaseUrl, BrowseLocalPathBtn));
    form->addRow(Caption(page, "Replicate Every", CycleDelay), CycleDelay);
    form->addRow(Caption(page, "Truncate Lager Then", MaxSize), MaxSize);
    form->addRow(UseXMLFIles);
    form->addRow(AudioFileXMLFileName);
}

void OptionsDialog::BuildWireStorePage(QWidget* page) {
    WireStoreAddress = NewEdit(page, "WireStoreAddress", "Address of the wire store to file items to");
    // The port is a free-text edit; Values passes it on as a string without checking it.
    WireStorePort = NewEdit(page, "WireStorePort", "TCP port of the wire store, normally 5505");
    ConnectTimeOut = NewSeconds(page, "ConnectTimeOut", "Seconds to wait for a connection to the wire store");
    DataTimeout = NewSeconds(page, "DataTimeout",
                             "Seconds to wait for data to be sent to or received from the wire store");
    MapCategoriesBtn = Named(new QPushButton(QStringLiteral("Category Map"), page), "MapCategoriesBtn",
                             "Edit the maps of the agency's category and priority codes to the wire store's");
    CategoryCode = NewList(page, "CategoryCode", options::CategoryCodeItems(),
                           "The default category code for items filed to the wire store");
    PriorityCode = NewList(page, "PriorityCode", options::PriorityCodeItems(),
                           "The default priority code for items filed to the wire store");
    ServiceName = NewEdit(page, "ServiceName", "The service name for items filed to the wire store");
    // Limits typing only; SetLimitedText raises this limit when a longer stored name is shown.
    ServiceName->setMaxLength(options::kServiceNameMaxLength);
    ForceService = NewCheck(page, "ForceService", "&Force Service Name",
                            "Alway file items to the wire store using the default service name");

    auto* form = new QFormLayout(page);
    form->addRow(Caption(page, "&Wire Store Address:", WireStoreAddress), WireStoreAddress);
    form->addRow(Caption(page, "Wire Store &Port:", WireStorePort), WireStorePort);
    form->addRow(Caption(page, "&Connection Timeout:", ConnectTimeOut),
                 WithTrailer(ConnectTimeOut, new QLabel(QStringLiteral("(seconds)"), page)));
    form->addRow(Caption(page, "&Data Timeout:", DataTimeout),
                 WithTrailer(DataTimeout, new QLabel(QStringLiteral("(seconds)"), page)));
    form->addRow(Caption(page, "&Default Category Code:", CategoryCode), CategoryCode);
    form->addRow(Caption(page, "Default Priority Code:", PriorityCode), PriorityCode);
    form->addRow(Caption(page, "&Default Service Name:", ServiceName), ServiceName);
    form->addRow(ForceService);
    auto* mapRow = new QHBoxLayout;
    mapRow->addWidget(MapCategoriesBtn);
    mapRow->addStretch(1);
    form->addRow(mapRow);
}

void OptionsDialog::BuildAudioPage(QWidget* page) {
    DownloadAudio = NewCheck(page, "DownloadAudio", "Download Audio", "Download and save audio refrenced in news items");
    QrAudioRateConvertIncoming = NewCheck(page, "QrAudioRateConvertIncoming", "Rate Convert Audio");
    // Filled in kAudioRates order; RateIndex in the values is a position in that order.
    C_QrRateConvertFormat = Named(new QComboBox(page), "C_QrRateConvertFormat", "Target format of the rate conversion");
    for (const options::TAudioRateInfo& rate : options::kAudioRates) {
        C_QrRateConvertFormat->addItem(QString::fromLatin1(rate.Text));
    }
    AudioSiteName = NewEdit(page, "AudioSiteName", "Quoria4 audio local site name");
    AudioListName = NewEdit(page, "AudioListName", "Full path to Quoria4 audio list to save referenced audio");
    SpeedButton1 = SmallButton(page, "SpeedButton1", "Select the Quoria4 audio list");
    AudioDownloadUrl = NewEdit(page, "AudioDownloadUrl", "Http URL path to audio files in the selected play list");
    C_Generate45Links = NewCheck(page, "C_Generate45Links", "Generate Quoria 4.5 Audio Links");

    auto* form = new QFormLayout(page);
    form->addRow(DownloadAudio);
    // The checkbox is the row's label and the format list its field.
    form->addRow(QrAudioRateConvertIncoming, C_QrRateConvertFormat);
    form->addRow(Caption(page, "Site Name:", AudioSiteName), AudioSiteName);
    form->addRow(Caption(page, "Audio List:", AudioListName), WithTrailer(AudioListName, SpeedButton1));
    form->addRow(Caption(page, "Http Download Url:", AudioDownloadUrl), AudioDownloadUrl);
    form->addRow(C_Generate45Links);
}

// Builds one control per ExtraOptionRows entry and appends it to extraControls_ in the same order.
// Values and Show reach a row's control by that position and cast it by the row's Kind, so the two
// must stay in step. Each control is named after its row's Key.
void OptionsDialog::BuildExtraPage(QWidget* page) {
    auto* form = new QFormLayout(page);
    auto* note = new QLabel(QStringLiteral("Settings added to the classic options: secure FTP and the age a file "
                                           "must reach before it is fetched."),
                            page);
    note->setObjectName(QStringLiteral("AdditionsNote"));
    note->setWordWrap(true);
    form->addRow(note);
    for (const options::TExtraOptionRow& row : options::ExtraOptionRows()) {
        const QByteArray key = QByteArray::fromStdString(row.Key);
        QWidget* control = nullptr;
        QWidget* field = nullptr;
        switch (row.Kind) {
            case options::TExtraKind::Number: {
                auto* spin = new QSpinBox(page);
                spin->setRange(row.Min, row.Max);
                control = spin;
                // A row with a suffix gets its unit as a label after the spinner.
                field = row.Suffix.empty() ? control
                                           : WithTrailer(spin, new QLabel(FromAnsi(row.Suffix), page));
                break;
            }
            case options::TExtraKind::Choice: {
                auto* box = new QComboBox(page);
                for (const std::string& item : row.Items) box->addItem(FromAnsi(item));
                // For a Choice row, the combo box is both the control and the form field.
                control = field = box;
                break;
            }
            case options::TExtraKind::Text:
                control = field = new QLineEdit(page);
                break;
        }
        control->setObjectName(QString::fromLatin1(key));
        control->setToolTip(FromAnsi(row.Hint));
        auto* caption = new QLabel(FromAnsi(row.Caption), page);
        caption->setBuddy(control);
        caption->setToolTip(control->toolTip());
        // The caption focuses the control, but the form holds the field, which may be the
        // spinner's row with its unit.
        form->addRow(caption, field);
        extraControls_.push_back(control);
    }
}

// Builds a fresh values struct from the controls. The two own-item flags come from the members
// that Show stored, since the combo boxes do not hold them.
options::TOptionsValues OptionsDialog::Values() const {
    options::TOptionsValues v;
    v.UseFtp = UseFtpBtn->isChecked();
    v.HostAddress = ToAnsi(HostAddress->text());
    v.UserAccount = ToAnsi(UserAccount->text());
    v.UserPassword = ToAnsi(UserPassword->text());
    v.FtpUseSystemDefaults = FtpUseSystemDefaults->isChecked();
    v.FtpUsePassiveMode = FtpUsePassiveMode->isChecked();
    v.CycleDelayOwnItem = cycleDelayOwnItem_;
    v.MaxSizeOwnItem = maxSizeOwnItem_;
    v.CycleDelayIndex = CycleDelay->currentIndex();
    v.MaxSizeIndex = MaxSize->currentIndex();
    v.BaseUrl = ToAnsi(BaseUrl->text());
    v.UseXMLFiles = UseXMLFIles->isChecked();
    v.AudioFileXMLFileName = AudioFileXMLFileName->isChecked();
    v.WireStoreAddress = ToAnsi(WireStoreAddress->text());
    v.WireStorePort = ToAnsi(WireStorePort->text());
    v.ConnectTimeOut = ConnectTimeOut->value();
    v.DataTimeout = DataTimeout->value();
    v.CategoryIndex = CategoryCode->currentIndex();
    v.PriorityIndex = PriorityCode->currentIndex();
    v.ServiceName = ToAnsi(ServiceName->text());
    v.ForceService = ForceService->isChecked();
    v.DownloadAudio = DownloadAudio->isChecked();
    v.RateConvertIncoming = QrAudioRateConvertIncoming->isChecked();
    v.RateIndex = C_QrRateConvertFormat->currentIndex();
    v.AudioSiteName = ToAnsi(AudioSiteName->text());
    v.AudioListName = ToAnsi(AudioListName->text());
    v.AudioDownloadUrl = ToAnsi(AudioDownloadUrl->text());
    v.Generate45Links = C_Generate45Links->isChecked();
    v.AutoStart = AutoStartBtn->isChecked();

    const auto& rows = options::ExtraOptionRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        options::TExtraValue& value = v.Extra[i];
        QWidget* control = extraControls_[i];
        switch (rows[i].Kind) {
            case options::TExtraKind::Number: value.Number = static_cast<QSpinBox*>(control)->value(); break;
            case options::TExtraKind::Choice:
                // A combo box with no current item reports -1, which is stored as 0.
                value.Number = std::max(0, static_cast<QComboBox*>(control)->currentIndex());
                break;
            case options::TExtraKind::Text: value.Text = ToAnsi(static_cast<QLineEdit*>(control)->text()); break;
        }
    }
    return v;
}

// Writes every control from v. Each list's items are set before its index so that the index refers
// to the items for these values. SetUseFtp runs first, so the FTP fields' read-only state matches
// v.UseFtp.
void OptionsDialog::Show(const options::TOptionsValues& v) {
    SetUseFtp(v.UseFtp);
    HostAddress->setText(FromAnsi(v.HostAddress));
    UserAccount->setText(FromAnsi(v.UserAccount));
    UserPassword->setText(FromAnsi(v.UserPassword));
    FtpUseSystemDefaults->setChecked(v.FtpUseSystemDefaults);
    FtpUsePassiveMode->setChecked(v.FtpUsePassiveMode);
    cycleDelayOwnItem_ = v.CycleDelayOwnItem;
    maxSizeOwnItem_ = v.MaxSizeOwnItem;
    // The item lists may differ from one values struct to another, so they are chosen from v.
    SetItems(CycleDelay, options::CycleDelayItemsFor(v));
    SetItems(MaxSize, options::MaxSizeItemsFor(v));
    CycleDelay->setCurrentIndex(v.CycleDelayIndex);
    MaxSize->setCurrentIndex(v.MaxSizeIndex);
    BaseUrl->setText(FromAnsi(v.BaseUrl));
    UseXMLFIles->setChecked(v.UseXMLFiles);
    AudioFileXMLFileName->setChecked(v.AudioFileXMLFileName);
    WireStoreAddress->setText(FromAnsi(v.WireStoreAddress));
    WireStorePort->setText(FromAnsi(v.WireStorePort));
    ConnectTimeOut->setValue(v.ConnectTimeOut);
    DataTimeout->setValue(v.DataTimeout);
    CategoryCode->setCurrentIndex(v.CategoryIndex);
    PriorityCode->setCurrentIndex(v.PriorityIndex);
    SetLimitedText(ServiceName, v.ServiceName, options::kServiceNameMaxLength);
    ForceService->setChecked(v.ForceService);
    DownloadAudio->setChecked(v.DownloadAudio);
    QrAudioRateConvertIncoming->setChecked(v.RateConvertIncoming);
    C_QrRateConvertFormat->setCurrentIndex(v.RateIndex);
    AudioSiteName->setText(FromAnsi(v.AudioSiteName));
    AudioListName->setText(FromAnsi(v.AudioListName));
    AudioDownloadUrl->setText(FromAnsi(v.AudioDownloadUrl));
    C_Generate45Links->setChecked(v.Generate45Links);
    AutoStartBtn->setChecked(v.AutoStart);

    const auto& rows = options::ExtraOptionRows();
    // Bounded by both sizes, so a values struct with fewer extra entries leaves the remaining
    // controls as they are.
    for (std::size_t i = 0; i < rows.size() && i < v.Extra.size(); ++i) {
        QWidget* control = extraControls_[i];
        switch (rows[i].Kind) {
            case options::TExtraKind::Number: static_cast<QSpinBox*>(control)->setValue(v.Extra[i].Number); break;
            case options::TExtraKind::Choice:
                static_cast<QComboBox*>(control)->setCurrentIndex(v.Extra[i].Number);
                break;
            case options::TExtraKind::Text:
                static_cast<QLineEdit*>(control)->setText(FromAnsi(v.Extra[i].Text));
                break;
        }
    }
}

void OptionsDialog::LoadFromSettings(const TQrKeyValueSections& store) {
    // Nothing an earlier opening left in the controls stays: what a new
    // dialog shows, then the store.
    Show(options::TOptionsValues{});
    ShowStore(store);
    // Read and cleared by the next LoadSettingsFile, which showEvent calls when exec shows the
    // dialog.
    shownByOpener_ = true;
}

// options::LoadFromSettings receives the controls' current values to update, not a blank struct;
// Show then puts the result back into the controls.
void OptionsDialog::ShowStore(const TQrKeyValueSections& store) {
    options::TOptionsValues values = Values();
    options::LoadFromSettings(values, store);
    Show(values);
}

// Reads the controls through Values and writes them into store through options::SaveToSettings.
void OptionsDialog::SaveToSettings(TQrKeyValueSections& store) const { options::SaveToSettings(Values(), store); }

// The FTP fields are made read-only, not disabled, and painted in button colours. The palette is
// rebuilt from the dialog's own palette on each call, so switching back restores the normal
// colours.
void OptionsDialog::SetUseFtp(bool useFtp) {
    const options::TSourceControls state = options::SourceControlsFor(useFtp);
    for (QLineEdit* edit : {HostAddress, UserAccount, UserPassword}) {
        edit->setReadOnly(!state.FtpFieldsEditable);
        QPalette colours = palette();
        if (!state.FtpFieldsEditable) {
            colours.setColor(QPalette::Base, colours.color(QPalette::Button));
            colours.setColor(QPalette::Text, colours.color(QPalette::ButtonText));
        }
        edit->setPalette(colours);
    }
    VADSourcePathLabel->setText(QString::fromLatin1(state.PathCaption));
    FtpUseSystemDefaults->setEnabled(state.FtpOptionsEnabled);
    FtpUsePassiveMode->setEnabled(state.FtpOptionsEnabled);
    // Both radios are set explicitly, so a call from Show leaves them matching useFtp.
    UseFtpBtn->setChecked(useFtp);
    UseLocalBtn->setChecked(!useFtp);
    BrowseLocalPathBtn->setEnabled(state.BrowseEnabled);
}

// spontaneous() is true for a show that comes from the window system, such as a restore, and false
// for show() or exec().
void OptionsDialog::showEvent(QShowEvent* event) {
    // Read when the dialog opens, not when it is shown again after one of its
    // own dialogs (or a minimised window) returns: edits in progress stay.
    if (!event->spontaneous()) LoadSettingsFile();
    QDialog::showEvent(event);
}

// Each opening starts on the first page with no error shown. LoadFromFile's false and an exception
// both leave haveFile false.
void OptionsDialog::LoadSettingsFile() {
    loadError_->hide();
    pages_->setCurrentIndex(0);
    TQrKeyValueSections file;
    bool haveFile = false;
    try {
        haveFile = file.LoadFromFile(settingsFileName_);
    } catch (const std::exception& e) {
        // "Done" writes into the file as it stands, keeping what the dialog
        // does not show: it cannot while the file cannot be read.
        loadError_->setText(QStringLiteral("The settings file \"%1\" could not be read (%2). \"Done\" cannot save "
                                           "the settings until it can be read.")
                                .arg(QFile::decodeName(QByteArray::fromStdString(settingsFileName_)),
                                     FromAnsi(e.what())));
        loadError_->show();
    }
    // The program shows the settings it runs on before the dialog opens; a
    // file changed since then does not replace them. Without an opener the
    // dialog shows the file (a new dialog's values when there is none).
    if (!shownByOpener_) {
        const TQrKeyValueSections none;
        Show(options::TOptionsValues{});
        ShowStore(haveFile ? file : none);
    }
    // Cleared so that the next opening without LoadFromSettings shows the file.
    shownByOpener_ = false;
}

// Checks every QLineEdit in the dialog, including the text rows of the Additions page. On the
// first one that fails, it shows its page, focuses it, warns and keeps the dialog open.
void OptionsDialog::accept() {
    // The settings file keeps Windows-1252 text: a character it lacks would
    // silently become "?" (in a password, a host, a path).
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        if (IsAnsiText(edit->text())) continue;
        // Walks up the parents until it reaches a widget that is one of pages_'s tabs; an edit
        // outside the tabs leaves the page as it is.
        QWidget* page = edit;
        while (page != nullptr && pages_->indexOf(page) < 0) page = page->parentWidget();
        if (page != nullptr) pages_->setCurrentWidget(page);
        edit->setFocus();
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The value of \"%1\" holds characters that the settings file cannot "
                                            "keep (Windows-1252 only)!")
                                 .arg(edit->objectName()));
        return;
    }
    TQrKeyValueSections written;
    // written starts empty and holds only the keys that the dialog writes; UpdateFile merges them
    // into the file.
    SaveToSettings(written);
    std::string failure;
    try {
        // Into the file as it stands: keys the dialog does not show (PathMap, other
        // sections, comments) stay.
        written.UpdateFile(settingsFileName_);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // An exception's text marks the failure; the values typed stay in the controls.
    if (!failure.empty()) {
        QMessageBox::critical(this, windowTitle(),
                              FromAnsi("Unable to save the settings to \"" + settingsFileName_ + "\"!\n\n" + failure));
        return;  // the old file stays; the dialog stays open with the values typed
    }
    QDialog::accept();
    // Runs after the dialog has closed. RunGuarded reports a failure against the parent window.
    // written is captured by reference, which holds because the call finishes here.
    if (apply_) RunGuarded(parentWidget(), [&] { apply_(written); });
}

// A child dialog passed in by the opener is used as given; otherwise one is made on first use and
// parented to this dialog.
PathSelectionDialog* OptionsDialog::PathDialog() {
    if (children_.PathDialog == nullptr) children_.PathDialog = new PathSelectionDialog(this);
    return children_.PathDialog;
}

AboutBox* OptionsDialog::About() {
    if (children_.About == nullptr) children_.About = new AboutBox(this);
    return children_.About;
}

CategoryMapDialog* OptionsDialog::CategoryMap() {
    if (children_.CategoryMap == nullptr) children_.CategoryMap = new CategoryMapDialog(this);
    return children_.CategoryMap;
}

// The picker starts at the typed path; Cancel leaves BaseUrl unchanged.
void OptionsDialog::BrowseLocalPathClicked() {
    PathSelectionDialog* dialog = PathDialog();
    dialog->SetPath(ToAnsi(BaseUrl->text()));
    if (dialog->exec() == QDialog::Accepted) BaseUrl->setText(FromAnsi(dialog->GetPath()));
}

// A new file dialog is made each time. An empty answer, as from Cancel, keeps the typed list name.
void OptionsDialog::AudioListClicked() {
    AudioListFileDialog dialog(this);
    const std::string chosen = dialog.Choose(ToAnsi(AudioListName->text()));
    if (!chosen.empty()) AudioListName->setText(FromAnsi(chosen));
}

// The map dialog gets the address and port as typed, not as saved, so it reaches the store being
// set up. Its timeouts are fixed at 45 seconds whatever the timeout spinners hold.
void OptionsDialog::MapCategoriesClicked() {
    TWireCaptureSettings settings;
    settings.Port = ToAnsi(WireStorePort->text());
    settings.Address = ToAnsi(WireStoreAddress->text());
    settings.ConnectTimeout = 45;
    settings.SendTimeout = 45;
    settings.ReceiveTimeout = 45;
    CategoryMapDialog* dialog = CategoryMap();
    dialog->SetInputs(settings, codeMapFileName_);
    dialog->exec();
}

// The about box is made on first use by About() and reused afterwards.
void OptionsDialog::AboutClicked() { About()->exec(); }
