#include "settings/key_value_sections.h"

#include <istream>
#include <iterator>
#include <map>
#include <ostream>
#include <utility>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/text_lines.h"
#include "settings/scramble.h"

TQrKeyValueList::TQrKeyValueList(std::string_view name)
    : Name_(name), NameUpper_(pw::AnsiUpperCase(name)) {}

const TQrKeyValuePair* TQrKeyValueList::PairAt(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &Pairs_[static_cast<size_t>(index)];
}

int TQrKeyValueList::IndexOf(std::string_view key) const {
    const std::string upper = pw::AnsiUpperCase(key);
    for (size_t i = 0; i < Pairs_.size(); ++i)
        if (Pairs_[i].KeyUpper == upper) return static_cast<int>(i);
    return -1;
}

std::string TQrKeyValueList::GetRawValue(std::string_view key) const {
    const int i = IndexOf(key);
    return i < 0 ? std::string() : Pairs_[static_cast<size_t>(i)].Value;
}

void TQrKeyValueList::SetValue(std::string_view key, std::string_view value) {
    if (key.empty()) return;
    const int i = IndexOf(key);
    if (i >= 0) {
        Pairs_[static_cast<size_t>(i)].Value = std::string(value);
        return;
    }
    Pairs_.push_back({std::string(key), pw::AnsiUpperCase(key), std::string(value)});
}

int TQrKeyValueSections::SectionIndex(std::string_view name) const {
    if (name.empty()) return -1;
    const std::string upper = pw::AnsiUpperCase(name);
    for (size_t i = 0; i < Sections_.size(); ++i)
        if (Sections_[i]->NameUpper() == upper) return static_cast<int>(i);
    return -1;
}

TQrKeyValueList* TQrKeyValueSections::SectionAt(int index) const {
    if (index < 0 || index >= SectionCount()) return nullptr;
    return Sections_[static_cast<size_t>(index)].get();
}

TQrKeyValueList* TQrKeyValueSections::FindSection(std::string_view name) const {
    return SectionAt(SectionIndex(name));
}

bool TQrKeyValueSections::HasValue(std::string_view section, std::string_view key) const {
    const TQrKeyValueList* list = FindSection(section);
    return list != nullptr && list->IndexOf(key) >= 0;
}

std::string TQrKeyValueSections::GetRawValue(std::string_view section, std::string_view key) const {
    const TQrKeyValueList* list = FindSection(section);
    return list == nullptr ? std::string() : list->GetRawValue(key);
}

std::string TQrKeyValueSections::GetValue(std::string_view section, std::string_view key,
                                          std::string_view fallback) const {
    return HasValue(section, key) ? GetRawValue(section, key) : std::string(fallback);
}

void TQrKeyValueSections::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || key.empty()) return;
    TQrKeyValueList* list = FindSection(section);
    if (list == nullptr) {
        Sections_.push_back(std::make_unique<TQrKeyValueList>(section));
        list = Sections_.back().get();
    }
    list->SetValue(key, value);
}

std::int32_t TQrKeyValueSections::GetInteger(std::string_view section, std::string_view key,
                                             std::int32_t fallback) const {
    return pw::StrToIntDef(GetValue(section, key, pw::IntToStr(fallback)), fallback);
}

void TQrKeyValueSections::SetInteger(std::string_view section, std::string_view key, std::int32_t value) {
    SetValue(section, key, pw::IntToStr(value));
}

bool TQrKeyValueSections::GetBool(std::string_view section, std::string_view key, bool fallback) const {
    if (!HasValue(section, key)) return fallback;
    std::int32_t v = 0;
    if (!pw::TryStrToInt(GetRawValue(section, key), v)) return fallback;
    return v == 1;
}

void TQrKeyValueSections::SetBool(std::string_view section, std::string_view key, bool value) {
    SetValue(section, key, value ? "1" : "0");
}

std::string TQrKeyValueSections::GetScrambled(std::string_view section, std::string_view key,
                                              std::string_view scrambleKey) const {
    return UnscrambleText(scrambleKey, GetRawValue(section, key));
}

void TQrKeyValueSections::SetScrambled(std::string_view section, std::string_view key, std::string_view plain,
                                       std::string_view scrambleKey) {
    SetValue(section, key, ScrambleText(scrambleKey, plain));
}

