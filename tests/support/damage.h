#pragma once
// Seeded damage of a valid stored file, for the property tests that hold every
// stored format to one promise: whatever the bytes, opening refuses with the
// documented code, or every operation either succeeds with its promise kept or
// refuses and leaves the file as it was.
//
// A Damager turns one seed into one damaged copy: bit flips, bytes set at
// random, truncation, junk appended, and - for the fields the format names -
// numbers set to extremes (negative, huge, NaN, infinite) and table offsets
// moved onto or next to another table. The description names what was done,
// so a failing case can be read off the test output and replayed by its seed.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pwtest {

struct DamageField {
    enum Kind {
        I32,     // signed 32-bit count or position
        U16,     // 16-bit count or flags
        F64,     // double: a size or a date-time
        Offset,  // unsigned 32-bit file offset of a table
    };
    std::size_t offset;
    Kind kind;
};

class Damager {
public:
    // fields: the numbers of the format worth setting to extremes (may be empty).
    explicit Damager(std::vector<DamageField> fields = {}) : fields_(std::move(fields)) {}

    // Damages bytes in 1 to maxChanges seeded ways; returns what was done.
    std::string Apply(std::string& bytes, std::uint32_t seed, int maxChanges = 3) const;

private:
    std::string ApplyOne(std::string& bytes, std::mt19937& rng) const;
    std::vector<DamageField> fields_;
};

// The fields of a table of count records of recordSize bytes at base, each
// record holding the given fields (offsets relative to the record). For
// damage that lands inside records instead of only in a header.
std::vector<DamageField> RecordFields(std::size_t base, std::size_t count, std::size_t recordSize,
                                      const std::vector<DamageField>& perRecord);

}  // namespace pwtest
