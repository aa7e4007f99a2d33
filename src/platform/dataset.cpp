/*
 * Implements a record cursor. TDataSet holds the field definitions that a derived class supplies
 * in InternalOpen, TField objects bound to them by index, the current record (active_) and an edit
 * copy (edit_), and a state of inactive, browse, edit or insert. Navigation and editing call the
 * derived class's hooks (GetRecord, InternalPost, InternalDelete, InternalGotoBookmark and
 * others), then send DataEvent to the observers unless DisableControls holds events back. TField
 * converts values to its type when writing and cuts strings to its size when reading. Errors throw
 * EDatabaseError.
 */
#include "platform/dataset.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/codepage.h"
#include "platform/formatsettings.h"
#include "platform/little_endian.h"

namespace pw {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

// Rounds with the current rounding mode, which by default rounds ties to even, so 2.5 gives 2 and
// 3.5 gives 4. NaN, infinity and values beyond the int32 range throw.
std::int32_t DoubleToInt32(double value) {
    if (!std::isfinite(value)) Fail("Value is not a valid integer value");
    const double rounded = std::nearbyint(value);
    if (rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max())
        Fail(FloatToStrGeneral(value) + " is not a valid integer value");
    return static_cast<std::int32_t>(rounded);
}

std::string CutText(std::string text, int size) {
    // A size of 0 or less means no limit.
    if (size > 0 && text.size() > static_cast<size_t>(size)) text.resize(static_cast<size_t>(size));
    return text;
}

}  // namespace

TBookmark BookmarkFromInt(std::int32_t id) {
    // The bookmark holds the id as 4 bytes written by PutI32, and BookmarkToInt reads them back. A
    // bookmark shorter than 4 bytes reads as 0.
    TBookmark bookmark(4);
    PutI32(bookmark.data(), id);
    return bookmark;
}

std::int32_t BookmarkToInt(const TBookmark& bookmark) {
    return bookmark.size() < 4 ? 0 : GetI32(bookmark.data());
}

bool IsStringType(TFieldType type) { return type == TFieldType::ftString || type == TFieldType::ftMemo; }
bool IsIntegerType(TFieldType type) { return type == TFieldType::ftInteger || type == TFieldType::ftAutoInc; }
bool IsFloatType(TFieldType type) {
    return type == TFieldType::ftFloat || type == TFieldType::ftDateTime || type == TFieldType::ftDate ||
           type == TFieldType::ftTime;
}

std::string FieldValueToText(const TFieldValue& value, TFieldType type) {
    // A string comes back as it is, whatever the type. Only a double depends on the type, which
    // picks date, time, date-time or general number text. Null gives an empty string.
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<std::int32_t>(&value)) return IntToStr(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        switch (type) {
        case TFieldType::ftDateTime: return DateTimeToStr(*d);
        case TFieldType::ftDate: return DateToStr(*d);
        case TFieldType::ftTime: return TimeToStr(*d);
        default: return FloatToStrGeneral(*d);
        }
    }
    return {};
}

// ---------------------------------------------------------------- TField

TField::TField(TDataSet& dataSet, std::string name, TFieldType type, int size)
    : dataSet_(&dataSet), name_(std::move(name)), type_(type), size_(size) {}

int TField::Index() const {
    for (int i = 0; i < dataSet_->FieldCount(); ++i)
        if (&dataSet_->Fields(i) == this) return i;
    return -1;
}

bool TField::IsIndexField() const { return defIndex_ >= 0 && dataSet_->IsIndexFieldNo(FieldNo()); }

TFieldValue TField::Value() const {
    const TRecordBuffer* record = dataSet_->ActiveRecord();
    // The result is null when there is no current record (the dataset is inactive, or it is
    // browsing with no record) or when the field is unbound.
    if (!record || defIndex_ < 0 || static_cast<size_t>(defIndex_) >= record->Values.size()) return {};
    const TFieldValue& value = record->Values[static_cast<size_t>(defIndex_)];
    // The stored string can be longer than this field's size when the field was declared smaller
    // than its definition, so the read cuts it.
    if (IsStringType(type_)) {
        if (const auto* s = std::get_if<std::string>(&value))
            if (size_ > 0 && s->size() > static_cast<size_t>(size_)) return CutText(*s, size_);
    }
    return value;
}

bool TField::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