void TQrKeyValueSections::ToLines(std::vector<std::string>& lines) const {
    lines.clear();
    for (const auto& section : Sections_) {
        lines.push_back("[" + section->Name() + "]");
        for (int i = 0; i < section->Count(); ++i) {
            const TQrKeyValuePair* pair = section->PairAt(i);
            // A key read from a line that starts with "=" (and so has no value)
            // is written as that line: "key=" would read back as a longer key,
            // one "=" more with every save.
            if (pair->Value.empty() && !pair->Key.empty() && pair->Key.front() == '=') {
                lines.push_back(pair->Key);
            } else {
                lines.push_back(pair->Key + "=" + pair->Value);
            }
        }
    }
}

namespace {

// (SECTION, KEY) -> value as a reader of the file sees them; with trimmed,
// the values without the surrounding blanks and control characters that a
// line loses on reading.
std::map<std::pair<std::string, std::string>, std::string> Contents(const TQrKeyValueSections& store,
                                                                    bool trimmed) {
    std::map<std::pair<std::string, std::string>, std::string> contents;
    for (int s = 0; s < store.SectionCount(); ++s) {
        const TQrKeyValueList* section = store.SectionAt(s);
        for (int i = 0; i < section->Count(); ++i) {
            const TQrKeyValuePair* pair = section->PairAt(i);
            contents[{section->NameUpper(), pair->KeyUpper}] =
                trimmed ? std::string(pw::TrimView(pair->Value)) : pair->Value;
        }
    }
    return contents;
}


// Refuses a text that would not read back as expected: a line break in a
// value or a key would start another key or section, and "=" in a key would
// move the rest of the key into the value.
void CheckReadsBack(const std::string& text,
                    const std::map<std::pair<std::string, std::string>, std::string>& expected,
                    const std::string& path) {
    TQrKeyValueSections reread;
    reread.FromLines(pw::SplitTextLines(text));
    const auto found = Contents(reread, false);
    if (found == expected) return;
    std::string culprit = "a section name or key";
    for (const auto& [where, value] : expected) {
        const auto it = found.find(where);
        if (it == found.end() || it->second != value) {
            culprit = "key \"" + where.second + "\" of section \"" + where.first + "\"";
            break;
        }
    }
    throw pw::EFileError("The settings cannot be saved to \"" + path + "\": " + culprit +
                         " would not read back (a line break, \"=\" or a bracket in the wrong place).");
}

}  // namespace

void TQrKeyValueSections::FromLines(const std::vector<std::string>& lines) {
    Clear();
    std::string current;
    for (const std::string& raw : lines) {
        const std::string_view line = pw::TrimView(raw);
        if (line.empty()) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = pw::TrimView(line.substr(1, line.size() - 2));
            if (!name.empty()) current = std::string(name);
            continue;
        }
        if (current.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            SetValue(current, line, "");
        } else {
            SetValue(current, pw::TrimView(line.substr(0, eq)), pw::TrimView(line.substr(eq + 1)));
        }
    }
}

bool TQrKeyValueSections::SaveToStream(std::ostream* stream) const {
    if (stream == nullptr) return false;
    std::vector<std::string> lines;
    ToLines(lines);
    for (const std::string& line : lines) *stream << line << "\r\n";
    return true;
}

