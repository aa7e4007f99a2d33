#pragma once
// ParseAgencyText: one story file of a news agency's plain-text feed becomes a
// wire item. The parse type selects the agency's format; this build reads the
// "VAD" format (type 4) and accepts every other type number, leaving the item
// as it is for the formats it does not read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/wire_item.h"

// A character table: entry c replaces character c; an entry of 0 keeps it.
using TCharTable = std::array<unsigned char, 256>;
// Entry i holds i: no character changes.
TCharTable IdentityCharTable();

// The markers that delimit one story in an agency's continuous stream.
struct TWireParseBlockings {
    std::string StartMarker;
    std::string EndMarker;
};

inline constexpr std::uint8_t kAgencyFormatVad = 4;
inline constexpr std::uint8_t kHighestParseType = 12;
// The longest story text the parser reads: a longer text is cut to its first
// kMaxAgencyTextLength characters before it is parsed.
inline constexpr std::size_t kMaxAgencyTextLength = 65535;

// The framing markers of a parse type; a type above 12 is type 11.
const TWireParseBlockings& WireParseBlockings(std::uint8_t parseType);

// Parses rawText (the whole story file) as parse type parseType into item.
// For type 4: a text of 20 characters or fewer leaves the item untouched;
// otherwise category, priority, key words, version, story number (0) and the
// date-time (now) are read from the story's header and the body becomes the
// cleaned text, after item.FormatHeader's text when addHeader is true. The
// service is never written for type 4. forceService, option1, option2 and
// defaultService are read only by the formats of other types.
void ParseAgencyText(std::string rawText, std::uint8_t parseType, TWireItemObject& item,
                     bool forceService, std::uint8_t option1, std::uint8_t option2,
                     bool addHeader, const std::string& defaultService,
                     const TCharTable& charTable);

// The first step of type 6: cuts an embedded PNG image out of the text, from
// its signature (0x89 "PNG") up to, not including, the first "IEND". Nothing
// changes when either is missing or "IEND" comes first.
void RemoveEmbeddedPng(std::string& text);
