#pragma once
// Windows-1252 text held as bytes in std::string: one upper/lower-case table
// for every comparison in the system, and conversion to Unicode for display.

#include <string>
#include <string_view>

namespace pw {

char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Case-insensitive comparison of the upper-case forms: <0, 0 or >0.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
// Case-sensitive byte comparison: <0, 0 or >0.
int AnsiCompareStr(std::string_view a, std::string_view b);

// Position of needle in haystack ignoring case, or std::string_view::npos.
size_t AnsiFindText(std::string_view haystack, std::string_view needle, size_t from = 0);

// The Unicode code point of one Windows-1252 byte (the five unassigned bytes
// map to the C1 control of the same value).
char32_t AnsiToCodePoint(unsigned char c);
// Windows-1252 bytes to UTF-8, for display.
std::string AnsiToUtf8(std::string_view text);
// UTF-8 (from the GUI) to Windows-1252; characters 1252 lacks become '?'.
std::string Utf8ToAnsi(std::string_view text);

}  // namespace pw
