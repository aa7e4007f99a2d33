/*
 * Turns a header line into field descriptions and moves record values between CSV text and a typed
 * binary block. ParseHeader splits the header with the CSV line rules and parses each item with
 * TCsvFieldInfo::ParseSpec. A TCsvRecTransBuffer then lays the fields out back to back: a string
 * takes its size plus a terminating zero, an integer 4 bytes, and a float or date-time 8. FromLine
 * fills that block from a record line through SetFromText, and ToLine turns it back into a line
 * through TextOf and JoinCsvLine. Integers parse strictly as signed 32-bit decimals, while floats
 * go through the platform's format settings.
 */
#include "csv/csv_field.h"

#include <charconv>
#include <cstring>

#include "csv/csv_line.h"

// Indexed by TCsvFieldType; for strings the size is the character count (default 1024, minimum 1),
// while for the other types CsvFieldBytes ignores the size, so there it is only recorded.
const int CsvFieldDefaultSize[5] = {1024, 10, 20, 10, 20};
const int CsvFieldMinimumSize[5] = {1, 10, 20, 10, 20};

namespace {

// The type a letter names: exact upper-case A, F, N, S or T.
bool TypeFromLetter(char c, TCsvFieldType& type) {
    switch (c) {
    case 'S': type = cftString; return true;
    case 'N': type = cftInteger; return true;
    case 'F': type = cftFloat; return true;
    case 'A': type = cftAutoInc; return true;
    case 'T': type = cftDateTime; return true;
    default: return false;
    }
}

// A whole integer as the header's size part; false when unreadable.
bool ReadSize(std::string_view text, std::int32_t& value) { return pw::TryStrToInt(text, value); }

}  // namespace

std::int64_t CsvFieldBytes(TCsvFieldType type, int size) {
    switch (type) {
    // One extra byte holds the terminating zero; a negative size counts as 0, giving 1 byte.
    case cftString: return static_cast<std::int64_t>(size < 0 ? 0 : size) + 1;
    case cftInteger:
    case cftAutoInc: return 4;
    default: return 8;
    }
}

// Name, Name:Type or Name:Type:Size, trimmed. The name is the text before the
// first colon; the rest splits at its first colon into a type part and a size
// part. No colon or both parts empty: a string of 1024. Both parts: an exact
// upper-case type letter with its size (0 or unreadable: the default, below
// the minimum: the minimum, no upper bound); any other letter: a string of
// 1024. One part: a digit gives a string of that size within 1..1024; A, F,
// N or T that type with its default size; anything else a string of 1024.
void TCsvFieldInfo::ParseSpec(std::string_view text) {
    // Defaults are set first, so every early return below leaves a string of 1024 with whatever
    // name was read.
    FieldType = cftString;
    Size = CsvFieldDefaultSize[cftString];
    const std::string_view spec = pw::TrimView(text);
    const size_t colon = spec.find(':');
    Name = std::string(pw::TrimView(spec.substr(0, colon)));
    if (colon == std::string_view::npos) return;
    const std::string_view rest = spec.substr(colon + 1);
    const size_t colon2 = rest.find(':');
    const std::string_view typePart = pw::TrimView(rest.substr(0, colon2));
    const std::string_view sizePart =
        colon2 == std::string_view::npos ? std::string_view() : pw::TrimView(rest.substr(colon2 + 1));
    if (typePart.empty() && sizePart.empty()) return;

    if (!typePart.empty() && !sizePart.empty()) {
        TCsvFieldType type;
        // Only the first character of the type part counts, and only in upper case: "Qty:Nx:5" is
        // an integer of size 5, while "Qty:n:5" stays a string of 1024.
        if (!TypeFromLetter(typePart[0], type)) return;
        FieldType = type;
        std::int32_t size = 0;
        // For example "Price:F:0" gets the float default, while "Note:S:5000" keeps 5000.
        if (!ReadSize(sizePart, size) || size == 0)
            Size = CsvFieldDefaultSize[type];
        else if (size < CsvFieldMinimumSize[type])
            Size = CsvFieldMinimumSize[type];
        else
            Size = size;
        return;
    }

    // Exactly one part is non-empty here, so part[0] exists; "Code::12" and "Code:12" both reach
    // this point with "12".
    const std::string_view part = typePart.empty() ? sizePart : typePart;
    if (part[0] >= '0' && part[0] <= '9') {
        std::int32_t size = 0;
        // Unreadable digits such as "12a" give 1024; "0" becomes 1 and "5000" becomes 1024.
        if (!ReadSize(part, size))
            Size = 1024;
        else
            Size = size < 1 ? 1 : (size > 1024 ? 1024 : size);
        return;
    }
    TCsvFieldType type;
    // S is excluded, so a lone "S" keeps the default string of 1024 set above.
    if (TypeFromLetter(part[0], type) && type != cftString) {
        FieldType = type;
        Size = CsvFieldDefaultSize[type];
    }
}

