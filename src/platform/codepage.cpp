/*
 * Builds one pair of 256-entry case tables on first use. Every case-insensitive function here
 * compares through the upper table, so comparing, testing for sameness and searching all agree on
 * which bytes are the same letter. Conversion to UTF-8 goes byte by byte through AnsiToCodePoint.
 * The way back decodes UTF-8 sequences and maps each code point to a byte, writing '?' for
 * whatever it cannot decode or map.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdint>

namespace pw {
namespace {

struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    // Each byte starts as its own case. pair then links a lower-case byte to its upper-case byte
    // in both tables, so bytes outside the listed pairs never change.
    CaseTables() {
        for (int i = 0; i < 256; ++i) {
            upper[i] = static_cast<unsigned char>(i);
            lower[i] = static_cast<unsigned char>(i);
        }
        auto pair = [this](int lo, int up) {
            upper[lo] = static_cast<unsigned char>(up);
            lower[up] = static_cast<unsigned char>(lo);
        };
        for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
        // This block lies 32 above 0xC0..0xDE, the same offset as ASCII letters, so 0xE9
        // upper-cases to 0xC9.
        for (int c = 0xE0; c <= 0xFE; ++c)
            if (c != 0xF7) pair(c, c - 32);  // 0xF7 is the division sign
        pair(0x9A, 0x8A);  // s caron
        pair(0x9C, 0x8C);  // oe ligature
        pair(0x9E, 0x8E);  // z caron
        pair(0xFF, 0x9F);  // y diaeresis
    }
};

const CaseTables& Tables() {
    // A function-local static is built on the first call, and C++ makes that initialisation
    // thread-safe.
    static const CaseTables tables;
    return tables;
}

constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// At most three bytes are written, because the only caller passes values from AnsiToCodePoint,
// which are below 0x10000. For 0xE9 the first byte is 0xC0|0x03 = 0xC3 and the second is 0x80|0x29
// = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char CodePointToAnsi(char32_t cp) {
    // ASCII and 0xA0..0xFF map to the byte of the same value. Otherwise the 32 entries of
    // kHighControls are searched, and entry i gives byte 0x80 + i.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

char AnsiUpperChar(char c) { return static_cast<char>(Tables().upper[static_cast<unsigned char>(c)]); }
char AnsiLowerChar(char c) { return static_cast<char>(Tables().lower[static_cast<unsigned char>(c)]); }

std::string AnsiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AnsiUpperChar(c);
    return out;
}

std::string AnsiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AnsiLowerChar(c);
    return out;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
    const auto& up = Tables().upper;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int ca = up[static_cast<unsigned char>(a[i])];
        const int cb = up[static_cast<unsigned char>(b[i])];
        // Upper-case bytes are compared as unsigned values, so accented letters sort after all
        // ASCII letters.
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

size_t AnsiFindText(std::string_view haystack, std::string_view needle, size_t from) {
    // An empty needle is found at from itself, provided from lies within the haystack.
    if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
    if (needle.size() > haystack.size()) return std::string_view::npos;
    const auto& up = Tables().upper;
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && up[static_cast<unsigned char>(haystack[i + k])] ==
                                        up[static_cast<unsigned char>(needle[k])])
            ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

char32_t AnsiToCodePoint(unsigned char c) {
    if (c >= 0x80 && c < 0xA0) return kHighControls[c - 0x80];
    return c;
}

std::string AnsiToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) AppendUtf8(out, AnsiToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToAnsi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        size_t len = 0;
        if (b0 < 0x80) { cp = b0; len = 1; }
        else if ((b0 & 0xE0) == 0xC0) { cp = b0 & 0x1F; len = 2; }
        else if ((b0 & 0xF0) == 0xE0) { cp = b0 & 0x0F; len = 3; }
        else if ((b0 & 0xF8) == 0xF0) { cp = b0 & 0x07; len = 4; }
        else { out += '?'; ++i; continue; }
        // A sequence cut off by the end of the text gives one '?' and ends the decoding.
        if (i + len > text.size()) { out += '?'; break; }
        bool valid = true;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) { valid = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        // A bad continuation byte gives '?' for the lead byte only. Decoding resumes at the next
        // byte, so the bytes that followed are read again as possible lead bytes.
        if (!valid) { out += '?'; ++i; continue; }
        out += CodePointToAnsi(cp);
        i += len;
    }
    return out;
}

}  // namespace pw
