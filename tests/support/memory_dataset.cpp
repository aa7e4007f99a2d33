/*
 * Keeps rows in the public vector and a 1-based cursor_: 0 lies before the first row and Count()+1
 * after the last, which is where InternalFirst and InternalLast put it for next and prior fetches.
 * Each row gets an id from lastId_ that is never reused, and that id is its bookmark. Names are
 * cut to nameSize only when a record is read out.
 */
#include "support/memory_dataset.h"

#include <algorithm>

namespace pwtest {

using pw::TFieldType;
using pw::TGetMode;
using pw::TGetResult;

TMemoryDataSet::~TMemoryDataSet() { CloseInDestructor(); }

void TMemoryDataSet::AddRow(std::string name, std::int32_t n, double f) {
    rows.push_back({++lastId_, {std::move(name), n, f}});
}

void TMemoryDataSet::InternalOpen() {
    if (failOpen) throw pw::EDatabaseError("cannot open");
    DefineField("Name", TFieldType::ftString, nameSize);
    DefineField("Count", TFieldType::ftInteger);
    DefineField("Amount", TFieldType::ftFloat);
    open_ = true;
    cursor_ = 0;
}

// Next and prior move the cursor before reading. With 3 rows, after InternalFirst (0) a next read
// gives row 1; after InternalLast (4) a prior read gives row 3. Any other mode reads the current
// row, which must lie in 1..Count.
TGetResult TMemoryDataSet::GetRecord(TGetMode mode, pw::TRecordBuffer& record, bool doCheck) {
    if (Count() == 0) return TGetResult::grEOF;
    if (mode == TGetMode::gmNext) {
        if (cursor_ >= Count()) return TGetResult::grEOF;
        ++cursor_;
    } else if (mode == TGetMode::gmPrior) {
        if (cursor_ <= 1) return TGetResult::grBOF;
        --cursor_;
    } else if (cursor_ < 1 || cursor_ > Count()) {
        if (doCheck) throw pw::EDatabaseError("No Records");
        return TGetResult::grError;
    }
    return GetRecordAt(cursor_, record) ? TGetResult::grOK : TGetResult::grError;
}

bool TMemoryDataSet::SetRecNoInternal(int n) {
    if (n < 1 || n > Count()) return false;
    cursor_ = n;
    return true;
}

bool TMemoryDataSet::GetRecordAt(int n, pw::TRecordBuffer& record) {
    if (n < 1 || n > Count()) return false;
    const Row& row = rows[static_cast<size_t>(n - 1)];
    record.Values = row.values;
    auto& name = std::get<std::string>(record.Values[0]);
    // Only the copy is shortened: "Stockholmer" with nameSize 10 reads as "Stockholme" while the
    // stored row keeps all 11 characters.
    name.resize(std::min<size_t>(name.size(), static_cast<size_t>(nameSize)));
    record.Bookmark = pw::BookmarkFromInt(row.id);
    return true;
}

void TMemoryDataSet::InternalGotoBookmark(const pw::TBookmark& b) {
    const auto id = pw::BookmarkToInt(b);
    for (int i = 0; i < Count(); ++i)
        if (rows[static_cast<size_t>(i)].id == id) {
            cursor_ = i + 1;
            return;
        }
    throw pw::EDatabaseError("Bookmark not found");
}

void TMemoryDataSet::InternalPost(const pw::TRecordBuffer& record, bool inserting) {
    if (inserting) {
        rows.push_back({++lastId_, record.Values});
        cursor_ = Count();
    } else {
        // An edit overwrites the row under cursor_, so the cursor must be on a row.
        rows[static_cast<size_t>(cursor_ - 1)].values = record.Values;
    }
}

void TMemoryDataSet::InternalDelete() {
    rows.erase(rows.begin() + (cursor_ - 1));
    // Deleting the last row moves the cursor to the new last row; deleting the only row leaves it
    // at 0.
    if (cursor_ > Count()) cursor_ = Count();
}

}  // namespace pwtest
