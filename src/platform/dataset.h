#pragma once
// The dataset base: a cursor over records with typed fields found by name,
// the browse/edit/insert states, open/close, bookmarks, Locate and Lookup, and
// change notifications for views (the grid model in src/ui). No Qt here.
//
// How to derive a dataset
// -----------------------
// A concrete dataset (the CSV dataset, the wire queue dataset) owns its
// storage and its own cursor; the base owns the field objects, the state, the
// active record and the edit copy, and drives the derived class through the
// protected virtual operations below. A record travels as a TRecordBuffer: one
// TFieldValue per field definition (in definition order) plus a bookmark.
//
//  1. InternalOpen(): open the storage (throw EDatabaseError on failure and
//     leave nothing open), then declare the fields with DefineField(name,
//     type, size) in order. Put the cursor before the first record.
//     InternalClose(): release everything; must not throw. IsCursorOpen().
//  2. InternalFirst() / InternalLast(): put the cursor on the crack before
//     the first / after the last record, in the dataset's browsing order.
//  3. GetRecord(mode, record, doCheck): gmNext / gmPrior move the cursor one
//     record and read it; gmCurrent reads the record under the cursor. On
//     success fill record.Values (one value per definition, of the field's
//     type: std::string for ftString/ftMemo, std::int32_t for ftInteger /
//     ftAutoInc, double for ftFloat/ftDateTime/ftDate/ftTime) and
//     record.Bookmark, and answer grOK. At an end answer grEOF / grBOF and
//     leave the cursor on the last record read. grError for a record that
//     cannot be read; when doCheck is true throw EDatabaseError instead.
//  4. GetRecordCount(), GetRecNo() (1-based, in browsing order; 0 when
//     empty), SetRecNo(n) (move the cursor to record n; false when out of range).
//  5. GetRecordAt(recNo, record): read record recNo (1-based, browsing order)
//     WITHOUT moving the cursor; grids use it to paint rows. False when it
//     cannot be read.
//  6. InternalGotoBookmark(bookmark): move the cursor to the record; throw
//     EDatabaseError ("Bookmark not found") when it is gone.
//     CompareBookmarks(a, b): 0 when they name the same record.
//  7. Editing (only when CanModify() is true; the default is false):
//     InternalInitRecord(record) fills a new record (default: zero values),
//     InternalPost(record, inserting) stores it and puts the cursor on the
//     stored record, InternalDelete() removes the record under the cursor and
//     leaves the cursor on a neighbour (or on a crack when none is left).
//  8. The derived destructor calls CloseInDestructor() itself: the base
//     destructor cannot reach the derived InternalClose().
//  9. Tell the base when the records changed behind its back (re-sorted,
//     refreshed) with Resync(): it re-reads the active record and notifies
//     the views.
//
// Persistent fields: fields added with AddField() before opening are bound by
// name to the definitions on opening (a missing definition or a field of
// another kind, text against number, is an error);
// without any, one default field per definition is made on each open and
// destroyed on closing. A field declared with a different size than its
// definition reads and writes at most the smaller of the two.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pw {

// Errors of datasets and their fields ("No Records", "Bookmark not found", ...).
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftAutoInc, ftDateTime, ftDate, ftTime, ftMemo };
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

// What changed, for observers: the fields or the open state (layout), the
// set or order of records (reset), the active record's values, the cursor,
// the editing state.
enum class TDataEvent { deLayoutChange, deDataSetChange, deRecordChange, deDataSetScroll, deUpdateState };

// A field value; monostate means null (no value).
using TFieldValue = std::variant<std::monostate, std::string, std::int32_t, double>;
// An opaque bookmark; empty means none.
using TBookmark = std::vector<std::uint8_t>;

TBookmark BookmarkFromInt(std::int32_t id);
std::int32_t BookmarkToInt(const TBookmark& bookmark);  // 0 when too short

struct TRecordBuffer {
    std::vector<TFieldValue> Values;  // one per field definition
    TBookmark Bookmark;
};

struct TFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;      // characters for strings; 0 otherwise
    int FieldNo = 0;   // 1-based
    bool Required = false;
};

class TDataSet;

// One field of a dataset: reads and writes the active record's value.
class TField {
public:
    TField(TDataSet& dataSet, std::string name, TFieldType type, int size);

    TDataSet& DataSet() const { return *dataSet_; }
    const std::string& FieldName() const { return name_; }
    TFieldType DataType() const { return type_; }
    int Size() const { return size_; }
    int FieldNo() const { return defIndex_ + 1; }  // 0 when not bound
    int Index() const;                            // position in Fields()
    bool IsIndexField() const;
    // Display label for grids; the field name unless set.
    const std::string& DisplayLabel() const { return label_.empty() ? name_ : label_; }
    void SetDisplayLabel(std::string label) { label_ = std::move(label); }

    TFieldValue Value() const;  // null when there is no active record
    void SetValue(const TFieldValue& value);
    bool IsNull() const;

    // Conversions. Reading null gives "", 0. Setting text into a number field
    // that does not read as one throws EDatabaseError.
    std::string AsString() const;
    std::int32_t AsInteger() const;
    double AsFloat() const;
    double AsDateTime() const { return AsFloat(); }
    void SetAsString(std::string_view value);
    void SetAsInteger(std::int32_t value);
    void SetAsFloat(double value);
    void SetAsDateTime(double value) { SetAsFloat(value); }
    void Clear() { SetValue(TFieldValue{}); }

private:
    friend class TDataSet;
    TFieldValue Convert(const TFieldValue& value) const;
    TDataSet* dataSet_;
    std::string name_;
    std::string label_;
    TFieldType type_;
    int size_;
    int defIndex_ = -1;
};

