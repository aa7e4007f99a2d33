#pragma once
// The category and priority code maps: each wire store code owns a list of
// patterns, and the first code with a pattern that matches an agency's text
// gives the code that is posted. Both maps live in one INI file (".catmap"),
// one section per map.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One wire store code and its patterns. A pattern matches a text of the same
// length whose characters equal the pattern's, where the wildcard "?" stands
// for any one character. Comparison is case-sensitive.
class TCodedItemMap {
public:
    explicit TCodedItemMap(char code) : Code(code) {}

    const char Code;
    const char Wildcard = '?';
    std::string Name;  // display name

    int PatternCount() const { return static_cast<int>(patterns_.size()); }
    // Empty text when index is out of range.
    std::string Pattern(int index) const;
    // Nothing happens when index is out of range.
    void SetPattern(int index, std::string text);
    void DeletePattern(int index);
    // The index of an equal pattern if there is one, else of the appended one.
    int AddPattern(std::string text);
    void ClearPatterns() { patterns_.clear(); }

    // Every pattern followed by "|": "A|B?|".
    std::string PatternsText() const;
    // Replaces the patterns: every piece before a "|" is a pattern (an empty
    // piece an empty pattern), and a non-empty rest after the last "|" one more.
    void SetPatternsText(std::string_view text);

    bool Matches(std::string_view text) const;

private:
    std::vector<std::string> patterns_;
};

// Which map a list is, for the default patterns the map editor gives.
enum class CodeMapKind { Categories, Priorities };

// One map: categories or priorities.
class TCodedItemList {
public:
    explicit TCodedItemList(std::string allowedCodes) : AllowedCodes(std::move(allowedCodes)) {}

    // The codes that may have an entry, in order.
    std::string AllowedCodes;
    // The result when nothing matches.
    const char DefaultCode = '?';

    int Count() const { return static_cast<int>(maps_.size()); }
    // nullptr when index is out of range.
    TCodedItemMap* Items(int index) const;
    int IndexOfCode(char code) const;
    void Clear() { maps_.clear(); }

    // The index of the entry for code (its name left as it is); else, when
    // code is one of AllowedCodes, a new entry appended and its index; else -1.
    int AddMap(char code, const std::string& name);

    // The code of the first entry with a pattern that matches text; "?" when none.
    std::string MapCode(std::string_view text) const;

    // False, with nothing changed, when the file does not exist or cannot be
    // read. Otherwise the map is rebuilt from the section: AllowedCodes, and an
    // entry for every allowed code whose item or name key is not empty.
    bool LoadFromIniFile(const std::string& fileName, const std::string& section);
    // False when the file does not exist or cannot be read; otherwise every
    // existing entry gets the patterns of its item key (none when absent).
    // Names and AllowedCodes stay.
    bool LoadPatternsFromIniFile(const std::string& fileName, const std::string& section);
    // Writes AllowedCodes and the item and name keys of every entry; the rest of
    // the file stays. False (and the file unchanged) when a value cannot be
    // stored or the file cannot be read or written; the reason goes to *error.
    bool SaveToIniFile(const std::string& fileName, const std::string& section,
                       std::string* error = nullptr) const;

    // The map editor's defaults for entries without patterns: for categories
    // the code itself; for priorities "?" for the code "?", else the character
    // just before the first ")" in the name's text after its first "(" (the
    // whole name when it has none; its first character when ")" is first or
    // missing), so "Flash (1)" gets "1". An entry whose name gives no
    // character keeps no pattern.
    void AddDefaultPatterns(CodeMapKind kind);

    // Rebuilds the map from the wire store's code list (lines such as
    // "B - Business": the code, then the name from the fifth character on):
    // entries and AllowedCodes are cleared, and every non-empty line adds its
    // code to AllowedCodes and an entry.
    void RebuildFromServerLines(const std::vector<std::string>& lines);

    // The INI keys of a code's patterns and name: "Item_U"/"Name_U" + code, or
    // "Item_L"/"Name_L" + code for the letters a to z.
    static std::string ItemKey(char code);
    static std::string NameKey(char code);

private:
    std::vector<std::unique_ptr<TCodedItemMap>> maps_;
};