TFieldValue TField::Convert(const TFieldValue& value) const {
    if (std::holds_alternative<std::monostate>(value)) return value;
    if (IsStringType(type_)) {
        // The limit is the smaller positive value of the field size and the definition size. A
        // field size of 20 with a definition size of 10 gives 10, and a field size of 0 with a
        // definition size of 10 also gives 10.
        int limit = size_;
        if (defIndex_ >= 0) {
            const int defSize = dataSet_->FieldDefs()[static_cast<size_t>(defIndex_)].Size;
            if (defSize > 0 && (limit <= 0 || defSize < limit)) limit = defSize;
        }
        // ftFloat is passed so that a double becomes general number text, not a date.
        return CutText(FieldValueToText(value, TFieldType::ftFloat), limit);
    }
    if (IsIntegerType(type_)) {
        if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
        if (const auto* d = std::get_if<double>(&value)) return DoubleToInt32(*d);
        const auto& s = std::get<std::string>(value);
        std::int32_t result = 0;
        // A string that TryStrToInt rejects throws, quoting the text.
        if (!TryStrToInt(s, result)) Fail("'" + s + "' is not a valid integer value");
        return result;
    }
    if (IsFloatType(type_)) {
        if (const auto* d = std::get_if<double>(&value)) return *d;
        if (const auto* i = std::get_if<std::int32_t>(&value)) return static_cast<double>(*i);
        const auto& s = std::get<std::string>(value);
        double result = 0;
        if (!TryStrToFloat(s, result)) Fail("'" + s + "' is not a valid floating point value");
        return result;
    }
    return value;
}

void TField::SetValue(const TFieldValue& value) {
    // WritableRecord throws unless the state is edit or insert, so writes reach only edit_ and
    // never the active record.
    TRecordBuffer* record = dataSet_->WritableRecord();
    if (defIndex_ < 0 || static_cast<size_t>(defIndex_) >= record->Values.size())
        Fail("Field '" + name_ + "' is not bound");
    record->Values[static_cast<size_t>(defIndex_)] = Convert(value);
    // The new value reaches the derived class only at Post; until then observers just learn that
    // the edit copy changed.
    dataSet_->DataEvent(TDataEvent::deRecordChange);
}

std::string TField::AsString() const { return FieldValueToText(Value(), type_); }

std::int32_t TField::AsInteger() const {
    const TFieldValue v = Value();
    if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return DoubleToInt32(*d);
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::int32_t result = 0;
        // An empty string reads as 0 instead of throwing, and null also reads as 0.
        if (!s->empty() && !TryStrToInt(*s, result)) Fail("'" + *s + "' is not a valid integer value");
        return result;
    }
    return 0;
}

double TField::AsFloat() const {
    const TFieldValue v = Value();
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (const auto* s = std::get_if<std::string>(&v)) {
        double result = 0;
        if (!s->empty() && !TryStrToFloat(*s, result))
            Fail("'" + *s + "' is not a valid floating point value");
        return result;
    }
    return 0;
}

void TField::SetAsString(std::string_view value) { SetValue(std::string(value)); }
void TField::SetAsInteger(std::int32_t value) { SetValue(value); }
void TField::SetAsFloat(double value) { SetValue(value); }

// ---------------------------------------------------------------- TDataSet

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
    // A derived dataset has closed itself already; the observers forget us.
    const auto observers = observers_;
    for (TDataSetObserver* o : observers) o->DataSetDestroyed(*this);
}

void TDataSet::CheckActive() const {
    if (!Active()) Fail("Dataset is not active");
}

void TDataSet::CheckCanModify() const {
    if (!CanModify()) Fail("Cannot modify a read-only dataset");
}

// These are the starting values of a new record's fields: an empty string, 0 or 0.0. Other types
// start as null.
TFieldValue TDataSet::ZeroValue(TFieldType type) {
    if (IsStringType(type)) return std::string();
    if (IsIntegerType(type)) return std::int32_t{0};
    if (IsFloatType(type)) return 0.0;
    return {};
}

void TDataSet::DefineField(std::string name, TFieldType type, int size, bool required) {
    TFieldDef def;
    def.Name = std::move(name);
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    // FieldNo counts from 1 in the order the fields are defined.
    def.FieldNo = static_cast<int>(fieldDefs_.size()) + 1;
    fieldDefs_.push_back(std::move(def));
}

