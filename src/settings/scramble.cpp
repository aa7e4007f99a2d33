/*
 * Scrambled texts are built as upper-case hex digits and read back using material taken from the
 * scramble key. MakeKeyMaterial repeats the key to at least 16 bytes and takes a generator seed, a
 * four-byte mask and a length-field position from it. ScrambleText XORs each byte with one
 * generator draw and a mask byte. UnscrambleText rebuilds the same draws from the key and returns
 * "" when the layout or the trailing check sum does not match. The stored text holds at least 32
 * byte pairs, with an 8-digit length field among them and an 8-digit check field at the end.
 */
#include "settings/scramble.h"

#include <cstdint>

namespace {

// The material comes from the first nine bytes of the repeated key; mask and mask32 hold the same
// four bytes, once one by one and once as a little-endian word.
struct KeyMaterial {
    std::uint32_t seed = 0;
    unsigned char mask[4] = {0, 0, 0, 0};
    std::uint32_t mask32 = 0;
    // Where the length field goes: before the pair with this 1-based number.
    // A key whose position bits are 0 would get no length field, and its
    // password could not be read back: such keys put the field first, as 1 does.
    int pos = 1;
};

std::uint32_t LittleEndian32(const std::string& s, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// A 9-character key becomes 18 characters after one repetition, and an empty key becomes 16
// spaces. Only the low five bits of byte 8 count, so pos ends up between 1 and 31.
KeyMaterial MakeKeyMaterial(std::string_view key) {
    std::string e(key);
    while (e.size() < 16) e += key.empty() ? std::string_view(" ") : key;
    KeyMaterial km;
    km.seed = LittleEndian32(e, 0);
    for (int i = 0; i < 4; ++i) km.mask[i] = static_cast<unsigned char>(e[4 + static_cast<size_t>(i)]);
    km.mask32 = LittleEndian32(e, 4);
    km.pos = static_cast<unsigned char>(e[8]) & 31;
    if (km.pos == 0) km.pos = 1;
    return km;
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : state_(seed) {}
    // Each draw advances the state by a multiply-add modulo 2^32 and scales it into 0..254; for
    // example, a state of 0x80000000 gives 127.
    unsigned Draw() {
        state_ = state_ * 134775813u + 1u;
        return static_cast<unsigned>((static_cast<std::uint64_t>(state_) * 255u) >> 32);
    }

private:
    std::uint32_t state_;
};

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(value >> (4 * i)) & 0xF];
}

// Either letter case is accepted. It returns false when the digits would run past the end or a
// character is not a hex digit.
bool ReadHex(std::string_view s, size_t at, int digits, std::uint32_t& value) {
    if (at + static_cast<size_t>(digits) > s.size()) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = s[at + static_cast<size_t>(i)];
        unsigned d = 0;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else return false;
        value = (value << 4) | d;
    }
    return true;
}

}  // namespace

std::string ScrambleText(std::string_view scrambleKey, std::string_view plain) {
    const KeyMaterial km = MakeKeyMaterial(scrambleKey);
    Generator gen(km.seed);
    const auto n = static_cast<std::uint32_t>(plain.size());
    std::uint32_t sum = 0;
    std::string out;
    out.reserve(2 * (plain.size() > 32 ? plain.size() : 32) + 16);
    for (std::uint32_t k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(plain[k - 1]);
        sum += b;
        const unsigned r = gen.Draw();
        // The length field goes just before pair pos; when pos is beyond the password, it lands
        // among the padding pairs below.
        if (k == static_cast<std::uint32_t>(km.pos)) AppendHex(out, n ^ km.mask32, 8);
        AppendHex(out, (b ^ r ^ km.mask[(k - 1) % 4]) & 0xFF, 2);
    }
    // Short texts are padded with random pairs up to 32, so an empty password still gives 64 + 8 +
    // 8 = 80 digits.
    for (std::uint32_t k = n + 1; k <= 32; ++k) {
        const unsigned r = gen.Draw();
        if (k == static_cast<std::uint32_t>(km.pos)) AppendHex(out, n ^ km.mask32, 8);
        AppendHex(out, r, 2);
    }
    AppendHex(out, sum ^ km.mask32, 8);
    return out;
}

std::string UnscrambleText(std::string_view scrambleKey, std::string_view stored) {
    const KeyMaterial km = MakeKeyMaterial(scrambleKey);
    Generator gen(km.seed);
    // With pos 1 the field starts at offset 0; with pos 3 it starts at offset 4, after two pairs.
    const size_t lengthAt = 2 * static_cast<size_t>(km.pos) - 2;  // 0-based start of the length field
    std::uint32_t lengthField = 0;
    if (!ReadHex(stored, lengthAt, 8, lengthField)) return "";
    const std::uint32_t n = lengthField ^ km.mask32;
    // Every byte takes two digits, plus the length and check fields.
    if (n > stored.size() / 2) return "";

    std::string out;
    out.reserve(n);
    std::uint32_t sum = 0;
    size_t p = 0;
    std::uint32_t k = 0;
    while (p < stored.size() && k < n) {
        // Stepping over the length field keeps the pairs in written order. Only the first n pairs
        // are read, so the padding is never decoded.
        if (p == lengthAt) p += 8;
        std::uint32_t v = 0;
        if (!ReadHex(stored, p, 2, v)) return "";
        const unsigned r = gen.Draw();
        const auto c = static_cast<unsigned char>((r ^ km.mask[k % 4] ^ v) & 0xFF);
        sum += c;
        out += static_cast<char>(c);
        ++k;
        p += 2;
    }
    if (k != n) return "";
    // The check field closes the text; a different key gives a different sum.
    std::uint32_t check = 0;
    if (stored.size() < 8 || !ReadHex(stored, stored.size() - 8, 8, check)) return "";
    if ((check ^ km.mask32) != sum) return "";
    return out;
}
