/*
 * Splits INI text into lines that each keep their own ending, so Text gives back the input byte
 * for byte. Reads find section headers by case-insensitive name and scan key lines up to the next
 * header of any name. WriteString checks the names, copies the lines and the map of readable
 * values, applies ChangeLine, then parses the new text again; if any value reads differently it
 * restores the copy and throws. IniFile loads a document when constructed and UpdateFile writes it
 * back whole, and the two free functions do one read, or one read and rewrite, per call.
 */
#include "platform/ini_file.h"

#include <sys/stat.h>

#include <map>
#include <utility>

#include "platform/codepage.h"
#include "platform/files.h"

namespace pw {
namespace {

// Only space and tab count as blanks here; a CR before a line's LF never reaches these helpers
// because the constructor moves it into the line ending.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimLeftBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

// "[name]" with optional blanks around the line and the name.
bool ParseSectionLine(std::string_view text, std::string_view& name) {
    text = TrimLeftBlanks(text);
    if (text.empty() || text.front() != '[') return false;
    // Anything after the first ']' is ignored, so "[Main] ; note" names Main; a line starting with
    // '[' but without ']' is neither a section nor, by ParseKeyLine, a key.
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    name = TrimBlanks(text.substr(1, close - 1));
    return true;
}

// "key=value"; comment lines (";") and section lines are not keys.
bool ParseKeyLine(std::string_view text, std::string_view& key, std::string_view& value,
                  size_t& equalsPos) {
    // The comment and section test uses the left-trimmed text, but '=' is searched in the
    // untrimmed line, so equalsPos indexes the stored text: "  Key = v" gives eq 6, key "Key" and
    // value "v".
    const std::string_view trimmed = TrimLeftBlanks(text);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return false;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    key = TrimBlanks(text.substr(0, eq));
    value = TrimBlanks(text.substr(eq + 1));
    equalsPos = eq;
    return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string StoredValueToValue(std::string_view raw) {
    // One pair is removed, and only when the trimmed value starts and ends with the same quote
    // character: "'a'" reads as a, "'a\"" keeps both quotes, and a lone "\"" stays as it is.
    if (raw.size() >= 2 && IsQuote(raw.front()) && raw.front() == raw.back()) {
        raw = raw.substr(1, raw.size() - 2);
    }
    // The cut comes after unquoting, so the limit counts the value's own characters and not its
    // quotes.
    if (raw.size() > kIniMaxValueLength) raw = raw.substr(0, kIniMaxValueLength);
    return std::string(raw);
}

std::string ValueToStoredValue(std::string_view value) {
    // Quotes are added only where a bare value would read back differently: blanks would be
    // trimmed, or a matching pair would be stripped. The value 'x' is stored as "'x'" and reads
    // back as 'x', while a"b and the empty value are stored bare.
    const bool needsQuotes =
        !value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) ||
         (value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back()));
    if (!needsQuotes) return std::string(value);
    std::string stored;
    stored.reserve(value.size() + 2);
    stored += '"';
    stored += value;
    stored += '"';
    return stored;
}

bool HasLineBreakOrNul(std::string_view s) {
    // The explicit length of 3 keeps the NUL in the set; a plain literal would end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckWritable(std::string_view section, std::string_view key, std::string_view value) {
    // Names are trimmed on reading and end at the first ']', so a section name must be non-empty,
    // have no surrounding blanks and contain no ']'.
    if (section.empty() || TrimBlanks(section) != section || HasLineBreakOrNul(section) ||
        section.find(']') != std::string_view::npos) {
        throw EIniError("The section name \"" + std::string(section) +
                        "\" cannot be stored in an INI file.");
    }
    // The first '=' splits a line, and a line starting with ';' or '[' is a comment or section
    // line, so a key containing '=' or starting with either character could not be found again.
    if (key.empty() || TrimBlanks(key) != key || HasLineBreakOrNul(key) ||
        key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[') {
        throw EIniError("The key \"" + std::string(key) + "\" cannot be stored in an INI file.");
    }
    if (HasLineBreakOrNul(value)) {
        throw EIniError("The value of key \"" + std::string(key) +
                        "\" holds a line break or NUL and cannot be stored in an INI file.");
    }
    // A longer value would be cut on reading and so could not read back.
    if (value.size() > kIniMaxValueLength) {
        throw EIniError("The value of key \"" + std::string(key) + "\" is longer than " +
                        std::to_string(kIniMaxValueLength) + " characters.");
    }
}

}  // namespace

IniDocument::IniDocument(std::string_view bytes) {
    // The byte order mark is kept apart from the first line, so a header on line one still parses,
    // and Text writes it back.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bom_ = true;
        bytes.remove_prefix(3);
    }
    while (!bytes.empty()) {
        // Lines are split at LF only. A last piece without LF gets an empty ending, and text
        // ending in LF gives no extra empty line because the loop stops when no bytes are left.
        const size_t lf = bytes.find('\n');
        std::string_view piece = bytes.substr(0, lf);
        Line line;
        if (lf == std::string_view::npos) {
            bytes = {};
        } else {
            bytes.remove_prefix(lf + 1);
            line.eol = "\n";
        }
        // "a\r\nb\r" gives line a with ending CR LF and line b with ending CR; a CR inside a line
        // stays part of its text.
        if (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
            line.eol.insert(0, "\r");
        }
        line.text.assign(piece);
        lines_.push_back(std::move(line));
    }
}