// When no fields are declared, one TField is made per definition, and defaultFields_ marks these
// fields for deletion at close. Otherwise each declared field is matched to a definition by name,
// ignoring case, and must belong to the same type family, or the open fails.
void TDataSet::BindFields() {
    if (fields_.empty()) {
        for (size_t i = 0; i < fieldDefs_.size(); ++i) {
            const TFieldDef& def = fieldDefs_[i];
            auto field = std::make_unique<TField>(*this, def.Name, def.DataType, def.Size);
            field->defIndex_ = static_cast<int>(i);
            fields_.push_back(std::move(field));
        }
        defaultFields_ = true;
        return;
    }
    for (auto& field : fields_) {
        field->defIndex_ = -1;
        for (size_t i = 0; i < fieldDefs_.size(); ++i)
            if (AnsiSameText(fieldDefs_[i].Name, field->name_)) {
                field->defIndex_ = static_cast<int>(i);
                break;
            }
        if (field->defIndex_ < 0) Fail("Field '" + field->name_ + "' not found");
        const TFieldType defType = fieldDefs_[static_cast<size_t>(field->defIndex_)].DataType;
        // ftString and ftMemo match each other, as do ftInteger and ftAutoInc, and the four
        // double-based types; any other type must match exactly.
        const bool same = IsStringType(defType) ? IsStringType(field->type_)
                          : IsIntegerType(defType) ? IsIntegerType(field->type_)
                          : IsFloatType(defType) ? IsFloatType(field->type_)
                                                 : defType == field->type_;
        if (!same) Fail("Type mismatch for field '" + field->name_ + "'");
    }
}

TField& TDataSet::AddField(std::string name, TFieldType type, int size) {
    // Fields can change only while the dataset is closed, because an open dataset's fields are
    // bound to definitions by defIndex_.
    if (Active()) Fail("Cannot add fields to an open dataset");
    fields_.push_back(std::make_unique<TField>(*this, std::move(name), type, size));
    return *fields_.back();
}

void TDataSet::ClearFields() {
    if (Active()) Fail("Cannot remove fields of an open dataset");
    fields_.clear();
    defaultFields_ = false;
}

TField& TDataSet::Fields(int index) const {
    if (index < 0 || index >= FieldCount()) Fail("Field index out of range");
    return *fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(std::string_view name) const {
    for (const auto& f : fields_)
        if (AnsiSameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) Fail("Field '" + std::string(name) + "' not found");
    return *f;
}

void TDataSet::Open() {
    if (Active()) return;
    if (BeforeOpen) BeforeOpen(*this);
    // The definitions are cleared so that InternalOpen starts from an empty list and DefineField
    // numbers from 1. A failed InternalOpen leaves no definitions behind.
    fieldDefs_.clear();
    try {
        InternalOpen();
    } catch (...) {
        fieldDefs_.clear();
        throw;
    }
    try {
        BindFields();
        state_ = TDataSetState::dsBrowse;
        ReadFirst();
    } catch (...) {
        DoClose();
        throw;
    }
    DataEvent(TDataEvent::deLayoutChange);
    if (AfterOpen) AfterOpen(*this);
}

// This runs on Open's error path and inside Close. Because it is noexcept, an exception from
// InternalClose here ends the program.
void TDataSet::DoClose() noexcept {
    state_ = TDataSetState::dsInactive;
    InternalClose();
    // Fields that BindFields made from definitions are deleted. Declared fields stay and are only
    // unbound, ready for the next open.
    if (defaultFields_) {
        fields_.clear();
        defaultFields_ = false;
    } else {
        for (auto& f : fields_) f->defIndex_ = -1;
    }
    fieldDefs_.clear();
    active_ = {};
    edit_ = {};
    hasActive_ = false;
    eof_ = bof_ = true;
}

void TDataSet::Close() {
    if (!Active()) return;
    if (BeforeClose) BeforeClose(*this);
    DoClose();
    DataEvent(TDataEvent::deLayoutChange);
    if (AfterClose) AfterClose(*this);
}

// Derived destructors call this. By the time ~TDataSet runs, the derived part is gone and
// InternalClose would no longer reach it.
void TDataSet::CloseInDestructor() noexcept {
    try {
        Close();
    } catch (...) {
        // An event handler's error must not leave a destructor.
    }
}

// Places the cursor before the first record and reads one forward. bof_ is set even when a record
// is found, so Prior right after First does nothing. On an empty dataset both eof_ and bof_ end up
// true.
void TDataSet::ReadFirst() {
    InternalFirst();
    TRecordBuffer record;
    if (GetRecord(TGetMode::gmNext, record, false) == TGetResult::grOK) {
        active_ = std::move(record);
        hasActive_ = true;
        eof_ = false;
    } else {
        active_ = {};
        hasActive_ = false;
        eof_ = true;
    }
    bof_ = true;
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    ReadFirst();
    DataEvent(TDataEvent::deDataSetScroll);
    if (AfterScroll) AfterScroll(*this);
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    // InternalLast places the cursor after the last record, so reading with gmPrior yields the
    // last record. eof_ stays true, so Next right after Last does nothing.
    InternalLast();
    TRecordBuffer record;
    if (GetRecord(TGetMode::gmPrior, record, false) == TGetResult::grOK) {
        active_ = std::move(record);
        hasActive_ = true;
        bof_ = false;
    } else {
        active_ = {};
        hasActive_ = false;
        bof_ = true;
    }
    eof_ = true;
    DataEvent(TDataEvent::deDataSetScroll);
    if (AfterScroll) AfterScroll(*this);
}

void TDataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    if (eof_) return;
    TRecordBuffer record;
    // With no current record, Next only sets eof_. When no next record exists, the active record
    // stays and no scroll event is sent.
    if (hasActive_ && GetRecord(TGetMode::gmNext, record, false) == TGetResult::grOK) {
        active_ = std::move(record);
        bof_ = false;
    } else {
        eof_ = true;
        return;
    }
    DataEvent(TDataEvent::deDataSetScroll);
    if (AfterScroll) AfterScroll(*this);
}

