#pragma once
// TCsvDataSet: a CSV table presented as a dataset (see platform/dataset.h),
// so that the main window walks, edits, inserts and deletes records through
// named, typed fields and grids show the table. While open it owns a TCsvData
// loaded from FileName (or from lines given for one opening), sorted by
// SortField in the direction of Decending; closing saves the table when it
// was modified, AutoSave is on, ReadOnly is off and FileName is set.
//
// Field types: S string (the field's size), N integer, F float, A auto-increment,
// T date-time (its value is handed over as the day count, as stored).

#include <memory>
#include <string>
#include <vector>

#include "csv/csv_data.h"
#include "platform/dataset.h"

class TCsvDataSet : public pw::TDataSet {
public:
    TCsvDataSet();
    ~TCsvDataSet() override;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string value) { fileName_ = std::move(value); }
    int SortField() const { return sortField_; }
    // Below -1: ignored. When open: re-sorts, keeping the cursor on its record;
    // an index beyond the fields leaves the order and the value as they were.
    void SetSortField(int index);
    bool Decending() const { return decending_; }
    void SetDecending(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool AutoSave() const { return autoSave_; }
    void SetAutoSave(bool value) { autoSave_ = value; }

    bool CanModify() const override { return true; }

    // The table's SaveToFile when open; false when closed or when writing fails.
    bool SaveToFile(const std::string& fileName);
    // Closes, then opens from a copy of lines (header first) instead of FileName.
    void OpenFromLines(const std::vector<std::string>& lines);
    // An independent copy of another open dataset's table, to sort and browse apart.
    void OpenFromDataSet(const TCsvDataSet& other);

    // The table while open (nullptr when closed).
    const TCsvData* Table() const { return table_.get(); }
    bool Modified() const { return table_ && table_->Modified; }

protected:
    void InternalOpen() override;
    void InternalClose() noexcept override;
    bool IsCursorOpen() const override { return table_ != nullptr; }
    void InternalFirst() override { cursor_ = 0; }
    void InternalLast() override;
    pw::TGetResult GetRecord(pw::TGetMode mode, pw::TRecordBuffer& record, bool doCheck) override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    bool SetRecNoInternal(int recNo) override;
    bool GetRecordAt(int recNo, pw::TRecordBuffer& record) override;
    void InternalGotoBookmark(const pw::TBookmark& bookmark) override;
    int CompareBookmarks(const pw::TBookmark& a, const pw::TBookmark& b) const override;
    bool IsIndexFieldNo(int fieldNo) const override { return fieldNo == sortField_ + 1; }
    void InternalPost(const pw::TRecordBuffer& record, bool inserting) override;
    void InternalDelete() override;

private:
    void ToValues(const TCsvRecTransBuffer& buffer, pw::TRecordBuffer& record) const;
    // Re-reads the active record after a re-sort, keeping it under the cursor.
    void Reposition(std::int32_t id);

    std::unique_ptr<TCsvData> table_;
    std::unique_ptr<TCsvRecTransBuffer> readBuffer_;  // for reads that leave the cursor
    int cursor_ = 0;
    std::string fileName_;
    int sortField_ = -1;
    bool decending_ = false;
    bool readOnly_ = false;
    bool autoSave_ = true;
    bool hasOpenLines_ = false;
    std::vector<std::string> openLines_;
};