std::vector<size_t> IniDocument::SectionHeaders(std::string_view section) const {
    // The name is trimmed the way ParseSectionLine trims headers. Every matching header is
    // returned, because a section name may occur more than once.
    section = TrimBlanks(section);
    std::vector<size_t> headers;
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (ParseSectionLine(lines_[i].text, name) && AnsiSameText(name, section)) {
            headers.push_back(i);
        }
    }
    return headers;
}

size_t IniDocument::SectionEnd(size_t header) const {
    // A section runs to the next header of any name or to the end of the text; blank and comment
    // lines inside it belong to it.
    for (size_t i = header + 1; i < lines_.size(); ++i) {
        std::string_view name;
        if (ParseSectionLine(lines_[i].text, name)) return i;
    }
    return lines_.size();
}

std::string IniDocument::NewLineEnding() const {
    // A bare CR (only ever at the very end of the text) is half of a CR LF.
    if (!lines_.empty() && (lines_.front().eol == "\n" || lines_.front().eol == "\r\n"))
        return lines_.front().eol;
    // An empty document, or one whose first line has no ending, gets CR LF for the lines added.
    return "\r\n";
}

void IniDocument::EndLineBeforeNewOne(std::size_t index) {
    Line& line = lines_[index];
    // A line without an ending gets the file's; a last line ending in a bare
    // CR gets its LF, or the CR would join it to the new line on reading.
    if (line.eol.empty()) {
        line.eol = NewLineEnding();
    } else if (line.eol == "\r") {
        line.eol = "\r\n";
    }
}

std::map<std::pair<std::string, std::string>, std::string> IniDocument::Values() const {
    std::map<std::pair<std::string, std::string>, std::string> values;
    // Key lines before the first header belong to no section and are skipped, as FindKey never
    // reaches them either.
    bool inSection = false;
    std::string section;
    for (const Line& line : lines_) {
        std::string_view name, key, raw;
        size_t eq = 0;
        if (ParseSectionLine(line.text, name)) {
            inSection = true;
            section = AnsiUpperCase(name);
        } else if (inSection && ParseKeyLine(line.text, key, raw, eq)) {
            // emplace keeps the first value of a repeated key, and both this scan and FindKey go
            // through the text in order, so repeated sections give the same first match.
            values.emplace(std::make_pair(section, AnsiUpperCase(key)), StoredValueToValue(raw));
        }
    }
    return values;
}

bool IniDocument::SectionExists(std::string_view section) const {
    return !SectionHeaders(section).empty();
}

size_t IniDocument::FindKey(std::string_view section, std::string_view key,
                            std::string_view& raw, size_t& equalsPos) const {
    // Trimmed because keys read from lines are trimmed too.
    key = TrimBlanks(key);
    for (const size_t header : SectionHeaders(section)) {
        const size_t end = SectionEnd(header);
        for (size_t i = header + 1; i < end; ++i) {
            std::string_view lineKey;
            if (ParseKeyLine(lines_[i].text, lineKey, raw, equalsPos) &&
                AnsiSameText(lineKey, key)) {
                return i;
            }
        }
    }
    return lines_.size();
}

bool IniDocument::ReadValue(std::string_view section, std::string_view key,
                            std::string& value) const {
    std::string_view raw;
    size_t eq = 0;
    if (FindKey(section, key, raw, eq) == lines_.size()) return false;
    value = StoredValueToValue(raw);
    return true;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    std::string value;
    if (ReadValue(section, key, value)) return value;
    return std::string(defaultValue);
}