TCsvFieldInfo* TCsvFieldInfoList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

void TCsvFieldInfoList::ParseHeader(std::string_view line) {
    Clear();
    for (const std::string& item : csv::SplitCsvLine(line)) {
        // Blank items are skipped, so ",Name,,Qty" yields two fields, and field indexes count only
        // the named items.
        if (pw::TrimView(item).empty()) continue;
        TCsvFieldInfo info;
        info.ParseSpec(item);
        Add(info);
    }
}

std::int32_t CsvReadInteger(std::string_view text) {
    std::int32_t value = 0;
    // Invalid or out-of-range text reads as 0, with no way to tell it from a real 0;
    // TryCsvReadInteger reports the difference.
    return TryCsvReadInteger(text, value) ? value : 0;
}

bool TryCsvReadInteger(std::string_view text, std::int32_t& result) {
    // A decimal integer with an optional sign; nothing else.
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    std::int64_t value = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        value = value * 10 + (text[k] - '0');
        // The sum stays in 64 bits and stops just past 2147483648, which is allowed only so that
        // "-2147483648" can be read; "2147483648" itself fails the check after the sign is
        // applied.
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return false;
    result = static_cast<std::int32_t>(value);
    return true;
}

double CsvReadFloat(std::string_view text, const pw::FormatSettings& fs) {
    double value = 0;
    if (!pw::TryStrToFloat(text, value, fs)) return 0;
    return value;
}

std::string CsvFloatText(double value, const pw::FormatSettings& fs) { return pw::FloatToStrGeneral(value, fs); }

// ---------------------------------------------------------------- TCsvRecTransBuffer

TCsvRecTransBuffer::TCsvRecTransBuffer(const TCsvFieldInfoList& fields) {
    // Offsets accumulate the byte sizes: fields S:10 then N lie at offsets 0 and 11 in a 15-byte
    // block, zero-filled.
    std::int64_t offset = 0;
    for (int i = 0; i < fields.Count(); ++i) {
        const TCsvFieldInfo* info = fields.Items(i);
        entries_.push_back({static_cast<std::int32_t>(offset), info->Size, info->FieldType});
        offset += CsvFieldBytes(info->FieldType, info->Size);
    }
    data_.assign(static_cast<size_t>(offset), 0);
}

const TCsvRecTransBuffer::Entry* TCsvRecTransBuffer::EntryAt(int index) const {
    if (index < 0 || index >= FieldCount()) return nullptr;
    return &entries_[static_cast<size_t>(index)];
}

std::uint8_t* TCsvRecTransBuffer::FieldData(int index) {
    const Entry* e = EntryAt(index);
    return e ? data_.data() + e->Offset : nullptr;
}

std::int32_t TCsvRecTransBuffer::FieldSize(int index) const {
    const Entry* e = EntryAt(index);
    return e ? e->Size : 0;
}

TCsvFieldType TCsvRecTransBuffer::FieldType(int index) const {
    const Entry* e = EntryAt(index);
    return e ? e->Type : cftString;
}

// Copies exactly DataSize bytes, so the caller's block must be at least that large.
void TCsvRecTransBuffer::CopyTo(void* destination) const {
    if (destination && !data_.empty()) std::memcpy(destination, data_.data(), data_.size());
}

void TCsvRecTransBuffer::CopyFrom(const void* source) {
    if (source && !data_.empty()) std::memcpy(data_.data(), source, data_.size());
}

