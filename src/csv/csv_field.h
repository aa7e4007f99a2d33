#pragma once
// Field descriptions of a CSV table (parsed from the header line), the text
// forms of typed values, and the record transfer buffer: the typed image of
// one record in one contiguous block.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formatsettings.h"

enum TCsvFieldType : std::uint8_t { cftString = 0, cftInteger = 1, cftFloat = 2, cftAutoInc = 3, cftDateTime = 4 };

// Default and minimum sizes by type, indexed by TCsvFieldType.
extern const int CsvFieldDefaultSize[5];
extern const int CsvFieldMinimumSize[5];

// Bytes a field of this type and size takes in a record block.
std::int64_t CsvFieldBytes(TCsvFieldType type, int size);

// The largest record block a header may describe: 1 MB.
constexpr std::int64_t kCsvMaxRecordBytes = 1024 * 1024;

class TCsvFieldInfo {
public:
    TCsvFieldType FieldType = cftString;
    std::int32_t Size = 1024;
    std::string Name;

    // Name, Name:Type or Name:Type:Size; see the rules in csv_field.cpp.
    void ParseSpec(std::string_view text);
};

class TCsvFieldInfoList {
public:
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    // nullptr when out of range.
    TCsvFieldInfo* Items(int index) const;
    // One field per item of the line that is not empty after trimming.
    void ParseHeader(std::string_view line);
    void Add(const TCsvFieldInfo& info) { items_.push_back(std::make_unique<TCsvFieldInfo>(info)); }

private:
    std::vector<std::unique_ptr<TCsvFieldInfo>> items_;
};

// Text forms of values. Integers: decimal in the signed 32-bit range, anything
// else reads as 0. Floats: the general format with the decimal separator of
// the regional settings; reading also accepts "."; anything else reads as 0.
std::int32_t CsvReadInteger(std::string_view text);
bool TryCsvReadInteger(std::string_view text, std::int32_t& value);
double CsvReadFloat(std::string_view text, const pw::FormatSettings& fs = pw::DefaultFormatSettings());
std::string CsvFloatText(double value, const pw::FormatSettings& fs = pw::DefaultFormatSettings());

class TCsvRecTransBuffer {
public:
    explicit TCsvRecTransBuffer(const TCsvFieldInfoList& fields);

    std::int32_t DataSize() const { return static_cast<std::int32_t>(data_.size()); }
    std::int32_t FieldCount() const { return static_cast<std::int32_t>(entries_.size()); }
    std::uint8_t* Data() { return data_.data(); }
    const std::uint8_t* Data() const { return data_.data(); }

    std::int32_t RecordId = 0;

    // The CSV line of the values. String values are written as they stand up
    // to their zero byte, except that CR and LF become spaces: a record is
    // one line, and a line break would cut it in two on the next load.
    std::string ToLine();
    // Zero-fills the block, RecordId 0, and fills each field from its item.
    void FromLine(std::string_view line);

    // Where the field's bytes start (nullptr when out of range), its size
    // (0 when out of range), its type (cftString when out of range).
    std::uint8_t* FieldData(int index);
    std::int32_t FieldSize(int index) const;
    TCsvFieldType FieldType(int index) const;

    // Copy DataSize bytes to or from a caller's block; nothing for nullptr.
    void CopyTo(void* destination) const;
    void CopyFrom(const void* source);

    // Typed access; out-of-range indexes read as empty/0 and write nothing.
    // A string longer than the field is cut to its size.
    std::string GetString(int index) const;
    void SetString(int index, std::string_view value);
    std::int32_t GetInteger(int index) const;
    void SetInteger(int index, std::int32_t value);
    double GetFloat(int index) const;
    void SetFloat(int index, double value);
    // The value of a field read from its text, by the field's rule.
    void SetFromText(int index, std::string_view text);
    std::string TextOf(int index) const;

private:
    struct Entry {
        std::int32_t Offset;
        std::int32_t Size;
        TCsvFieldType Type;
    };
    const Entry* EntryAt(int index) const;
    std::vector<std::uint8_t> data_;
    std::vector<Entry> entries_;
    std::vector<std::string> scratch_;
};
