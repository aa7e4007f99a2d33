#pragma once
// The options form without its widgets: the values the form shows, the lists
// it offers, and how it reads them from and writes them to a settings store.
// The dialog (src/ui/options_dialog.*) copies these values to and from its
// controls; everything that decides something lives here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TQrKeyValueSections;

namespace options {

// The settings file's one section.
inline constexpr std::string_view kSection = "Plumwire";

// One target format of the audio rate conversion.
struct TAudioRateInfo {
    const char* Text;
    std::uint32_t Rate;  // Hz
    bool Stereo;
};
extern const std::array<TAudioRateInfo, 14> kAudioRates;
// The entry shown when the stored rate and channels match none.
inline constexpr int kDefaultRateIndex = 3;  // "22,050 mono"
// The first entry with this rate whose stereo flag is (channels > 1); -1 when none.
int FindAudioRate(std::int32_t rate, std::int32_t channels);

// The drop-down lists of the form, in display order.
const std::vector<std::string>& CycleDelayItems();    // "1 Minutes" ... "60 Minutes"
const std::vector<std::string>& MaxSizeItems();       // "16k bytes" ... "200k bytes"
const std::vector<std::string>& CategoryCodeItems();  // 28 items, "?" twice
const std::vector<std::string>& PriorityCodeItems();  // "?", "0" ... "6"

// The number an item text starts with, up to the separator (" " for the
// cycle delays, "k " for the sizes); false when the text holds no separator
// or the part before it is not a number.
bool LeadingNumber(std::string_view item, std::string_view separator, std::int32_t& number);
// The first item whose leading number equals number exactly; -1 when none.
int FindItemWithNumber(const std::vector<std::string>& items, std::string_view separator,
                       std::int32_t number);
// The first item equal to the first character of code; 0 (the first item)
// when code is empty or no item equals it.
int FindCodeItem(const std::vector<std::string>& items, std::string_view code);

// Range of the two wire store time-outs, in seconds.
inline constexpr std::int32_t kMinTimeout = 5;
inline constexpr std::int32_t kMaxTimeout = 300;
// The service name field takes this many characters when typed.
inline constexpr int kServiceNameMaxLength = 42;

// Settings beyond the classic form: one row each, shown on a page of their
// own. A new setting of this kind needs only a new row in ExtraOptionRows().
enum class TExtraKind {
    Number,  // integer from Min to Max
    Choice,  // index into Items, stored as that integer
    Text,    // one line of text
};
struct TExtraOptionRow {
    std::string Key;      // the settings key and the control's object name
    TExtraKind Kind;
    std::string Caption;
    std::string Hint;
    std::int32_t Min = 0;
    std::int32_t Max = 0;
    std::int32_t Default = 0;        // Number and Choice
    std::vector<std::string> Items;  // Choice
    std::string Suffix;              // Number: the unit shown after the field
};
const std::vector<TExtraOptionRow>& ExtraOptionRows();
// The value of one extra row: Number for Number and Choice rows, Text for Text rows.
struct TExtraValue {
    std::int32_t Number = 0;
    std::string Text;
};

// Everything the form shows. Texts are Windows-1252 bytes, as stored.
// Member defaults are the form's values when it is created.
struct TOptionsValues {
    TOptionsValues();

    // Source and FTP
    bool UseFtp = true;
    std::string HostAddress = "127.0.0.1";
    std::string UserAccount = "Anonymous";
    std::string UserPassword;
    bool FtpUseSystemDefaults = false;
    bool FtpUsePassiveMode = false;
    int CycleDelayIndex = -1;  // into CycleDelayItemsFor(*this); -1: nothing selected
    int MaxSizeIndex = 4;      // into MaxSizeItemsFor(*this); 4: "96k bytes"
    // A stored CycleDelay or MaxSize that no item of its list shows, shown as
    // an item of its own so that the form writes back what the store held.
    std::optional<std::int32_t> CycleDelayOwnItem;
    std::optional<std::int32_t> MaxSizeOwnItem;
    std::string BaseUrl = "/";
    bool UseXMLFiles = false;
    bool AudioFileXMLFileName = false;

    // Wire store and filing
    std::string WireStoreAddress = "127.0.0.1";
    std::string WireStorePort = "5505";
    std::int32_t ConnectTimeOut = 15;
    std::int32_t DataTimeout = 15;
    int CategoryIndex = 0;  // "?"
    int PriorityIndex = 3;  // "2"
    std::string ServiceName = "VAD";
    bool ForceService = false;

    // Audio
    bool DownloadAudio = true;
    bool RateConvertIncoming = false;
    int RateIndex = kDefaultRateIndex;  // -1: nothing selected
    std::string AudioSiteName;
    std::string AudioListName;
    std::string AudioDownloadUrl;
    bool Generate45Links = false;

    bool AutoStart = false;

    // One value per row of ExtraOptionRows(), in the same order.
    std::vector<TExtraValue> Extra;
};

// The CycleDelay and MaxSize lists as the form shows them: the fixed items,
// with the values' own item ("7 Minutes", "8k bytes") in numeric order.
std::vector<std::string> CycleDelayItemsFor(const TOptionsValues& values);
std::vector<std::string> MaxSizeItemsFor(const TOptionsValues& values);

// The values the form sets again every time it shows a store; every other
// value keeps what the form showed before.
void SetFormDefaults(TOptionsValues& values);

// Shows a store: each absent key keeps the value the form showed (with the
// defaults above set first). Out-of-range time-outs move to the nearer limit;
// a CycleDelay or MaxSize that no item shows gets an item of its own.
// Without a UseFtp key the source is the one the program would use: FTP
// unless the feed path holds a "\".
void LoadFromSettings(TOptionsValues& values, const TQrKeyValueSections& store);
// Writes every key, in the order of a file the form writes; CycleDelay and
// MaxSize only while an item is selected. The extra rows come last.
void SaveToSettings(const TOptionsValues& values, TQrKeyValueSections& store);

// The key the password is scrambled with: the account, or "Anonymous" when it is empty.
std::string PasswordScrambleKey(std::string_view account);

// Copies every key of the section from one store into another (keys of the
// target that the source lacks stay): how the running program takes over the
// values the form has written.
void CopySection(const TQrKeyValueSections& from, TQrKeyValueSections& to,
                 std::string_view section = kSection);

// What switching between the FTP source and the folder source does to the form.
struct TSourceControls {
    bool FtpFieldsEditable;  // HostAddress, UserAccount, UserPassword (read-only and greyed otherwise)
    bool FtpOptionsEnabled;  // FtpUseSystemDefaults, FtpUsePassiveMode
    bool BrowseEnabled;      // the "..." button that picks a folder
    const char* PathCaption;
};
TSourceControls SourceControlsFor(bool useFtp);

}  // namespace options