std::string TCsvRecTransBuffer::GetString(int index) const {
    const Entry* e = EntryAt(index);
    if (!e || e->Type != cftString) return {};
    const char* p = reinterpret_cast<const char*>(data_.data() + e->Offset);
    const size_t size = static_cast<size_t>(e->Size < 0 ? 0 : e->Size);
    // strnlen stops at the first zero or after Size bytes, so a field with no zero in its first
    // Size bytes reads as exactly Size characters.
    return std::string(p, strnlen(p, size));
}

void TCsvRecTransBuffer::SetString(int index, std::string_view value) {
    const Entry* e = EntryAt(index);
    if (!e || e->Type != cftString) return;
    const size_t size = static_cast<size_t>(e->Size < 0 ? 0 : e->Size);
    // Text after an embedded zero is dropped, since GetString would stop there anyway.
    const size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    const size_t n = value.size() < size ? value.size() : size;
    std::uint8_t* p = data_.data() + e->Offset;
    std::memcpy(p, value.data(), n);
    // Zeroes the tail through the extra byte: size 5 with "abc" copies 3 bytes and clears 3,
    // keeping the terminator in place.
    std::memset(p + n, 0, size + 1 - n);
}

std::int32_t TCsvRecTransBuffer::GetInteger(int index) const {
    const Entry* e = EntryAt(index);
    if (!e || (e->Type != cftInteger && e->Type != cftAutoInc)) return 0;
    std::int32_t v;
    // Copied with memcpy because offsets follow string fields of any length and need not be
    // aligned for an int32.
    std::memcpy(&v, data_.data() + e->Offset, sizeof v);
    return v;
}

void TCsvRecTransBuffer::SetInteger(int index, std::int32_t value) {
    const Entry* e = EntryAt(index);
    if (!e || (e->Type != cftInteger && e->Type != cftAutoInc)) return;
    std::memcpy(data_.data() + e->Offset, &value, sizeof value);
}

double TCsvRecTransBuffer::GetFloat(int index) const {
    const Entry* e = EntryAt(index);
    if (!e || (e->Type != cftFloat && e->Type != cftDateTime)) return 0;
    double v;
    std::memcpy(&v, data_.data() + e->Offset, sizeof v);
    return v;
}

void TCsvRecTransBuffer::SetFloat(int index, double value) {
    const Entry* e = EntryAt(index);
    if (!e || (e->Type != cftFloat && e->Type != cftDateTime)) return;
    std::memcpy(data_.data() + e->Offset, &value, sizeof value);
}

void TCsvRecTransBuffer::SetFromText(int index, std::string_view text) {
    // Float and date-time both read through CsvReadFloat with the default settings; unreadable
    // text becomes 0.
    switch (FieldType(index)) {
    case cftString: SetString(index, text); break;
    case cftInteger:
    case cftAutoInc: SetInteger(index, CsvReadInteger(text)); break;
    default: SetFloat(index, CsvReadFloat(text)); break;
    }
}

std::string TCsvRecTransBuffer::TextOf(int index) const {
    switch (FieldType(index)) {
    case cftString: {
        std::string s = GetString(index);
        for (char& c : s)
            if (c == '\r' || c == '\n') c = ' ';
        return s;
    }
    case cftInteger:
    case cftAutoInc: return pw::IntToStr(GetInteger(index));
    default: return CsvFloatText(GetFloat(index));
    }
}

std::string TCsvRecTransBuffer::ToLine() {
    scratch_.clear();
    for (int i = 0; i < FieldCount(); ++i) scratch_.push_back(TextOf(i));
    // A record of a header that defines no field is written as one empty
    // item: an empty line at the end of the file would be dropped on the next
    // load, and the record with it.
    if (scratch_.empty()) scratch_.emplace_back();
    return csv::JoinCsvLine(scratch_);
}

void TCsvRecTransBuffer::FromLine(std::string_view line) {
    // Cleared first so fields missing from a short line read as empty or 0; RecordId is reset to 0
    // for the caller to set.
    std::fill(data_.begin(), data_.end(), 0);
    RecordId = 0;
    csv::SplitCsvLine(line, scratch_);
    // Items beyond the field count are ignored.
    const int n = std::min<int>(FieldCount(), static_cast<int>(scratch_.size()));
    for (int i = 0; i < n; ++i) SetFromText(i, scratch_[static_cast<size_t>(i)]);
}
