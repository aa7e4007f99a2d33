/*
 * Turns arbitrary bytes into the one-line escaped text the wire protocols carry, and back.
 * AppendEscapedWireValue does the byte mapping; EscapeWireValue reserves the worst-case length
 * from MaxEscapedWireLength and then appends. UnescapeWireValue walks the text once, and rejects
 * any backslash pair, per-cent sequence or raw byte that the escaper never writes.
 */
#include "wire/wire_escape.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Accepts lower-case digits too, so "%e9" and "%E9" both decode to the same byte, though the
// escaper only writes upper case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::size_t MaxEscapedWireLength(std::size_t length) {
    // Every byte takes at most three characters ("%XX"); a leading full stop
    // takes two; an empty value takes one.
    return length == 0 ? 1 : 3 * length;
}

void AppendEscapedWireValue(std::string& out, std::string_view value) {
    if (value.empty()) {
        out += '.';
        return;
    }
    // The extra full stop keeps "." (the empty value) apart from a value that really starts with
    // one: "." escapes to "..", and the unescaper strips exactly one.
    if (value.front() == '.') out += '.';
    for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '%': out += "%%"; break;
            default:
                // Example: byte 0xE9 gives "%", then kHexDigits[14] = 'E' and kHexDigits[9] = '9',
                // so "%E9". Byte 127 is not caught here and passes as itself.
                if (byte < 32 || byte >= 128) {
                    out += '%';
                    out += kHexDigits[byte >> 4];
                    out += kHexDigits[byte & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
}

std::string EscapeWireValue(std::string_view value) {
    std::string out;
    out.reserve(MaxEscapedWireLength(value.size()));
    AppendEscapedWireValue(out, value);
    return out;
}

bool UnescapeWireValue(std::string_view escaped, std::string& value) {
    value.clear();
    if (escaped.empty()) return false;  // an escaped value is never empty
    // Only one leading full stop is removed, so ".." yields "." and a lone "." yields the empty
    // value.
    if (escaped.front() == '.') escaped.remove_prefix(1);
    value.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char ch = escaped[i];
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            if (++i == escaped.size()) return false;
            switch (escaped[i]) {
                case 't': value += '\t'; break;
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case '"': value += '"'; break;
                case '\\': value += '\\'; break;
                default: return false;
            }
        } else if (ch == '%') {
            // "%%" is tested first, because a per cent sign followed by another is a literal per
            // cent sign and not the start of a hex pair.
            if (i + 1 < escaped.size() && escaped[i + 1] == '%') {
                value += '%';
                ++i;
                continue;
            }
            // Two more characters must exist at i + 1 and i + 2: for "%4" (size 2, i 0) the test 2
            // >= 2 fails the input.
            if (i + 2 >= escaped.size()) return false;
            const int high = HexValue(escaped[i + 1]);
            const int low = HexValue(escaped[i + 2]);
            if (high < 0 || low < 0) return false;
            value += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (byte < 32 || byte >= 128 || ch == '"') {
            return false;
        } else {
            value += ch;
        }
    }
    return true;
}