class TDataSetObserver {
public:
    virtual ~TDataSetObserver() = default;
    virtual void DataEvent(TDataSet& dataSet, TDataEvent event) = 0;
    // The dataset is being destroyed: forget it.
    virtual void DataSetDestroyed(TDataSet& dataSet) = 0;
};

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // Open and close.
    void Open();
    void Close();  // posts nothing: an edit in progress is cancelled
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void SetActive(bool value) { value ? Open() : Close(); }
    TDataSetState State() const { return state_; }

    // Navigation.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);  // returns the distance moved
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const;
    int RecordCount() const;  // 0 when closed
    int RecNo() const;        // 1-based; 0 when closed or empty
    void SetRecNo(int recNo);  // out of range: nothing
    // Re-reads the active record after the records changed underneath.
    void Resync();

    // Editing.
    virtual bool CanModify() const { return false; }
    void Edit();
    void Insert();
    void Append();  // as Insert: where a new record lands is the dataset's choice
    void Post();
    void Cancel();
    void Delete();
    // Post when editing or inserting; nothing otherwise.
    void CheckBrowseMode();

    // Fields.
    const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index) const;
    TField* FindField(std::string_view name) const;  // case-insensitive; nullptr if none
    TField& FieldByName(std::string_view name) const;  // throws EDatabaseError if none
    // A persistent field; only while closed.
    TField& AddField(std::string name, TFieldType type, int size = 0);
    void ClearFields();  // only while closed
    bool DefaultFields() const { return defaultFields_; }

    // Bookmarks.
    TBookmark GetBookmark() const;  // empty when there is no active record
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark);

    // Searching: key fields separated by ";", one key value per key field.
    // Strings compare ignoring case when loCaseInsensitive is set (Lookup
    // always does), numbers exactly. Locate moves to the first match and
    // answers whether there was one; Lookup answers the result fields' values
    // of the first match (empty when none) and leaves the cursor where it was.
    bool Locate(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                unsigned options = 0);
    std::vector<TFieldValue> Lookup(std::string_view keyFields,
                                    const std::vector<TFieldValue>& keyValues,
                                    std::string_view resultFields);

    // Reads record recNo (1-based, browsing order) without moving the cursor.
    bool ReadRecord(int recNo, TRecordBuffer& record) { return Active() && GetRecordAt(recNo, record); }
    // The active record (the edit copy while editing); nullptr when none.
    const TRecordBuffer* ActiveRecord() const;

    // Views.
    void AddObserver(TDataSetObserver* observer);
    void RemoveObserver(TDataSetObserver* observer);
    void DisableControls();
    void EnableControls();  // the last one notifies deLayoutChange if anything happened
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Events.
    std::function<void(TDataSet&)> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    std::function<void(TDataSet&)> BeforePost, AfterPost, BeforeDelete, AfterDelete;
    std::function<void(TDataSet&)> OnNewRecord, AfterScroll;

protected:
    virtual void InternalOpen() = 0;
    virtual void InternalClose() noexcept = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual TGetResult GetRecord(TGetMode mode, TRecordBuffer& record, bool doCheck) = 0;
    virtual int GetRecordCount() const = 0;
    virtual int GetRecNo() const = 0;
    virtual bool SetRecNoInternal(int recNo) = 0;
    virtual bool GetRecordAt(int recNo, TRecordBuffer& record) = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;
    virtual bool IsIndexFieldNo(int fieldNo) const { return false; }
    virtual void InternalInitRecord(TRecordBuffer& record);
    virtual void InternalPost(const TRecordBuffer& record, bool inserting);
    virtual void InternalDelete();

    // Close() for a derived destructor: an event handler's error stays inside
    // (the dataset is then left as the handler left it).
    void CloseInDestructor() noexcept;
    // For InternalOpen: declares the next field definition.
    void DefineField(std::string name, TFieldType type, int size = 0, bool required = false);
    // Tells the observers.
    void DataEvent(TDataEvent event);
    // A zero value of a field type (empty string, 0, 0.0).
    static TFieldValue ZeroValue(TFieldType type);

private:
    friend class TField;
    void CheckActive() const;
    void CheckCanModify() const;
    void BindFields();
    void DoClose() noexcept;
    void ReadFirst();
    TRecordBuffer* WritableRecord();
    bool Matches(const TRecordBuffer& record, const std::vector<int>& defs,
                 const std::vector<TFieldValue>& keys, unsigned options) const;
    std::vector<int> ResolveFields(std::string_view names) const;

    TDataSetState state_ = TDataSetState::dsInactive;
    std::vector<TFieldDef> fieldDefs_;
    std::vector<std::unique_ptr<TField>> fields_;
    bool defaultFields_ = false;
    TRecordBuffer active_;
    bool hasActive_ = false;
    TRecordBuffer edit_;
    bool eof_ = true;
    bool bof_ = true;
    int disableCount_ = 0;
    bool changedWhileDisabled_ = false;
    std::vector<TDataSetObserver*> observers_;
};

// Text form of a value for display (floats in the general format; date and
// time fields as date and time text).
std::string FieldValueToText(const TFieldValue& value, TFieldType type);
bool IsStringType(TFieldType type);
bool IsFloatType(TFieldType type);
bool IsIntegerType(TFieldType type);

}  // namespace pw