void TDataSet::Prior() {
    CheckActive();
    CheckBrowseMode();
    if (bof_) return;
    TRecordBuffer record;
    if (hasActive_ && GetRecord(TGetMode::gmPrior, record, false) == TGetResult::grOK) {
        active_ = std::move(record);
        eof_ = false;
    } else {
        bof_ = true;
        return;
    }
    DataEvent(TDataEvent::deDataSetScroll);
    if (AfterScroll) AfterScroll(*this);
}

// Only steps that land on a record count. On the second of three records, MoveBy(5) moves once,
// the next call to Next sets eof_, and the result is 1.
int TDataSet::MoveBy(int distance) {
    int moved = 0;
    while (distance > 0 && !eof_) {
        Next();
        if (!eof_) ++moved;
        --distance;
    }
    while (distance < 0 && !bof_) {
        Prior();
        if (!bof_) --moved;
        ++distance;
    }
    return moved;
}

// An inactive dataset counts as empty with 0 records, where the Check methods would throw instead.
bool TDataSet::IsEmpty() const { return !Active() || GetRecordCount() == 0; }

int TDataSet::RecordCount() const { return Active() ? GetRecordCount() : 0; }

int TDataSet::RecNo() const {
    if (!Active() || !hasActive_) return 0;
    return GetRecNo();
}

void TDataSet::SetRecNo(int recNo) {
    CheckActive();
    CheckBrowseMode();
    // When the derived class refuses the number, nothing changes and no event is sent. When the
    // reread fails, the old active record stays, but observers still get a scroll event.
    if (!SetRecNoInternal(recNo)) return;
    TRecordBuffer record;
    if (GetRecord(TGetMode::gmCurrent, record, false) == TGetResult::grOK) {
        active_ = std::move(record);
        hasActive_ = true;
        eof_ = bof_ = false;
    }
    DataEvent(TDataEvent::deDataSetScroll);
    if (AfterScroll) AfterScroll(*this);
}

// Rereads the record under the cursor after Post or Delete. If that record is gone, for example
// after deleting the last record, it falls back to the first record, and to no record when the
// dataset is empty.
void TDataSet::Resync() {
    if (!Active()) return;
    TRecordBuffer record;
    if (GetRecord(TGetMode::gmCurrent, record, false) == TGetResult::grOK) {
        active_ = std::move(record);
        hasActive_ = true;
        eof_ = bof_ = false;
    } else if (GetRecordCount() > 0) {
        ReadFirst();
    } else {
        active_ = {};
        hasActive_ = false;
        eof_ = bof_ = true;
    }
    DataEvent(TDataEvent::deDataSetChange);
}

const TRecordBuffer* TDataSet::ActiveRecord() const {
    // While editing, fields read the edit copy, so a change shows before Post.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return &edit_;
    if (state_ == TDataSetState::dsBrowse && hasActive_) return &active_;
    return nullptr;
}

TRecordBuffer* TDataSet::WritableRecord() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        Fail("Dataset not in edit or insert mode");
    return &edit_;
}

