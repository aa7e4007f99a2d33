#pragma once
// The escaped form in which the wire store protocols carry free text, so that
// no value can contain a line break or start a protocol line of its own.
//
// Byte by byte: tab, LF and CR become \t, \n and \r; a double quote becomes
// \"; a backslash becomes \\; a per cent sign becomes %%; other bytes below 32
// and all bytes from 128 up become % and two upper-case hexadecimal digits;
// space, printable ASCII and 127 pass unchanged. An empty value becomes a lone
// full stop, and a value that begins with a full stop gets one more in front.

#include <cstddef>
#include <string>
#include <string_view>

// The longest escaped form of a value of the given length.
std::size_t MaxEscapedWireLength(std::size_t length);

// Appends the escaped form of value to out.
void AppendEscapedWireValue(std::string& out, std::string_view value);
std::string EscapeWireValue(std::string_view value);

// The inverse of EscapeWireValue. Returns false (and leaves value unspecified)
// for text that no value escapes to: a lone or unknown backslash escape, a
// per cent sign without two hexadecimal digits, or a raw control byte.
bool UnescapeWireValue(std::string_view escaped, std::string& value);
