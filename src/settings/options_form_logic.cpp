/*
 * Moves the options form's values to and from one section of the settings store and builds the
 * drop-down lists the form shows. LoadFromSettings first resets the form through SetFormDefaults,
 * then reads each key with the current value as fallback and pulls it into range; SaveToSettings
 * writes the same keys back. Cycle delay and maximum size are numbers shown as list items: a
 * number no fixed item shows gets an item of its own, which CycleDelayItemsFor and MaxSizeItemsFor
 * insert so that a saved index maps back to the same number. The ExtraOptionRows table drives the
 * remaining keys by kind.
 */
#include "settings/options_form_logic.h"

#include <algorithm>

#include "platform/formatsettings.h"
#include "settings/key_value_sections.h"

namespace options {

// RateIndex is an index into this table: the mono rates are 0 to 6 and the same rates in stereo
// are 7 to 13.
const std::array<TAudioRateInfo, 14> kAudioRates = {{
    {"8,000 mono", 8000, false},
    {"11,025 mono", 11025, false},
    {"16,000 mono", 16000, false},
    {"22,050 mono", 22050, false},
    {"32,000 mono", 32000, false},
    {"44,100 mono", 44100, false},
    {"48,000 mono", 48000, false},
    {"8,000 stereo", 8000, true},
    {"11,025 stereo", 11025, true},
    {"16,000 stereo", 16000, true},
    {"22,050 stereo", 22050, true},
    {"32,000 stereo", 32000, true},
    {"44,100 stereo", 44100, true},
    {"48,000 stereo", 48000, true},
}};

// Any channel count above 1 counts as stereo. For example, 22050 with 2 channels gives 10, and
// 22050 with 0 or 1 channel gives 3. A rate not listed, such as 96000, gives -1.
int FindAudioRate(std::int32_t rate, std::int32_t channels) {
    const bool stereo = channels > 1;
    for (std::size_t i = 0; i < kAudioRates.size(); ++i) {
        if (static_cast<std::int64_t>(kAudioRates[i].Rate) == rate && kAudioRates[i].Stereo == stereo) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Each item is the number of minutes followed by " Minutes", so LeadingNumber with separator " "
// reads the minutes back.
const std::vector<std::string>& CycleDelayItems() {
    static const std::vector<std::string> items = {"1 Minutes",  "2 Minutes",  "3 Minutes",  "5 Minutes",
                                                   "10 Minutes", "15 Minutes", "20 Minutes", "30 Minutes",
                                                   "45 Minutes", "60 Minutes"};
    return items;
}

// Each item is a number followed by "k bytes"; separator "k " reads it back, e.g. "128k bytes"
// gives 128.
const std::vector<std::string>& MaxSizeItems() {
    static const std::vector<std::string> items = {"16k bytes", "24k bytes",  "32k bytes", "64k bytes",
                                                   "96k bytes", "128k bytes", "200k bytes"};
    return items;
}

// "?" appears at index 0 and at index 20. FindCodeItem takes the first match, so a stored "?"
// always loads as index 0.
const std::vector<std::string>& CategoryCodeItems() {
    static const std::vector<std::string> items = {"?", "a", "b", "c", "d", "e", "f", "g", "h", "i",
                                                   "k", "m", "n", "p", "q", "r", "s", "v", "x", "y",
                                                   "?", "A", "M", "Q", "U", "W", "X", "Z"};
    return items;
}

// Index 0, "?", is also where FindCodeItem lands for an empty or unknown code.
const std::vector<std::string>& PriorityCodeItems() {
    static const std::vector<std::string> items = {"?", "0", "1", "2", "3", "4", "5", "6"};
    return items;
}

// Returns false when the separator is absent or the text before it is not an integer; "45 Minutes"
// with " " sets number to 45.
bool LeadingNumber(std::string_view item, std::string_view separator, std::int32_t& number) {
    const std::size_t at = item.find(separator);
    if (at == std::string_view::npos) return false;
    return pw::TryStrToInt(item.substr(0, at), number);
}

// Returns the first index whose leading number equals number, or -1.
int FindItemWithNumber(const std::vector<std::string>& items, std::string_view separator,
                       std::int32_t number) {
    // Exact: 0 must not select "10 Minutes", nor 8 "128k bytes".
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::int32_t value = 0;
        if (LeadingNumber(items[i], separator, value) && value == number) return static_cast<int>(i);
    }
    return -1;
}

// Only the first character of code is compared, case-sensitively: "ab" selects "a" at index 1,
// while "A" selects index 21. An empty or unknown code gives 0.
int FindCodeItem(const std::vector<std::string>& items, std::string_view code) {
    if (code.empty()) return 0;
    const std::string first(1, code.front());
    const auto it = std::find(items.begin(), items.end(), first);
    return it == items.end() ? 0 : static_cast<int>(it - items.begin());
}

// A row's position is the index of its value in TOptionsValues::Extra. On load, a Number row is
// clamped to the row's range, and a Choice row accepts only an index into its items.
const std::vector<TExtraOptionRow>& ExtraOptionRows() {
    static const std::vector<TExtraOptionRow> rows = {
        {"MinFileAge", TExtraKind::Number, "Minimum File &Age:",
         "Files changed more recently than this are left on the server until a later cycle, so that a "
         "file still being written is never fetched half done",
         0, 86400, 0, {}, "(seconds)"},
        {"FtpSecurity", TExtraKind::Choice, "Ftp &Security:",
         "How the connection to the FTP server is protected", 0, 3, 0,
         {"None (plain FTP)", "Explicit TLS (AUTH TLS)", "Implicit TLS (FTPS)", "SFTP (SSH)"}, ""},
        {"FtpCaFile", TExtraKind::Text, "CA Certificates &File:",
         "File of the certificate authorities trusted for TLS; empty uses the system's", 0, 0, 0, {}, ""},
        {"FtpKnownHostsFile", TExtraKind::Text, "&Known Hosts File:",
         "SSH known-hosts file that holds the SFTP server's key", 0, 0, 0, {}, ""},
        {"FtpPinnedKey", TExtraKind::Text, "Pinned Server &Key:",
         "The server's public key the connection must present (TLS: sha256//<base64>; SFTP: the "
         "SHA-256 host key fingerprint); empty pins nothing",
         0, 0, 0, {}, ""},
        {"FtpSshKeyFile", TExtraKind::Text, "SSH &Private Key File:",
         "SFTP: the private key to log in with; empty logs in with the password", 0, 0, 0, {}, ""},
    };
    return rows;
}

namespace {

// Gives one value per row, starting from the row's Default with empty text, so Extra lines up with
// the table before any load.
std::vector<TExtraValue> ExtraDefaults() {
    std::vector<TExtraValue> values;
    for (const TExtraOptionRow& row : ExtraOptionRows()) values.push_back({row.Default, {}});
    return values;
}

// A backslash in the base URL is taken as a folder path, so its absence makes FTP the default
// source.
bool ContainsBackslash(std::string_view text) { return text.find('\\') != std::string_view::npos; }

// The fixed items with own's item (the number followed by unit) before the
// first item of a larger number.
std::vector<std::string> WithOwnItem(const std::vector<std::string>& fixed, std::string_view separator,
                                     std::string_view unit, std::optional<std::int32_t> own) {
    // For example, own 7 goes in as "7 Minutes" before "10 Minutes". Own 90 finds no larger item
    // and goes at the end; own 0 goes at the front.
    std::vector<std::string> items = fixed;
    if (!own) return items;
    const auto larger = std::find_if(items.begin(), items.end(), [&](const std::string& item) {
        std::int32_t number = 0;
        return LeadingNumber(item, separator, number) && number > *own;
    });
    items.insert(larger, pw::IntToStr(*own) + std::string(unit));
    return items;
}

// Selects number in its list, giving it an item of its own when no fixed item shows it.
void SelectNumber(std::int32_t number, const std::vector<std::string>& fixed, std::string_view separator,
                  std::string_view unit, std::optional<std::int32_t>& own, int& index) {
    // The reset drops an own item left by an earlier load. An own item is set only when no fixed
    // item shows the number: 7 minutes gives own 7 and index 4 in 1, 2, 3, 5, 7, 10.
    own.reset();
    if (FindItemWithNumber(fixed, separator, number) < 0) own = number;
    index = FindItemWithNumber(WithOwnItem(fixed, separator, unit, own), separator, number);
}

constexpr std::string_view kMinutesUnit = " Minutes";
constexpr std::string_view kKilobytesUnit = "k bytes";

}  // namespace

// Extra starts sized to the rows, so SaveToSettings has a value for every row even without a load.
TOptionsValues::TOptionsValues() : Extra(ExtraDefaults()) {}

// The separator and unit must match those SelectNumber used, or the own item would not be found
// again.
std::vector<std::string> CycleDelayItemsFor(const TOptionsValues& values) {
    return WithOwnItem(CycleDelayItems(), " ", kMinutesUnit, values.CycleDelayOwnItem);
}

std::vector<std::string> MaxSizeItemsFor(const TOptionsValues& values) {
    return WithOwnItem(MaxSizeItems(), "k ", kKilobytesUnit, values.MaxSizeOwnItem);
}

// Index 3 of the priority items is "2". Fields not named here keep whatever v already held.
void SetFormDefaults(TOptionsValues& v) {
    v.HostAddress = "127.0.0.1";
    v.BaseUrl = "/";
    v.WireStoreAddress = "127.0.0.1";
    v.WireStorePort = "5505";
    v.ConnectTimeOut = 15;
    v.DataTimeout = 15;
    v.CategoryIndex = 0;
    v.PriorityIndex = 3;
    v.AutoStart = false;
    v.UseXMLFiles = false;
    v.AudioFileXMLFileName = false;
    v.Generate45Links = false;
    v.ServiceName = "VAD";
}

// The password is scrambled with the account name as key, so the two keys are always saved
// together.
std::string PasswordScrambleKey(std::string_view account) {
    return account.empty() ? std::string("Anonymous") : std::string(account);
}

void LoadFromSettings(TOptionsValues& v, const TQrKeyValueSections& s) {
    const std::string_view S = kSection;
    // The defaults come first so that a key missing from the store yields the default, not a value
    // left from an earlier load.
    SetFormDefaults(v);

    // Without a UseFtp key the program picks the source from the feed path
    // (a "\" means a folder); the form shows the source the program would use.
    const std::string baseUrl = s.GetValue(S, "BaseUrl", v.BaseUrl);
    // A UseFtp value that is not an integer also falls back to this test; the default base URL "/"
    // gives FTP.
    v.UseFtp = s.GetBool(S, "UseFtp", !ContainsBackslash(baseUrl));
    v.FtpUseSystemDefaults = s.GetBool(S, "FtpUseSystemDefaults", v.FtpUseSystemDefaults);
    v.FtpUsePassiveMode = s.GetBool(S, "FtpUsePassiveMode", v.FtpUsePassiveMode);
    v.ForceService = s.GetBool(S, "ForceService", v.ForceService);

    v.UserAccount = s.GetValue(S, "UserAccount", "");
    v.UserPassword = s.GetScrambled(S, "UserKey", PasswordScrambleKey(v.UserAccount));

    v.HostAddress = s.GetValue(S, "HostAddress", v.HostAddress);
    v.BaseUrl = baseUrl;
    v.WireStoreAddress = s.GetValue(S, "WireStoreAddress", v.WireStoreAddress);
    v.WireStorePort = s.GetValue(S, "WireStorePort", v.WireStorePort);
    // A stored value that is not an integer gives 15; a value outside kMinTimeout..kMaxTimeout is
    // pulled to the nearer bound.
    v.ConnectTimeOut = std::clamp(s.GetInteger(S, "ConnectTimeOut", v.ConnectTimeOut), kMinTimeout, kMaxTimeout);
    v.DataTimeout = std::clamp(s.GetInteger(S, "DataTimeout", v.DataTimeout), kMinTimeout, kMaxTimeout);

    // A missing code loads as index 0.
    v.CategoryIndex = FindCodeItem(CategoryCodeItems(), s.GetValue(S, "CategoryCode", ""));
    v.PriorityIndex = FindCodeItem(PriorityCodeItems(), s.GetValue(S, "PriorityCode", ""));

    v.ServiceName = s.GetValue(S, "ServiceName", v.ServiceName);
    v.AutoStart = s.GetBool(S, "AutoStart", v.AutoStart);

    // The defaults 10 and 64 are both fixed items, so a missing key never creates an own item.
    SelectNumber(s.GetInteger(S, "CycleDelay", 10), CycleDelayItems(), " ", kMinutesUnit, v.CycleDelayOwnItem,
                 v.CycleDelayIndex);
    SelectNumber(s.GetInteger(S, "MaxSize", 64), MaxSizeItems(), "k ", kKilobytesUnit, v.MaxSizeOwnItem,
                 v.MaxSizeIndex);

    v.UseXMLFiles = s.GetBool(S, "UseXMLFiles", v.UseXMLFiles);
    v.AudioFileXMLFileName = s.GetBool(S, "AudioFileXMLFileName", v.AudioFileXMLFileName);
    v.Generate45Links = s.GetBool(S, "Generate45Links", v.Generate45Links);
    v.DownloadAudio = s.GetBool(S, "DownloadAudio", v.DownloadAudio);
    v.AudioListName = s.GetValue(S, "AudioListName", v.AudioListName);
    v.AudioDownloadUrl = s.GetValue(S, "AudioDownloadUrl", v.AudioDownloadUrl);
    v.AudioSiteName = s.GetValue(S, "AudioSiteName", v.AudioSiteName);

    v.RateConvertIncoming = s.GetBool(S, "QrAudioRateConvertIncoming", false);
    const int rate = FindAudioRate(s.GetInteger(S, "QrAudioRateConvertSampleRate", 22050),
                                   s.GetInteger(S, "QrAudioRateConvertSampleChannels", 1));
    // A missing key gives 22050 mono, index 3. A rate and channel pair the table lacks gives
    // kDefaultRateIndex.
    v.RateIndex = rate >= 0 ? rate : kDefaultRateIndex;

    const auto& rows = ExtraOptionRows();
    // Resizing keeps Extra one value per row, even when v was filled elsewhere.
    v.Extra.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TExtraOptionRow& row = rows[i];
        TExtraValue& value = v.Extra[i];
        switch (row.Kind) {
            case TExtraKind::Number:
                value.Number = std::clamp(s.GetInteger(S, row.Key, value.Number), row.Min, row.Max);
                break;
            case TExtraKind::Choice: {
                // An index outside the row's items falls back to the row's Default, not to the
                // value v held.
                const std::int32_t index = s.GetInteger(S, row.Key, value.Number);
                value.Number = (index >= 0 && index < static_cast<std::int32_t>(row.Items.size())) ? index
                                                                                                   : row.Default;
                break;
            }
            case TExtraKind::Text:
                value.Text = s.GetValue(S, row.Key, value.Text);
                break;
        }
    }
}

void SaveToSettings(const TOptionsValues& v, TQrKeyValueSections& s) {
    const std::string_view S = kSection;
    s.SetBool(S, "UseFtp", v.UseFtp);
    s.SetBool(S, "FtpUseSystemDefaults", v.FtpUseSystemDefaults);
    s.SetBool(S, "FtpUsePassiveMode", v.FtpUsePassiveMode);
    s.SetBool(S, "ForceService", v.ForceService);

    s.SetValue(S, "UserAccount", v.UserAccount);
    // The password is scrambled with the account being saved, the same key LoadFromSettings
    // derives.
    s.SetScrambled(S, "UserKey", v.UserPassword, PasswordScrambleKey(v.UserAccount));

    s.SetValue(S, "HostAddress", v.HostAddress);
    s.SetValue(S, "BaseUrl", v.BaseUrl);
    s.SetValue(S, "WireStoreAddress", v.WireStoreAddress);
    s.SetValue(S, "WireStorePort", v.WireStorePort);
    s.SetInteger(S, "ConnectTimeOut", v.ConnectTimeOut);
    s.SetInteger(S, "DataTimeout", v.DataTimeout);

    s.SetBool(S, "UseXMLFiles", v.UseXMLFiles);
    s.SetBool(S, "AudioFileXMLFileName", v.AudioFileXMLFileName);
    s.SetBool(S, "Generate45Links", v.Generate45Links);

    const auto& categories = CategoryCodeItems();
    const auto& priorities = PriorityCodeItems();
    const bool categorySelected = v.CategoryIndex >= 0 && v.CategoryIndex < static_cast<int>(categories.size());
    const bool prioritySelected = v.PriorityIndex >= 0 && v.PriorityIndex < static_cast<int>(priorities.size());
    // An index out of range is written as item 0, "?".
    s.SetValue(S, "CategoryCode", categories[categorySelected ? v.CategoryIndex : 0]);
    s.SetValue(S, "PriorityCode", priorities[prioritySelected ? v.PriorityIndex : 0]);
    s.SetValue(S, "ServiceName", v.ServiceName);
    s.SetBool(S, "AutoStart", v.AutoStart);

    // CycleDelayItemsFor includes the own item, so the index means the same list the form showed.
    // Without a valid item holding the separator, the key is left as stored.
    const auto delays = CycleDelayItemsFor(v);
    if (v.CycleDelayIndex >= 0 && v.CycleDelayIndex < static_cast<int>(delays.size()) &&
        delays[v.CycleDelayIndex].find(' ') != std::string::npos) {
        std::int32_t minutes = 0;
        if (!LeadingNumber(delays[v.CycleDelayIndex], " ", minutes)) minutes = 10;
        s.SetInteger(S, "CycleDelay", minutes);
    }
    const auto sizes = MaxSizeItemsFor(v);
    if (v.MaxSizeIndex >= 0 && v.MaxSizeIndex < static_cast<int>(sizes.size()) &&
        sizes[v.MaxSizeIndex].find("k ") != std::string::npos) {
        std::int32_t kilobytes = 0;
        // 64 is used only when an item holds "k " but no integer precedes it.
        if (!LeadingNumber(sizes[v.MaxSizeIndex], "k ", kilobytes)) kilobytes = 64;
        s.SetInteger(S, "MaxSize", kilobytes);
    }

    s.SetValue(S, "AudioSiteName", v.AudioSiteName);
    s.SetValue(S, "AudioListName", v.AudioListName);
    s.SetValue(S, "AudioDownloadUrl", v.AudioDownloadUrl);
    s.SetBool(S, "DownloadAudio", v.DownloadAudio);

    // An invalid rate index turns conversion off and writes the 22050 mono default, the same
    // values LoadFromSettings assumes.
    if (v.RateIndex < 0 || v.RateIndex >= static_cast<int>(kAudioRates.size())) {
        s.SetBool(S, "QrAudioRateConvertIncoming", false);
        s.SetInteger(S, "QrAudioRateConvertSampleRate", 22050);
        s.SetInteger(S, "QrAudioRateConvertSampleChannels", 1);
    } else {
        const TAudioRateInfo& rate = kAudioRates[v.RateIndex];
        s.SetBool(S, "QrAudioRateConvertIncoming", v.RateConvertIncoming);
        s.SetInteger(S, "QrAudioRateConvertSampleRate", static_cast<std::int32_t>(rate.Rate));
        s.SetInteger(S, "QrAudioRateConvertSampleChannels", rate.Stereo ? 2 : 1);
    }

    const auto& rows = ExtraOptionRows();
    // The loop stops at the shorter of the table and Extra. Choice rows are stored as their
    // integer index, like Number rows.
    for (std::size_t i = 0; i < rows.size() && i < v.Extra.size(); ++i) {
        if (rows[i].Kind == TExtraKind::Text) {
            s.SetValue(S, rows[i].Key, v.Extra[i].Text);
        } else {
            s.SetInteger(S, rows[i].Key, v.Extra[i].Number);
        }
    }
}

// Copies every key of the named section into to under the same name, replacing values there and
// keeping its other keys. A section absent from from changes nothing.
void CopySection(const TQrKeyValueSections& from, TQrKeyValueSections& to, std::string_view section) {
    const TQrKeyValueList* list = from.FindSection(section);
    if (list == nullptr) return;
    for (int i = 0; i < list->Count(); ++i) {
        const TQrKeyValuePair* pair = list->PairAt(i);
        to.SetValue(section, pair->Key, pair->Value);
    }
}

// The first two flags are true only for FTP and the third only for a folder; the label names the
// path type to match.
TSourceControls SourceControlsFor(bool useFtp) {
    return {useFtp, useFtp, !useFtp, useFtp ? "&VAD FTP Path:" : "&VAD file Path:"};
}

}  // namespace options