bool TQrKeyValueSections::LoadFromStream(std::istream* stream) {
    if (stream == nullptr) return false;
    const std::string text((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
    FromLines(pw::SplitTextLines(text));
    return true;
}

bool TQrKeyValueSections::SaveToFile(const std::string& path) const {
    std::vector<std::string> lines;
    ToLines(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    // The file must read back as this store (values losing only their
    // surrounding blanks): a line break in a value or a key would otherwise
    // start another key or section, and "=" in a key would move the rest of
    // the key into the value. Such a store is refused before the file is touched.
    CheckReadsBack(text, Contents(*this, true), path);
    pw::WriteFileAtomically(path, text, 0600);
    return true;
}

namespace {

// One line of a file with its own ending ("\r\n", "\n", "\r" or none).
struct FileLine {
    std::string text;
    std::string eol;
};

std::vector<FileLine> SplitKeepingEnds(std::string_view bytes) {
    std::vector<FileLine> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find_first_of("\r\n");
        FileLine line{std::string(bytes.substr(0, end)), ""};
        if (end == std::string_view::npos) {
            bytes = {};
        } else {
            const size_t width = bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1;
            line.eol = std::string(bytes.substr(end, width));
            bytes.remove_prefix(end + width);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// What FromLines makes of a line: a section line names its section (empty
// for "[]", which changes nothing), a key line its key.
struct LineMeaning {
    bool section = false;
    std::string name;  // section name or key, as written
};

LineMeaning MeaningOf(const std::string& raw) {
    const std::string_view line = pw::TrimView(raw);
    LineMeaning meaning;
    if (line.empty()) return meaning;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        meaning.section = true;
        meaning.name = std::string(pw::TrimView(line.substr(1, line.size() - 2)));
        return meaning;
    }
    const size_t eq = line.find('=');
    meaning.name = std::string(eq == std::string_view::npos || eq == 0 ? line : pw::TrimView(line.substr(0, eq)));
    return meaning;
}

}  // namespace

void TQrKeyValueSections::UpdateFile(const std::string& path) const {
    const std::string old = pw::FileExists(path) ? pw::ReadFileBytes(path) : std::string();
    std::vector<FileLine> lines = SplitKeepingEnds(old);

    // Each section's first block (the store collects later blocks into it)
    // takes the keys the file lacks, after its last non-empty line.
    std::map<std::string, size_t> insertAt;  // SECTION -> line index
    std::map<std::pair<std::string, std::string>, std::vector<size_t>> keyLines;  // (SECTION, KEY) -> lines
    std::string current;
    bool inFirstBlock = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineMeaning meaning = MeaningOf(lines[i].text);
        if (meaning.name.empty()) continue;
        if (meaning.section) {
            current = pw::AnsiUpperCase(meaning.name);
            inFirstBlock = insertAt.emplace(current, i + 1).second;
            continue;
        }
        if (current.empty()) continue;
        keyLines[{current, pw::AnsiUpperCase(meaning.name)}].push_back(i);
        if (inFirstBlock) insertAt[current] = i + 1;
    }

    std::map<size_t, std::vector<std::string>> inserted;  // before line index -> new lines
    std::vector<std::string> appended;                    // new sections at the end
    for (const auto& section : Sections_) {
        const auto place = insertAt.find(section->NameUpper());
        if (place == insertAt.end()) appended.push_back("[" + section->Name() + "]");
        for (int k = 0; k < section->Count(); ++k) {
            const TQrKeyValuePair* pair = section->PairAt(k);
            const auto found = keyLines.find({section->NameUpper(), pair->KeyUpper});
            if (found != keyLines.end()) {
                // Every line of the key, so that whichever one a reader takes holds the value.
                for (const size_t i : found->second) {
                    lines[i].text = std::string(MeaningOf(lines[i].text).name) + "=" + pair->Value;
                }
            } else if (place != insertAt.end()) {
                inserted[place->second].push_back(pair->Key + "=" + pair->Value);
            } else {
                appended.push_back(pair->Key + "=" + pair->Value);
            }
        }
    }

    // New lines end as the file's first line does (CR LF in a new file).
    const std::string eol = !lines.empty() && (lines.front().eol == "\n") ? "\n" : "\r\n";
    std::string text;
    auto emit = [&text, &eol](const std::vector<std::string>& newLines) {
        // A last line without an ending gets one before a line follows it.
        if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += eol;
        for (const std::string& line : newLines) text += line + eol;
    };
    for (size_t i = 0; i <= lines.size(); ++i) {
        if (const auto it = inserted.find(i); it != inserted.end()) emit(it->second);
        if (i < lines.size()) text += lines[i].text + lines[i].eol;
    }
    emit(appended);

    // The new text must read as the old file with these keys set, nothing else changed.
    TQrKeyValueSections before;
    before.FromLines(pw::SplitTextLines(old));
    auto expected = Contents(before, false);
    for (const auto& [where, value] : Contents(*this, true)) expected[where] = value;
    CheckReadsBack(text, expected, path);
    pw::WriteFileAtomically(path, text, 0600);
}

bool TQrKeyValueSections::LoadFromFile(const std::string& path) {
    if (!pw::FileExists(path)) return false;
    FromLines(pw::SplitTextLines(pw::ReadFileBytes(path)));
    return true;
}
