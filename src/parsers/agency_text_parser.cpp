#include "parsers/agency_text_parser.h"

#include <algorithm>
#include <string_view>

#include "platform/datetime.h"
#include "platform/formatsettings.h"

namespace {

const char SOH = '\x01';
const char ETX = '\x03';
const char EOT = '\x04';
const char FF = '\x0C';
const char DC2 = '\x12';

const std::array<TWireParseBlockings, kHighestParseType + 1> kBlockings = {{
    {{SOH}, {EOT}},                                   // 0
    {{SOH}, {EOT}},                                   // 1
    {"\r\nZCZC", "NNNN\r\n"},                         // 2
    {"\r\nxpxp", "\r\nwxwx"},                         // 3
    {{SOH}, {EOT}},                                   // 4: "VAD"
    {{SOH}, {EOT}},                                   // 5
    {{FF}, {EOT, '\r', '\n', EOT, '\r', '\n'}},       // 6
    {{SOH}, {EOT}},                                   // 7
    {{FF}, {EOT, '\r', '\n', EOT, '\r', '\n'}},       // 8
    {"\r\nTELBEC / ", {DC2}},                         // 9
    {"AAAA", "ZZZZ"},                                 // 10
    {"ZCZC", "NTX"},                                  // 11
    {"DACS", {ETX}},                                  // 12
}};

// Positions in the comments below are 1-based positions in the story text, as
// the agency's format describes them.

// The fields the "VAD" header yields.
struct VadHeader {
    std::string category = "?";
    std::string priority = "?";
    std::string keyWords;
    std::string version;
};

bool IsPrintable(unsigned char c) { return (c >= 32 && c <= 126) || c >= 161; }

// Reads the header fields from the first 255 characters of the story.
VadHeader ReadVadHeader(const std::string& header) {
    VadHeader h;
    char fallbackCategory = '?';
    if (header.size() >= 118) {
        h.priority = std::string(1, header[117]);
        if (header.size() >= 119) fallbackCategory = header[118];
    }

    // What is left of the header once the first line is gone.
    std::string rest = header;
    const size_t lf = header.find('\n');
    if (lf != std::string::npos) {
        const size_t p = lf + 1;  // position of the line feed
        rest.erase(0, p);

        // The slug: positions p+1 to 119. Its last character is not part of
        // the key words (position 119 holds the fallback category).
        std::string slug = p < 119 ? header.substr(p, 119 - p) : std::string();
        const size_t firstNonSpace = rest.find_first_not_of(' ');
        rest.erase(0, firstNonSpace == std::string::npos ? rest.size() : firstNonSpace);
        if (!slug.empty()) slug.pop_back();
        for (const char c : slug) {
            const bool blank = static_cast<unsigned char>(c) <= 32 || c == '*' || c == '-';
            if (!blank) {
                h.keyWords += c;
            } else if (!h.keyWords.empty() && h.keyWords.back() != ' ') {
                h.keyWords += ' ';
            }
        }

        // The "VAD" marker: three characters of category and one of priority.
        size_t a = 0;  // position of the marker in rest, 0 when none
        const size_t vad = rest.find("VAD");
        if (vad != std::string::npos) {
            a = vad + 1;
            if (rest.size() >= a + 6) {
                h.category = pw::Trim(std::string_view(rest).substr(a + 2, 3));
                h.priority = std::string(1, rest[a + 5]);
            } else if (rest.size() >= a + 3) {
                h.category = std::string(1, rest[a + 2]);
            }
        } else {
            const size_t wenn = rest.find("WENN");
            if (wenn != std::string::npos) {
                a = wenn + 1;
                h.category = std::string(1, fallbackCategory);
            }
        }
        if (a > 0) rest.erase(0, a - 1);

        // The version: up to the first CR, never the last character.
        if (!rest.empty()) h.version = rest.substr(0, std::min(rest.find('\r'), rest.size() - 1));
    }

    if (h.keyWords.empty()) {
        for (const char c : rest) {
            if (IsPrintable(static_cast<unsigned char>(c))) h.keyWords += c;
        }
    }
    return h;
}

// The story body: tabs expanded to columns of 8, every line break made CR LF,
// runs of bare line feeds made one, NULs dropped, and the last character (the
// story's end marker) left out.
std::string CleanVadText(const std::string& text) {
    std::string cleaned;
    cleaned.reserve(text.size() + text.size() / 8);
    size_t column = 1;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\0':
                break;
            case '\t': {
                const size_t spaces = 8 - column % 8;
                cleaned.append(spaces, ' ');
                column += spaces;
                break;
            }
            case '\r':
                cleaned += "\r\n";
                column = 1;
                break;
            case '\n':
                if (column > 1 || cleaned.empty()) {
                    cleaned += "\r\n";
                    column = 1;
                }
                break;
            default:
                cleaned += c;
                ++column;
        }
    }
    return cleaned;
}

void ParseVadText(const std::string& text, TWireItemObject& item, bool addHeader) {
    if (text.size() <= 20) return;
    std::string cleaned = CleanVadText(text);
    if (cleaned.empty()) return;

    const VadHeader h = ReadVadHeader(text.substr(0, 255));
    item.Category = h.category;
    item.Priority = h.priority;
    item.KeyWords = h.keyWords;
    item.Version = h.version;
    item.StoryNumber = 0;
    item.ItemDate = pw::Now();
    if (addHeader) {
        std::string header;
        item.FormatHeader(header);
        item.Text = header + cleaned;
    } else {
        item.Text = std::move(cleaned);
    }
}

}  // namespace

TCharTable IdentityCharTable() {
    TCharTable table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i);
    return table;
}

const TWireParseBlockings& WireParseBlockings(std::uint8_t parseType) {
    return kBlockings[parseType > kHighestParseType ? 11 : parseType];
}

void RemoveEmbeddedPng(std::string& text) {
    static const std::string_view kSignature("\x89PNG", 4);
    static const std::string_view kEnd("IEND");
    if (text.size() < 6) return;
    // Both are looked for at positions 1 to n-5.
    const std::string_view scanned(text.data(), text.size() - 5 + kSignature.size() - 1);
    const size_t start = scanned.find(kSignature);
    const size_t end = scanned.find(kEnd);
    if (start == std::string_view::npos || end == std::string_view::npos || end <= start) return;
    text.erase(start, end - start);
}

void ParseAgencyText(std::string rawText, std::uint8_t parseType, TWireItemObject& item,
                     bool forceService, std::uint8_t option1, std::uint8_t option2,
                     bool addHeader, const std::string& defaultService,
                     const TCharTable& charTable) {
    // Positions and counters of the formats are 16-bit: a longer story is cut
    // rather than read with wrapped positions.
    if (rawText.size() > kMaxAgencyTextLength) rawText.resize(kMaxAgencyTextLength);
    for (char& c : rawText) {
        const unsigned char mapped = charTable[static_cast<unsigned char>(c)];
        if (mapped != 0) c = static_cast<char>(mapped);
    }

    switch (parseType) {
        case kAgencyFormatVad:
            ParseVadText(rawText, item, addHeader);
            return;
        case 6:
            // Type 6 is type 0 after its image is cut out; the type 0 format is
            // not read by this build, so the item stays as it is.
            RemoveEmbeddedPng(rawText);
            return;
        default:
            // Formats this build does not read (0 to 12 but 4; above 12 is 11):
            // the item stays as it is.
            return;
    }
}