void TDataSet::Edit() {
    CheckActive();
    // Edit does nothing in edit or insert state, and on a dataset with no current record it starts
    // an insert instead.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
    CheckCanModify();
    if (!hasActive_) {
        Append();
        return;
    }
    edit_ = active_;
    state_ = TDataSetState::dsEdit;
    DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::Insert() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    edit_ = {};
    edit_.Values.resize(fieldDefs_.size());
    // Every definition gets a slot before InternalInitRecord runs. OnNewRecord runs after the zero
    // values are set, so it can overwrite them with defaults.
    InternalInitRecord(edit_);
    state_ = TDataSetState::dsInsert;
    if (OnNewRecord) OnNewRecord(*this);
    DataEvent(TDataEvent::deUpdateState);
}

// Append is the same as Insert here; where the new record goes is up to the derived class's
// InternalPost.
void TDataSet::Append() { Insert(); }

void TDataSet::Post() {
    CheckActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        Fail("Dataset not in edit or insert mode");
    if (BeforePost) BeforePost(*this);
    // The second argument tells InternalPost whether the record is new. If InternalPost throws,
    // the state and the edit copy stay as they were, so the caller can correct the values and post
    // again, or cancel.
    InternalPost(edit_, state_ == TDataSetState::dsInsert);
    state_ = TDataSetState::dsBrowse;
    edit_ = {};
    Resync();
    if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    state_ = TDataSetState::dsBrowse;
    edit_ = {};
    DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    // A pending edit is posted, not dropped, before any move, so a failing post stops the move.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
}

void TDataSet::Delete() {
    CheckActive();
    // Deleting a new record that has not been posted just discards it.
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    // A pending edit of an existing record is discarded before the delete.
    Cancel();
    if (!hasActive_ || GetRecordCount() == 0) Fail("Cannot perform this operation on an empty dataset");
    CheckCanModify();
    if (BeforeDelete) BeforeDelete(*this);
    InternalDelete();
    Resync();
    if (AfterDelete) AfterDelete(*this);
}

void TDataSet::InternalInitRecord(TRecordBuffer& record) {
    record.Values.resize(fieldDefs_.size());
    for (size_t i = 0; i < fieldDefs_.size(); ++i) record.Values[i] = ZeroValue(fieldDefs_[i].DataType);
    record.Bookmark.clear();
}

// The base class is read-only; a derived class that can write overrides these.
void TDataSet::InternalPost(const TRecordBuffer&, bool) { Fail("Cannot modify a read-only dataset"); }
void TDataSet::InternalDelete() { Fail("Cannot modify a read-only dataset"); }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

TBookmark TDataSet::GetBookmark() const {
    if (!Active() || !hasActive_) return {};
    return active_.Bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    CheckActive();
    CheckBrowseMode();
    InternalGotoBookmark(bookmark);
    TRecordBuffer record;
    GetRecord(TGetMode::gmCurrent, record, true);
    active_ = std::move(record);
    hasActive_ = true;
    eof_ = bof_ = false;
    DataEvent(TDataEvent::deDataSetScroll);
    if (AfterScroll) AfterScroll(*this);
}

// Tests a bookmark by jumping to it, then puts the cursor back without changing the active record
// or sending events. Only EDatabaseError counts as invalid; other exceptions pass on.
bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
    if (!Active() || bookmark.empty()) return false;
    bool ok = true;
    try {
        InternalGotoBookmark(bookmark);
    } catch (const EDatabaseError&) {
        ok = false;
    }
    // Put the cursor back under the active record.
    if (hasActive_) {
        try {
            InternalGotoBookmark(active_.Bookmark);
        } catch (const EDatabaseError&) {
            // If the active record's own bookmark fails, Resync rereads whatever is under the
            // cursor.
            Resync();
        }
    } else {
        InternalFirst();
    }
    return ok;
}

// Names are split on ';' and trimmed, and empty pieces are skipped, so "Id; ;Name" gives two
// fields. Each name must be a bound field, and at least one is required.
std::vector<int> TDataSet::ResolveFields(std::string_view names) const {
    std::vector<int> result;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string_view::npos) end = names.size();
        const std::string_view name = TrimView(names.substr(start, end - start));
        if (!name.empty()) {
            const TField& f = FieldByName(name);
            if (f.defIndex_ < 0) Fail("Field '" + std::string(name) + "' is not bound");
            result.push_back(f.defIndex_);
        }
        start = end + 1;
    }
    if (result.empty()) Fail("No key fields given");
    return result;
}

