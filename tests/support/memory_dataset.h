#pragma once
// A dataset over rows kept in a vector: the smallest derivation of the
// dataset base, for tests of the base itself and of views over datasets.

#include <string>
#include <vector>

#include "platform/dataset.h"

namespace pwtest {

// Fields "Name" (string of nameSize), "Count" (integer), "Amount" (float).
class TMemoryDataSet : public pw::TDataSet {
public:
    struct Row {
        std::int32_t id;
        std::vector<pw::TFieldValue> values;
    };
    std::vector<Row> rows;
    bool readOnly = false;
    bool failOpen = false;
    int nameSize = 10;

    ~TMemoryDataSet() override;
    bool CanModify() const override { return !readOnly; }
    void AddRow(std::string name, std::int32_t n, double f);

protected:
    void InternalOpen() override;
    void InternalClose() noexcept override { open_ = false; }
    bool IsCursorOpen() const override { return open_; }
    void InternalFirst() override { cursor_ = 0; }
    void InternalLast() override { cursor_ = Count() + 1; }
    pw::TGetResult GetRecord(pw::TGetMode mode, pw::TRecordBuffer& record, bool doCheck) override;
    int GetRecordCount() const override { return Count(); }
    int GetRecNo() const override { return cursor_; }
    bool SetRecNoInternal(int n) override;
    bool GetRecordAt(int n, pw::TRecordBuffer& record) override;
    void InternalGotoBookmark(const pw::TBookmark& b) override;
    void InternalPost(const pw::TRecordBuffer& record, bool inserting) override;
    void InternalDelete() override;

private:
    int Count() const { return static_cast<int>(rows.size()); }
    bool open_ = false;
    int cursor_ = 0;
    std::int32_t lastId_ = 0;
};

}  // namespace pwtest
