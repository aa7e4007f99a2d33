/*
 * Damages a byte string in a way that can be reproduced from a seed, for tests of file loaders.
 * Apply seeds an mt19937, makes between one and maxChanges changes through ApplyOne, and returns a
 * description that starts with the seed. ApplyOne either damages raw bytes (a bit flip, a byte
 * overwrite, a truncation or appended junk) or, when fields_ is non-empty and mostly then, writes
 * boundary values into a named field according to its kind. RecordFields expands one record's
 * field list across a table of fixed-size records. The little-endian helpers read and write those
 * fields, clipped at the end of the string.
 */
#include "support/damage.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace pwtest {
namespace {

// Writes the lowest byte first and stops at the end of the string, so a field that runs past the
// end is only partly written and the string never grows.
void PutLE(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Bytes past the end read as zero, so a field cut short by truncation still yields a value.
std::uint64_t GetLE(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | (at + i < bytes.size() ? static_cast<std::uint8_t>(bytes[at + i]) : 0);
    return v;
}

// Copies the bit pattern through memcpy, the standard way to reinterpret an object's bytes without
// breaking aliasing rules.
std::uint64_t DoubleBits(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

}  // namespace

// Each per-record offset is shifted by the record's start. For example, base 100, recordSize 16,
// count 2 and a field at offset 4 give fields at 104 and 120.
std::vector<DamageField> RecordFields(std::size_t base, std::size_t count, std::size_t recordSize,
                                      const std::vector<DamageField>& perRecord) {
    std::vector<DamageField> fields;
    for (std::size_t r = 0; r < count; ++r)
        for (const DamageField& f : perRecord) fields.push_back({base + r * recordSize + f.offset, f.kind});
    return fields;
}

std::string Damager::Apply(std::string& bytes, std::uint32_t seed, int maxChanges) const {
    std::mt19937 rng(seed);
    // Gives 1..maxChanges changes; maxChanges must be at least 1 because it is the modulus.
    const int changes = 1 + static_cast<int>(rng() % static_cast<std::uint32_t>(maxChanges));
    std::string what = "seed " + std::to_string(seed) + ":";
    // Stops once the string is empty, since ApplyOne takes positions modulo the size.
    for (int i = 0; i < changes && !bytes.empty(); ++i) what += " " + ApplyOne(bytes, rng);
    return what;
}

std::string Damager::ApplyOne(std::string& bytes, std::mt19937& rng) const {
    const std::size_t size = bytes.size();
    // Uses the size taken before this change, which the callers keep non-zero.
    auto anywhere = [&] { return static_cast<std::size_t>(rng() % size); };
    // Field damage when the format named fields, else (and now and then) bytes.
    const int kind = static_cast<int>(rng() % (fields_.empty() ? 4 : 9));
    switch (kind) {
        case 0: {
            const std::size_t at = anywhere();
            const int bit = static_cast<int>(rng() % 8);
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
            return "flip bit " + std::to_string(bit) + " of byte " + std::to_string(at);
        }
        case 1: {
            const std::size_t at = anywhere();
            bytes[at] = static_cast<char>(rng());
            return "set byte " + std::to_string(at);
        }
        case 2: {
            // Mostly a little off the end, sometimes anywhere.
            const std::size_t keep = rng() % 2 ? size - 1 - rng() % std::min<std::size_t>(size, 64)
                                               : anywhere();
            bytes.resize(keep);
            return "truncate to " + std::to_string(keep);
        }
        case 3: {
            const std::size_t extra = 1 + rng() % 600;
            for (std::size_t i = 0; i < extra; ++i) bytes.push_back(static_cast<char>(rng()));
            return "append " + std::to_string(extra) + " junk bytes";
        }
        default: break;
    }
    const DamageField& f = fields_[rng() % fields_.size()];
    // A field can lie beyond the end after an earlier truncation; nothing is changed then.
    if (f.offset >= size) return "field past the end";
    const std::string at = " at " + std::to_string(f.offset);
    switch (f.kind) {
        case DamageField::I32: {
            // These are boundary values plus one random value, since they are the most likely to
            // trip range checks.
            const std::int32_t values[] = {0, -1, 1, -2, std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::min(), 65535, 65536,
                                           static_cast<std::int32_t>(rng())};
            const std::int32_t v = values[rng() % std::size(values)];
            PutLE(bytes, f.offset, static_cast<std::uint32_t>(v), 4);
            return "i32 " + std::to_string(v) + at;
        }
        case DamageField::U16: {
            const std::uint16_t values[] = {0, 1, 0xFFFF, 0x8000, static_cast<std::uint16_t>(rng())};
            const std::uint16_t v = values[rng() % std::size(values)];
            PutLE(bytes, f.offset, v, 2);
            return "u16 " + std::to_string(v) + at;
        }
        case DamageField::F64: {
            const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     -1.0,
                                     -1e300,
                                     1e300,
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::denorm_min(),
                                     0.5,
                                     0.0};
            const std::size_t pick = rng() % std::size(values);
            PutLE(bytes, f.offset, DoubleBits(values[pick]), 8);
            return "f64 #" + std::to_string(pick) + at;
        }
        case DamageField::Offset: {
            // Onto another table's offset, a little before or after it, or far off.
            std::vector<std::uint32_t> others;
            // Collects the current values of the other Offset fields whose four bytes fit in the
            // string.
            for (const DamageField& o : fields_)
                if (o.kind == DamageField::Offset && o.offset != f.offset && o.offset + 4 <= size)
                    others.push_back(static_cast<std::uint32_t>(GetLE(bytes, o.offset, 4)));
            std::uint32_t v;
            const int how = static_cast<int>(rng() % 4);
            // A draw of 0 copies another offset exactly, 1 puts it 1 to 64 below, 2 puts it 1 to
            // 64 above, and 3, or no other offsets, picks a far value. The unsigned addition wraps
            // below zero.
            if (how < 3 && !others.empty()) {
                const std::uint32_t base = others[rng() % others.size()];
                const std::int32_t delta = how == 0 ? 0 : how == 1 ? -static_cast<std::int32_t>(1 + rng() % 64)
                                                                   : static_cast<std::int32_t>(1 + rng() % 64);
                v = base + static_cast<std::uint32_t>(delta);
            } else {
                // The far values are zero, one, the size, the last byte, all bits set, the high
                // bit alone, and a random in-range position.
                const std::uint32_t far[] = {0, 1, static_cast<std::uint32_t>(size),
                                             static_cast<std::uint32_t>(size - 1), 0xFFFFFFFFu,
                                             0x80000000u, static_cast<std::uint32_t>(rng() % size)};
                v = far[rng() % std::size(far)];
            }
            PutLE(bytes, f.offset, v, 4);
            return "offset " + std::to_string(v) + at;
        }
    }
    // Reached only for a field kind that none of the cases handles.
    return "nothing";
}

}  // namespace pwtest
