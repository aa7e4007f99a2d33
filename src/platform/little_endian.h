/*
 * Reads and writes fixed-width integers and doubles in little-endian byte order at any address,
 * byte by byte, so the result does not depend on the host's byte order or on alignment. The 64-bit
 * forms combine two 32-bit halves, low half first, and doubles move their bit pattern through
 * memcpy. Nothing checks bounds: the caller must supply enough bytes.
 */
#pragma once
// Little-endian fields in byte buffers. Binary records are read and written
// field by field through these, never by copying a C++ struct.

#include <cstdint>
#include <cstring>

namespace pw {

inline std::uint16_t GetU16(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    // The bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t GetU32(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Each byte is widened to 32 bits before shifting, so b[3] << 24 never shifts into the sign
    // bit of an int.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
// FF FF FF FF reads as -1.
inline std::int32_t GetI32(const void* p) { return static_cast<std::int32_t>(GetU32(p)); }
inline std::int16_t GetI16(const void* p) { return static_cast<std::int16_t>(GetU16(p)); }
inline std::uint64_t GetU64(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<std::uint64_t>(GetU32(b)) |
           (static_cast<std::uint64_t>(GetU32(b + 4)) << 32);
}
inline double GetF64(const void* p) {
    std::uint64_t bits = GetU64(p);
    double v;
    // memcpy reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void PutU16(void* p, std::uint16_t v) {
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(void* p, std::uint32_t v) {
    auto* b = static_cast<unsigned char*>(p);
    // Byte i takes bits 8i to 8i+7, so 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutI32(void* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline void PutU64(void* p, std::uint64_t v) {
    auto* b = static_cast<unsigned char*>(p);
    PutU32(b, static_cast<std::uint32_t>(v));
    PutU32(b + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void PutF64(void* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU64(p, bits);
}

}  // namespace pw
