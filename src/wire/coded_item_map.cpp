/*
 * Maps a text to the code of the first entry that has a matching pattern, and loads and saves the
 * entries through one INI section. TCodedItemList owns its TCodedItemMap entries by unique_ptr in
 * the order they were added, and MapCode uses that order to decide which code wins.
 * LoadFromIniFile and RebuildFromServerLines both clear the entries before refilling them. AddMap
 * refuses any code outside AllowedCodes, so AllowedCodes must be set before entries are added.
 * Each code's patterns are stored as one "|"-terminated text, written by PatternsText and split
 * back by SetPatternsText.
 */
#include "wire/coded_item_map.h"

#include <exception>
#include <optional>

#include "platform/files.h"
#include "platform/ini_file.h"

namespace {

const char kAllowedCodesKey[] = "AllowedCodes";

// Bounds check shared by the index-taking methods; an out-of-range index makes them return an
// empty string or nullptr, or do nothing, rather than throw.
bool InRange(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// The letters a to z get their own key form, so that codes differing only in
// letter case do not share a key (INI keys ignore letter case).
const char* KeyForm(char code) { return (code >= 'a' && code <= 'z') ? "L" : "U"; }

// The file as read; nothing when it does not exist or cannot be read.
std::optional<pw::IniFile> ReadExistingIniFile(const std::string& fileName) {
    // Only EFileError is caught here, so both loaders return false and keep the list when opening
    // fails; other exception types still propagate to the caller.
    try {
        pw::IniFile file(fileName);
        if (file.Existed()) return file;
    } catch (const pw::EFileError&) {
    }
    return std::nullopt;
}

}  // namespace

std::string TCodedItemMap::Pattern(int index) const {
    return InRange(index, patterns_.size()) ? patterns_[static_cast<size_t>(index)] : std::string();
}

void TCodedItemMap::SetPattern(int index, std::string text) {
    if (InRange(index, patterns_.size())) patterns_[static_cast<size_t>(index)] = std::move(text);
}

void TCodedItemMap::DeletePattern(int index) {
    if (InRange(index, patterns_.size())) patterns_.erase(patterns_.begin() + index);
}

// Linear search, so a duplicate is never stored: with patterns {"A","B?"}, AddPattern("B?")
// returns 1 and appends nothing.
int TCodedItemMap::AddPattern(std::string text) {
    for (size_t i = 0; i < patterns_.size(); ++i) {
        if (patterns_[i] == text) return static_cast<int>(i);
    }
    patterns_.push_back(std::move(text));
    return static_cast<int>(patterns_.size()) - 1;
}

// Every pattern, the last included, ends with "|", so an empty list gives "" and a single empty
// pattern gives "|". SetPatternsText reads "|" back as that one empty pattern.
std::string TCodedItemMap::PatternsText() const {
    std::string text;
    for (const std::string& pattern : patterns_) {
        text += pattern;
        text += '|';
    }
    return text;
}

void TCodedItemMap::SetPatternsText(std::string_view text) {
    patterns_.clear();
    // Each "|" closes one piece: "A|B?|C" gives "A" and "B?" here and "C" from the leftover text;
    // "A|B?|" gives only two patterns.
    for (size_t bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|')) {
        patterns_.emplace_back(text.substr(0, bar));
        text.remove_prefix(bar + 1);
    }
    if (!text.empty()) patterns_.emplace_back(text);
}

// Lengths must be equal and the wildcard only counts on the pattern side: "B?" matches "BX" but
// not "B" or "BXY", and an empty pattern matches only empty text. No patterns means no match.
bool TCodedItemMap::Matches(std::string_view text) const {
    for (const std::string& pattern : patterns_) {
        if (pattern.size() != text.size()) continue;
        bool same = true;
        for (size_t i = 0; i < pattern.size() && same; ++i) {
            same = pattern[i] == text[i] || pattern[i] == Wildcard;
        }
        if (same) return true;
    }
    return false;
}

TCodedItemMap* TCodedItemList::Items(int index) const {
    return InRange(index, maps_.size()) ? maps_[static_cast<size_t>(index)].get() : nullptr;
}

int TCodedItemList::IndexOfCode(char code) const {
    for (size_t i = 0; i < maps_.size(); ++i) {
        if (maps_[i]->Code == code) return static_cast<int>(i);
    }
    return -1;
}

// An existing entry is returned even if its code has since left AllowedCodes, and its name is not
// replaced.
int TCodedItemList::AddMap(char code, const std::string& name) {
    const int existing = IndexOfCode(code);
    if (existing >= 0) return existing;
    if (AllowedCodes.find(code) == std::string::npos) return -1;
    auto map = std::make_unique<TCodedItemMap>(code);
    map->Name = name;
    maps_.push_back(std::move(map));
    return static_cast<int>(maps_.size()) - 1;
}

// Entries are tried in list order, so when two entries both match, the earlier one decides the
// code.
std::string TCodedItemList::MapCode(std::string_view text) const {
    for (const auto& map : maps_) {
        if (map->Matches(text)) return std::string(1, map->Code);
    }
    return std::string(1, DefaultCode);
}

// For example, 'b' gives "Item_Lb" and 'B' gives "Item_UB"; digits and '?' take the "U" form.
std::string TCodedItemList::ItemKey(char code) {
    return std::string("Item_") + KeyForm(code) + code;
}

std::string TCodedItemList::NameKey(char code) {
    return std::string("Name_") + KeyForm(code) + code;
}

bool TCodedItemList::LoadFromIniFile(const std::string& fileName, const std::string& section) {
    const std::optional<pw::IniFile> file = ReadExistingIniFile(fileName);
    if (!file) return false;  // missing or unreadable: keep the map as it is

    // The entries are cleared only after the file has been read, so a failed read leaves them as
    // they were.
    Clear();
    AllowedCodes = file->ReadString(section, kAllowedCodesKey);
    const std::string codes = AllowedCodes;
    for (const char code : codes) {
        const std::string item = file->ReadString(section, ItemKey(code));
        const std::string name = file->ReadString(section, NameKey(code));
        // A code listed twice in AllowedCodes reuses its entry through AddMap, and its patterns
        // are replaced rather than doubled.
        if (item.empty() && name.empty()) continue;
        // Items returns nullptr when AddMap returns -1, so a refused code gets no patterns.
        if (TCodedItemMap* map = Items(AddMap(code, name))) map->SetPatternsText(item);
    }
    return true;
}

bool TCodedItemList::LoadPatternsFromIniFile(const std::string& fileName,
                                             const std::string& section) {
    const std::optional<pw::IniFile> file = ReadExistingIniFile(fileName);
    if (!file) return false;

    for (const auto& map : maps_) {
        // Each entry's patterns are replaced by its key's text, not merged with the patterns it
        // already had.
        map->SetPatternsText(file->ReadString(section, ItemKey(map->Code)));
    }
    return true;
}

bool TCodedItemList::SaveToIniFile(const std::string& fileName, const std::string& section,
                                   std::string* error) const {
    // Every key is set in memory first and the file is rewritten once, so a
    // value that cannot be stored leaves the file as it was.
    try {
        pw::IniFile file(fileName);
        file.WriteString(section, kAllowedCodesKey, AllowedCodes);
        for (const auto& map : maps_) {
            file.WriteString(section, ItemKey(map->Code), map->PatternsText());
            file.WriteString(section, NameKey(map->Code), map->Name);
        }
        file.UpdateFile();
        return true;
    } catch (const std::exception& e) {
        // error may be null; in that case only the false result reports the failure.
        if (error) *error = e.what();
        return false;
    }
}

void TCodedItemList::AddDefaultPatterns(CodeMapKind kind) {
    for (const auto& map : maps_) {
        // An entry that already has patterns is left alone, so calling this again adds nothing.
        if (map->PatternCount() > 0) continue;
        if (kind == CodeMapKind::Categories || map->Code == '?') {
            map->AddPattern(std::string(1, map->Code));
            continue;
        }
        std::string_view text = map->Name;
        const size_t open = text.find('(');
        if (open != std::string_view::npos) text.remove_prefix(open + 1);
        if (text.empty()) continue;
        const size_t close = text.find(')');
        // Traced: "Bulletin (B1)" leaves "B1)", close is 2, c is '1'. "Urgent" has no ")", so c is
        // 'U'. "X ()" leaves ")", close is 0, c is ')'.
        const char c = (close == std::string_view::npos || close == 0) ? text[0] : text[close - 1];
        map->AddPattern(std::string(1, c));
    }
}

void TCodedItemList::RebuildFromServerLines(const std::vector<std::string>& lines) {
    Clear();
    AllowedCodes.clear();
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const char code = line[0];
        // The code is added to AllowedCodes before AddMap, so AddMap accepts it. For a repeated
        // code, the later line's name is dropped and the code appears twice in AllowedCodes.
        AllowedCodes += code;
        // For "B - Business" the name is "Business"; a line of four characters or fewer gives an
        // empty name.
        AddMap(code, line.size() > 4 ? line.substr(4) : std::string());
    }
}