void IniDocument::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    CheckWritable(section, key, value);
    // The text as it will be read again decides: the key must read back
    // exactly and every other key as before, or the document stays as it was.
    // That holds whatever bytes the file or the key carry.
    const std::vector<Line> saved = lines_;
    auto expected = Values();
    // Upper-cased both ways so that the pair matches the keys Values builds.
    const auto target = std::make_pair(AnsiUpperCase(section), AnsiUpperCase(key));
    expected[target] = std::string(value);
    ChangeLine(section, key, value);
    if (IniDocument(Text()).Values() != expected) {
        // The copy also undoes endings changed by EndLineBeforeNewOne.
        lines_ = saved;
        throw EIniError("The key \"" + std::string(key) + "\" of section \"" + std::string(section) +
                        "\" cannot be written so that it reads back in this INI file.");
    }
}

void IniDocument::ChangeLine(std::string_view section, std::string_view key, std::string_view value) {
    const std::string stored = ValueToStoredValue(value);

    // An existing key keeps its own spelling and indentation.
    std::string_view raw;
    size_t eq = 0;
    const size_t found = FindKey(section, key, raw, eq);
    if (found < lines_.size()) {
        // Everything up to and including '=' is kept: "  Name =old" becomes "  Name =new", and the
        // line ending stays as it was.
        lines_[found].text.resize(eq + 1);
        lines_[found].text += stored;
        return;
    }

    const std::vector<size_t> headers = SectionHeaders(section);
    const std::string eol = NewLineEnding();
    Line keyLine{std::string(key) + "=" + stored, eol};
    if (!headers.empty()) {
        // After the section's last non-empty line, so that blank lines that
        // separate it from the next section stay where they are.
        const size_t header = headers.front();
        const size_t end = SectionEnd(header);
        // Starting right after the header puts the key directly below it when the section has no
        // non-blank lines.
        size_t insertAt = header + 1;
        for (size_t i = header + 1; i < end; ++i) {
            // With the header at 3, "a=1" at 4, a blank line at 5 and the next header at 6,
            // insertAt is 5, so the key goes at 5 and the blank line moves to 6.
            if (!TrimBlanks(lines_[i].text).empty()) insertAt = i + 1;
        }
        // The line before the insertion may be the text's last line, without an ending.
        EndLineBeforeNewOne(insertAt - 1);
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(keyLine));
        return;
    }

    if (!lines_.empty()) {
        EndLineBeforeNewOne(lines_.size() - 1);
        // A blank line is added only when the text's last line is not blank, so the new section is
        // set off once.
        if (!TrimBlanks(lines_.back().text).empty()) lines_.push_back(Line{"", eol});
    }
    // The name goes in as given; CheckWritable has already rejected surrounding blanks.
    lines_.push_back(Line{"[" + std::string(section) + "]", eol});
    lines_.push_back(std::move(keyLine));
}

std::string IniDocument::Text() const {
    std::string text;
    if (bom_) text = "\xEF\xBB\xBF";
    for (const Line& line : lines_) {
        text += line.text;
        text += line.eol;
    }
    return text;
}

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {
    // existed_ is set only when the file was there at construction; a missing file leaves an empty
    // document.
    if (FileExists(fileName_)) {
        doc_ = IniDocument(ReadFileBytes(fileName_));
        existed_ = true;
    }
}

void IniFile::UpdateFile() const {
    // A rewrite keeps the file's mode (less the umask); a new file has the umask's.
    unsigned mode = kCreateFileMode;
    struct stat st {};
    // When stat fails or the path is not a regular file, the mode for new files is used.
    if (stat(fileName_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // 07777 keeps the permission bits together with the setuid, setgid and sticky bits.
        mode = static_cast<unsigned>(st.st_mode & 07777);
    }
    AtomicFileWriter writer(fileName_, mode);
    writer.Write(doc_.Text());
    writer.Commit();
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName) {
    try {
        const IniFile file(fileName);
        return file.ReadString(section, key, defaultValue);
    } catch (const EFileError&) {
        return std::string(defaultValue);
    }
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& fileName,
                               std::string* error) {
    try {
        IniFile file(fileName);
        file.WriteString(section, key, value);
        file.UpdateFile();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace pw