bool TDataSet::Matches(const TRecordBuffer& record, const std::vector<int>& defs,
                       const std::vector<TFieldValue>& keys, unsigned options) const {
    for (size_t k = 0; k < defs.size(); ++k) {
        const auto def = static_cast<size_t>(defs[k]);
        if (def >= record.Values.size()) return false;
        const TFieldType type = fieldDefs_[def].DataType;
        const TFieldValue& value = record.Values[def];
        const TFieldValue& key = keys[k];
        if (IsStringType(type)) {
            const std::string text = FieldValueToText(value, type);
            std::string want = FieldValueToText(key, TFieldType::ftFloat);
            std::string_view have = text;
            // With loPartialKey the record's text is cut to the key's length, so the key "Sm"
            // matches "Smith". A record text shorter than the key is compared whole.
            if ((options & loPartialKey) && have.size() > want.size()) have = have.substr(0, want.size());
            const bool same = (options & loCaseInsensitive) ? AnsiSameText(have, want) : have == want;
            if (!same) return false;
        } else {
            // Other fields compare as doubles. A null value counts as 0 on either side, and a key
            // string that is not a number makes the record fail to match.
            double have = 0, want = 0;
            if (const auto* i = std::get_if<std::int32_t>(&value)) have = *i;
            else if (const auto* d = std::get_if<double>(&value)) have = *d;
            if (const auto* i = std::get_if<std::int32_t>(&key)) want = *i;
            else if (const auto* d = std::get_if<double>(&key)) want = *d;
            else if (const auto* s = std::get_if<std::string>(&key)) {
                if (!TryStrToFloat(*s, want)) return false;
            }
            if (have != want) return false;
        }
    }
    return true;
}

bool TDataSet::Locate(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                      unsigned options) {
    CheckActive();
    CheckBrowseMode();
    const std::vector<int> defs = ResolveFields(keyFields);
    if (keyValues.size() != defs.size()) Fail("Key values do not match the key fields");
    TRecordBuffer record;
    const int count = GetRecordCount();
    // Records are tried by number from 1, so the first match wins and SetRecNo makes it current.
    for (int n = 1; n <= count; ++n) {
        if (!GetRecordAt(n, record)) continue;
        if (Matches(record, defs, keyValues, options)) {
            SetRecNo(n);
            return true;
        }
    }
    return false;
}

std::vector<TFieldValue> TDataSet::Lookup(std::string_view keyFields,
                                          const std::vector<TFieldValue>& keyValues,
                                          std::string_view resultFields) {
    // Unlike Locate, Lookup does not post a pending edit and never calls SetRecNo, and its keys
    // always match ignoring case.
    CheckActive();
    const std::vector<int> defs = ResolveFields(keyFields);
    if (keyValues.size() != defs.size()) Fail("Key values do not match the key fields");
    std::vector<TField*> results;
    {
        size_t start = 0;
        while (start <= resultFields.size()) {
            size_t end = resultFields.find(';', start);
            if (end == std::string_view::npos) end = resultFields.size();
            const std::string_view name = TrimView(resultFields.substr(start, end - start));
            if (!name.empty()) results.push_back(&FieldByName(name));
            start = end + 1;
        }
    }
    TRecordBuffer record;
    const int count = GetRecordCount();
    for (int n = 1; n <= count; ++n) {
        if (!GetRecordAt(n, record)) continue;
        if (!Matches(record, defs, keyValues, loCaseInsensitive)) continue;
        std::vector<TFieldValue> out;
        for (TField* f : results) {
            TFieldValue v = record.Values[static_cast<size_t>(f->defIndex_)];
            // Strings are cut to the result field's size, as TField::Value does. When no record
            // matches, the result is an empty vector.
            if (auto* s = std::get_if<std::string>(&v)) *s = CutText(std::move(*s), f->Size());
            out.push_back(std::move(v));
        }
        return out;
    }
    return {};
}

void TDataSet::AddObserver(TDataSetObserver* observer) {
    // Null and duplicate observers are ignored.
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void TDataSet::RemoveObserver(TDataSetObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
    if (disableCount_ == 0) return;
    // Calls nest: only the EnableControls that balances the first DisableControls can send an
    // event. A single deLayoutChange then stands for every event held back meanwhile.
    if (--disableCount_ == 0 && changedWhileDisabled_) {
        changedWhileDisabled_ = false;
        DataEvent(TDataEvent::deLayoutChange);
    }
}

void TDataSet::DataEvent(TDataEvent event) {
    if (disableCount_ > 0) {
        changedWhileDisabled_ = true;
        return;
    }
    // The list is copied so that an observer may add or remove observers while handling the event.
    const auto observers = observers_;
    for (TDataSetObserver* o : observers) o->DataEvent(*this, event);
}

}  // namespace pw
