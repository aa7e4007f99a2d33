#pragma once
// The settings store: a file of named sections holding key=value lines, with
// typed reads that take a default. Sections and keys match case-insensitively
// (Windows-1252 upper case) and keep the order and spelling of first insertion.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TQrKeyValuePair {
    std::string Key;       // as first written
    std::string KeyUpper;  // used for every comparison
    std::string Value;     // without surrounding spaces
};

class TQrKeyValueList {
public:
    explicit TQrKeyValueList(std::string_view name);

    const std::string& Name() const { return Name_; }
    const std::string& NameUpper() const { return NameUpper_; }

    int Count() const { return static_cast<int>(Pairs_.size()); }
    // nullptr when out of range.
    const TQrKeyValuePair* PairAt(int index) const;
    // -1 when absent.
    int IndexOf(std::string_view key) const;
    // "" when absent.
    std::string GetRawValue(std::string_view key) const;
    // Adds the entry or replaces its value; ignored for an empty key.
    void SetValue(std::string_view key, std::string_view value);
    void Clear() { Pairs_.clear(); }

private:
    std::vector<TQrKeyValuePair> Pairs_;
    std::string Name_;
    std::string NameUpper_;
};

class TQrKeyValueSections {
public:
    void Clear() { Sections_.clear(); }
    int SectionCount() const { return static_cast<int>(Sections_.size()); }

    // -1 when absent or when name is empty.
    int SectionIndex(std::string_view name) const;
    TQrKeyValueList* SectionAt(int index) const;
    TQrKeyValueList* FindSection(std::string_view name) const;

    bool HasValue(std::string_view section, std::string_view key) const;
    std::string GetRawValue(std::string_view section, std::string_view key) const;
    std::string GetValue(std::string_view section, std::string_view key, std::string_view fallback) const;
    void SetValue(std::string_view section, std::string_view key, std::string_view value);

    std::int32_t GetInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;
    void SetInteger(std::string_view section, std::string_view key, std::int32_t value);
    bool GetBool(std::string_view section, std::string_view key, bool fallback) const;
    void SetBool(std::string_view section, std::string_view key, bool value);
    std::string GetScrambled(std::string_view section, std::string_view key, std::string_view scrambleKey) const;
    void SetScrambled(std::string_view section, std::string_view key, std::string_view plain,
                      std::string_view scrambleKey);

    void ToLines(std::vector<std::string>& lines) const;
    void FromLines(const std::vector<std::string>& lines);

    // False only when the stream is missing.
    bool SaveToStream(std::ostream* stream) const;
    bool LoadFromStream(std::istream* stream);

    // Writes the file whole through a temporary file renamed over the old one
    // (owner-only permissions: it holds the scrambled password). Throws
    // pw::EFileError when creating or writing fails, or when the text would
    // not read back as this store (a line break in a value, "=" in a key;
    // values only lose their surrounding blanks); the old file then stays.
    bool SaveToFile(const std::string& path) const;
    // Writes this store's keys into the file at path and keeps everything
    // else it holds (other keys and sections, comments, blank lines, line
    // endings) as it stands: a key's lines get the new value, a key the file
    // lacks goes after the last line of its section, a section it lacks at its
    // end. A missing file is created as SaveToFile would write it. Throws
    // pw::EFileError when the file cannot be read or written, or when the
    // text would not read back as the old file with these keys changed; the
    // file then stays as it was.
    void UpdateFile(const std::string& path) const;
    // False when the file does not exist (the store is then unchanged); throws
    // pw::EFileError when it exists but cannot be read.
    bool LoadFromFile(const std::string& path);

private:
    std::vector<std::unique_ptr<TQrKeyValueList>> Sections_;
};
