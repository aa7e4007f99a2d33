#pragma once
// TCsvData: a small typed table kept in a CSV text file. The header line
// names and types the fields; every further line is one record, kept as text
// and parsed only when its record is needed into one shared buffer that
// remembers which record it holds. The whole file is read on load and written
// whole on save (through a temporary file renamed over the old one).
//
// Lines are numbered as in the file: line 0 is the header, line k (k >= 1) is
// record number k in the present order. Every record line carries a record id
// (1, 2, 3 ... in file order after a load, the next number for each new
// record) that stays with it through sorting and moving; ids are not written.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_field.h"
#include "csv/csv_line_list.h"

class TCsvData {
public:
    TCsvData();
    ~TCsvData();
    TCsvData(const TCsvData&) = delete;
    TCsvData& operator=(const TCsvData&) = delete;

    bool Modified = false;

    void Clear();
    // True with a header loaded (active) and for an empty file (inactive).
    // False, with the table cleared and LastError() set, when the file cannot
    // be read, holds text after a zero byte, or describes records over 1 MB.
    bool LoadFromFile(const std::string& fileName);
    // As LoadFromFile from a copy of the lines; false when no line is left.
    bool LoadFromStrings(const std::vector<std::string>& lines);
    // Writes the header and the records in their present order, each ending
    // in CR LF, to a temporary file renamed over fileName; the old file stays
    // as it was when writing fails. False when inactive or on failure.
    bool SaveToFile(const std::string& fileName);
    // The reason for the last failed load or save.
    const std::string& LastError() const { return lastError_; }

    bool Active() const { return buffer_ != nullptr; }
    int RecordCount() const { return Active() ? lines_.Count() : 0; }
    int FieldCount() const { return Active() ? fields_.Count() : 0; }
    TCsvFieldInfo* FieldInfo(int index) const { return Active() ? fields_.Items(index) : nullptr; }
    const TCsvFieldInfoList& Fields() const { return fields_; }
    // The record block size of the shared buffer (0 when inactive).
    int DataSize() const { return Active() ? buffer_->DataSize() : 0; }
    // A separate buffer for the table's fields, owned by the caller.
    std::unique_ptr<TCsvRecTransBuffer> NewRecordBuffer() const;

    // The text of line k (0 the header) and its id; empty / 0 when out of range.
    std::string LineText(int line) const;
    std::int32_t LineId(int line) const;
    // All lines, header first, in the present order.
    std::vector<std::string> GetLines() const;

    int CurrentRecord() const { return currentRecord_; }
    void SetCurrentRecord(int recNo);
    // The shared buffer holding the current record (all zero, id 0, when
    // there is none); nullptr when inactive. Values written into it survive
    // until they are posted or another record is read into it.
    TCsvRecTransBuffer* CurrentRecordBuffer();

    int SortField() const { return sortField_; }
    bool Descending() const { return descending_; }
    void SetDescending(bool value);
    void SortByField(int index);

    // Position search on the sort field in the table's own order (ascending,
    // or descending when Descending is set): the first line of the run of
    // equal keys, else the nearest line. -1 when inactive, unsorted or with
    // fewer than 2 records; the result becomes CurrentRecord.
    int FindText(std::string_view key);
    int FindFloat(double key);
    int FindInteger(std::int32_t key);
    // The line that carries id (0 for id 0), -1 when none or inactive; a
    // result above 0 becomes CurrentRecord.
    int FindRecordId(std::int32_t id);

    void DeleteCurrent();
    // Writes the shared buffer back: the record of its RecordId, or a new
    // record when the id is 0 or unknown (A fields numbered on). In a sorted
    // table the record lands at its sorted place in the table's own order and
    // CurrentRecord follows it.
    void PostRecord();

    std::int32_t LastRecordId() const { return lastRecordId_; }
    std::int32_t LastAutoIncValue() const { return lastAutoIncValue_; }

private:
    struct SortKey;
    bool LoadLines(std::vector<std::string> lines, bool fromFile);
    // Key of a line's sort-field value, by the field's type.
    SortKey KeyOfLine(const std::string& text, int field) const;
    SortKey KeyOfBuffer(const TCsvRecTransBuffer& buffer, int field) const;
    int Search(const SortKey& key);
    // First record index (1-based) where key belongs in the table's order.
    int InsertPosition(const SortKey& key) const;

    TCsvFieldInfoList fields_;
    std::unique_ptr<TCsvRecTransBuffer> buffer_;
    std::string header_;
    TCsvLineList lines_;  // record k at index k - 1
    std::vector<int> autoIncFields_;
    std::int32_t lastRecordId_ = 0;
    std::int32_t lastAutoIncValue_ = 0;
    int currentRecord_ = 0;
    int sortField_ = -1;
    bool descending_ = false;
    std::string lastError_;
};
