#pragma once
// INI files with the behaviour of the desktop platform's private profile
// strings: "[section]" lines and "key=value" lines, section names and keys
// compared without regard to letter case (Windows-1252), values trimmed of
// spaces and tabs, one pair of enclosing quotes removed, and read back up to
// 2047 characters. A write changes only the line of its key (or adds the key,
// or the section, at its end); every other byte of the file stays as it was,
// line endings included. Files are rewritten whole through a temporary file
// renamed over the old one.

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw {

// The longest value a read returns; longer values are cut to this length.
inline constexpr std::size_t kIniMaxValueLength = 2047;

// A section, key or value that cannot be written so that it reads back the
// same (a line break in it, "=" in a key, an over-long value, ...).
class EIniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of one INI file held in memory, line by line.
class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string_view bytes);

    // True and the value when the key exists in the section (the first
    // matching line wins); the value is trimmed, unquoted and cut to
    // kIniMaxValueLength characters.
    bool ReadValue(std::string_view section, std::string_view key, std::string& value) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    bool SectionExists(std::string_view section) const;

    // Sets the key's value: the key's line is rewritten in place, or a new
    // line goes after the section's last non-empty line, or the section is
    // added at the end of the text. A value that would not read back exactly
    // (leading or trailing blanks, enclosing quotes) is written in double
    // quotes. Throws EIniError for a name or value that cannot be stored, and
    // when the text written would not read the key back exactly or would read
    // another key otherwise; the document is then unchanged.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // The whole text, byte for byte as read apart from the lines written.
    std::string Text() const;

private:
    struct Line {
        std::string text;  // without its line ending
        std::string eol;   // "\r\n", "\n" or "" (a last line without ending)
    };
    // Index of the section header line of every section named section.
    std::vector<std::size_t> SectionHeaders(std::string_view section) const;
    std::size_t SectionEnd(std::size_t header) const;
    // The index of the key's first line in the section (lines_.size() when
    // there is none), with the untrimmed value and the position of its "=".
    std::size_t FindKey(std::string_view section, std::string_view key, std::string_view& raw,
                        std::size_t& equalsPos) const;
    std::string NewLineEnding() const;
    // Ends line index so that a line can follow it.
    void EndLineBeforeNewOne(std::size_t index);
    // The change WriteString makes, unchecked.
    void ChangeLine(std::string_view section, std::string_view key, std::string_view value);
    // What a reader finds: every (section, key), both upper case, with the
    // value of its first line.
    std::map<std::pair<std::string, std::string>, std::string> Values() const;

    std::vector<Line> lines_;
    bool bom_ = false;
};

// An INI file on disk: read when constructed, changed in memory, written back
// whole by UpdateFile.
class IniFile {
public:
    // Reads the file when it exists; a missing file is an empty document.
    // Throws EFileError when the file exists but cannot be read.
    explicit IniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }
    bool Existed() const { return existed_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const {
        return doc_.ReadString(section, key, defaultValue);
    }
    bool SectionExists(std::string_view section) const { return doc_.SectionExists(section); }
    // In memory until UpdateFile; throws EIniError as IniDocument::WriteString.
    void WriteString(std::string_view section, std::string_view key, std::string_view value) {
        doc_.WriteString(section, key, value);
    }

    // Writes the document to the file through a temporary file renamed over
    // it, keeping an existing file's permissions. Throws EFileError; the file
    // is then unchanged.
    void UpdateFile() const;

private:
    std::string fileName_;
    IniDocument doc_;
    bool existed_ = false;
};

// One read of the file per call: the value, or defaultValue when the file or
// the key is missing or the file cannot be read.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName);
// One read and one rewrite of the file per call (created when missing); false
// with a reason in *error when the value cannot be stored or the file cannot
// be read or written.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& fileName,
                               std::string* error = nullptr);

}  // namespace pw
