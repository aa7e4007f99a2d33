/*
 * Keeps a CSV table in memory as its header text plus a list of record lines, each paired with a
 * numeric id, and parses a line into the one shared record buffer only when that record is read.
 * Loading splits the text, parses the header into field descriptions, numbers the lines and finds
 * the highest auto-increment value; saving joins everything back with CR LF. Sorting builds one
 * typed key per line and quicksorts keys and lines together, while searching and sorted insertion
 * parse keys from the lines on demand with binary searches that follow the descending flag.
 * currentRecord_ is a 1-based line number (0 for none) that reversing, sorting and deleting reset
 * or adjust, and the buffer's RecordId tells which line it currently holds.
 */
#include "csv/csv_data.h"

#include <algorithm>
#include <utility>

#include "csv/csv_line.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/text_lines.h"

namespace {

// Folds only a-z onto A-Z, as the table's text comparison does.
std::string FoldAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Unsigned byte order, so bytes of 128 and above sort after ASCII; when one string is a prefix of
// the other, the shorter comes first ("AB" before "ABC").
int CompareBytes(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The addition is done in unsigned arithmetic so that it wraps instead of overflowing a signed
// value: 2147483647 becomes -2147483648 under the usual two's complement conversion.
std::int32_t NextNumber(std::int32_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

}  // namespace

// One sort-field value, ready to compare: folded text, integer or float.
struct TCsvData::SortKey {
    // Only the member matching type is filled; Compare reads the member chosen by this key's own
    // type, so both keys must be of the same kind, which Search checks through SameKind before
    // comparing.
    TCsvFieldType type = cftString;
    std::string text;
    std::int32_t integer = 0;
    double number = 0;

    // Text, integer (integer and auto-increment) and float (float and date-time)
    // keys each compare only with their own kind.
    static int Kind(TCsvFieldType t) {
        // Every type other than text, integer and auto-increment falls into the float kind, so a
        // FindFloat key also matches a date-time sort field.
        switch (t) {
        case cftString: return 0;
        case cftInteger:
        case cftAutoInc: return 1;
        default: return 2;
        }
    }
    bool SameKind(TCsvFieldType fieldType) const { return Kind(type) == Kind(fieldType); }

    int Compare(const SortKey& other) const {
        switch (type) {
        case cftString: return CompareBytes(text, other.text);
        case cftInteger:
        case cftAutoInc: return integer < other.integer ? -1 : (integer > other.integer ? 1 : 0);
        default: return number < other.number ? -1 : (number > other.number ? 1 : 0);
        }
    }
};

TCsvData::TCsvData() = default;
TCsvData::~TCsvData() = default;

// Dropping buffer_ is what makes the table inactive, since Active tests only the buffer.
void TCsvData::Clear() {
    fields_.Clear();
    lines_.Clear();
    header_.clear();
    buffer_.reset();
    autoIncFields_.clear();
    sortField_ = -1;
    Modified = false;
    lastRecordId_ = 0;
    lastAutoIncValue_ = 0;
    currentRecord_ = 0;
}

bool TCsvData::LoadFromFile(const std::string& fileName) {
    // Cleared first, so every failure below leaves an empty, inactive table.
    Clear();
    lastError_.clear();
    std::string text;
    try {
        text = pw::ReadFileBytes(fileName);
    } catch (const pw::EFileError& e) {
        lastError_ = e.what();
        return false;
    }
    // A zero byte ends the text. Zero bytes and blanks after it (the padding a
    // crash may leave) are dropped; anything else after it means the file is
    // not a text table, and loading it would lose those records on the next
    // save, so it is refused.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        if (!pw::TrimView(std::string_view(text).substr(nul)).empty()) {
            lastError_ = "\"" + fileName + "\" holds a zero byte at offset " + std::to_string(nul) +
                         " followed by more data: not a text table";
            return false;
        }
        text.resize(nul);
    }
    // fromFile is true here, so a file holding only blank lines loads successfully but leaves the
    // table inactive.
    return LoadLines(pw::SplitTextLines(text), true);
}

bool TCsvData::LoadFromStrings(const std::vector<std::string>& lines) {
    Clear();
    lastError_.clear();
    return LoadLines(lines, false);
}

bool TCsvData::LoadLines(std::vector<std::string> lines, bool fromFile) {
    // Trailing blank lines (only characters of code 0 to 32) are dropped.
    while (!lines.empty() && pw::TrimView(lines.back()).empty()) lines.pop_back();
    // Only the file path accepts an empty result; from strings there is no header, which is an
    // error.
    if (lines.empty()) {
        if (!fromFile) lastError_ = "no header line";
        return fromFile;
    }

    header_ = lines[0];
    fields_.ParseHeader(header_);
    // The record block is sized from the header alone; when it is too large the table is cleared
    // again, so fields_ parsed just above do not survive.
    std::int64_t recordBytes = 0;
    for (int i = 0; i < fields_.Count(); ++i)
        recordBytes += CsvFieldBytes(fields_.Items(i)->FieldType, fields_.Items(i)->Size);
    if (recordBytes > kCsvMaxRecordBytes) {
        Clear();
        lastError_ = "the header describes records of " + std::to_string(recordBytes) +
                     " bytes, more than the limit of " + std::to_string(kCsvMaxRecordBytes);
        return false;
    }
    // Creating the buffer is the step that makes the table active.
    buffer_ = std::make_unique<TCsvRecTransBuffer>(fields_);
    for (int i = 0; i < fields_.Count(); ++i)
        if (fields_.Items(i)->FieldType == cftAutoInc) autoIncFields_.push_back(i);

    std::vector<TCsvLine> records;
    records.reserve(lines.size() - 1);
    std::vector<std::string> items;
    // Ids run 1, 2, 3 in file order because lastRecordId_ was reset by Clear; each line is split
    // only when the table has auto-increment fields.
    for (size_t k = 1; k < lines.size(); ++k) {
        lastRecordId_ = NextNumber(lastRecordId_);
        if (!autoIncFields_.empty()) {
            csv::SplitCsvLine(lines[k], items);
            for (const int f : autoIncFields_) {
                // A short line lacking that field is skipped rather than read as zero.
                if (static_cast<size_t>(f) >= items.size()) continue;
                std::int32_t value = 0;
                // Only values above the running maximum count, and that maximum starts at 0:
                // values 3, 7, 5 leave 7, so the next new record gets 8, while negative values
                // never raise it.
                if (TryCsvReadInteger(items[static_cast<size_t>(f)], value) && value > lastAutoIncValue_)
                    lastAutoIncValue_ = value;
            }
        }
        records.push_back({std::move(lines[k]), lastRecordId_});
    }
    lines_.Assign(std::move(records));
    return true;
}

bool TCsvData::SaveToFile(const std::string& fileName) {
    lastError_.clear();
    if (!Active()) {
        lastError_ = "the table is not active";
        return false;
    }
    std::string text;
    // Each line, header included, gets 2 extra bytes for its CR LF, so the text is reserved once
    // at its final length.
    size_t total = header_.size() + 2;
    for (int i = 0; i < lines_.Count(); ++i) total += lines_.At(i).Text.size() + 2;
    text.reserve(total);
    text += header_;
    text += "\r\n";
    for (int i = 0; i < lines_.Count(); ++i) {
        text += lines_.At(i).Text;
        text += "\r\n";
    }
    try {
        pw::WriteFileAtomically(fileName, text);
    } catch (const pw::EFileError& e) {
        lastError_ = e.what();
        return false;
    }
    return true;
}

std::unique_ptr<TCsvRecTransBuffer> TCsvData::NewRecordBuffer() const {
    if (!Active()) return nullptr;
    return std::make_unique<TCsvRecTransBuffer>(fields_);
}

std::string TCsvData::LineText(int line) const {
    if (line == 0) return header_;
    if (line < 1 || line > lines_.Count()) return {};
    return lines_.At(line - 1).Text;
}

std::int32_t TCsvData::LineId(int line) const {
    if (line < 1 || line > lines_.Count()) return 0;
    return lines_.At(line - 1).Id;
}

std::vector<std::string> TCsvData::GetLines() const {
    std::vector<std::string> out;
    if (!Active()) return out;
    out.reserve(static_cast<size_t>(lines_.Count()) + 1);
    out.push_back(header_);
    for (int i = 0; i < lines_.Count(); ++i) out.push_back(lines_.At(i).Text);
    return out;
}

void TCsvData::SetCurrentRecord(int recNo) {
    if (Active() && recNo >= 1 && recNo <= RecordCount()) currentRecord_ = recNo;
}

TCsvRecTransBuffer* TCsvData::CurrentRecordBuffer() {
    if (!Active()) return nullptr;
    // With no current record the buffer is refilled from an empty line, so it shows no stale
    // values.
    if (currentRecord_ < 1 || currentRecord_ > RecordCount()) {
        buffer_->FromLine("");
        return buffer_.get();
    }
    const TCsvLine& line = lines_.At(currentRecord_ - 1);
    // The line is parsed again only when the buffer holds another record, so edits made to the
    // current record's buffer survive repeated calls until PostRecord sets RecordId to 0.
    if (buffer_->RecordId != line.Id) {
        buffer_->FromLine(line.Text);
        buffer_->RecordId = line.Id;
    }
    return buffer_.get();
}

void TCsvData::SetDescending(bool value) {
    if (value == descending_) return;
    descending_ = value;
    // Reversing changes every line number, so the current record is dropped.
    currentRecord_ = 0;
    if (RecordCount() >= 2) lines_.Reverse();
}

TCsvData::SortKey TCsvData::KeyOfLine(const std::string& text, int field) const {
    SortKey key;
    key.type = fields_.Items(field)->FieldType;
    std::string item;
    // A line with fewer items yields an empty value, which reads as empty text or zero.
    if (!csv::CsvItemAt(text, field, item)) item.clear();
    switch (key.type) {
    case cftString: {
        const auto size = static_cast<size_t>(fields_.Items(field)->Size);
        // Text keys use only the field's first Size bytes: with Size 4, "abcdef" keys as "ABCD".
        if (item.size() > size) item.resize(size);
        key.text = FoldAscii(item);
        break;
    }
    case cftInteger:
    case cftAutoInc: key.integer = CsvReadInteger(item); break;
    default: key.number = CsvReadFloat(item); break;
    }
    return key;
}

TCsvData::SortKey TCsvData::KeyOfBuffer(const TCsvRecTransBuffer& buffer, int field) const {
    SortKey key;
    key.type = buffer.FieldType(field);
    switch (key.type) {
    case cftString: key.text = FoldAscii(buffer.GetString(field)); break;
    case cftInteger:
    case cftAutoInc: key.integer = buffer.GetInteger(field); break;
    default: key.number = buffer.GetFloat(field); break;
    }
    return key;
}

namespace {

// The table's quicksort over keys and lines together (exchanging both). On
// equal keys the order it leaves is that of this exact procedure: middle
// pivot, both sides stepped past it, exchange while i <= j. With twoLines set
// a range of exactly two lines is put in order directly. The smaller side is
// sorted first by recursion and the larger one by the loop, which keeps the
// depth logarithmic and gives the same result (the sides are disjoint).
template <class Key>
void QuickSort(std::vector<Key>& keys, std::vector<TCsvLine>& lines, int lo, int hi, bool twoLines) {
    // The loop handles the larger side after the smaller one has been sorted by recursion.
    while (lo < hi) {
        if (twoLines && hi - lo == 1) {
            if (keys[lo].Compare(keys[hi]) > 0) {
                std::swap(keys[lo], keys[hi]);
                std::swap(lines[lo], lines[hi]);
            }
            return;
        }
        int i = lo, j = hi;
        // The pivot is copied by value because the swaps below move the element it came from.
        const Key pivot = keys[(lo + hi) / 2];
        do {
            while (keys[i].Compare(pivot) < 0) ++i;
            while (keys[j].Compare(pivot) > 0) --j;
            if (i <= j) {
                std::swap(keys[i], keys[j]);
                std::swap(lines[i], lines[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        // j - lo and hi - i measure the two sides left by the partition; the smaller one recurses.
        if (j - lo < hi - i) {
            if (lo < j) QuickSort(keys, lines, lo, j, twoLines);
            lo = i;
        } else {
            if (i < hi) QuickSort(keys, lines, i, hi, twoLines);
            hi = j;
        }
    }
}

}  // namespace

// Index -1 sorts by record id, which restores load order with new records after.
void TCsvData::SortByField(int index) {
    if (!Active() || index < -1 || index >= FieldCount()) return;
    // With fewer than 2 records there is nothing to move; only the sort field is noted.
    if (RecordCount() < 2) {
        sortField_ = index;
        return;
    }
    // The lines are taken out of the list so keys and lines can be swapped in two plain vectors
    // and handed back once.
    std::vector<TCsvLine> lines = lines_.Release();
    std::vector<SortKey> keys(lines.size());
    bool twoLines = false;
    if (index == -1) {
        for (size_t k = 0; k < lines.size(); ++k) {
            keys[k].type = cftInteger;
            keys[k].integer = lines[k].Id;
        }
    } else {
        for (size_t k = 0; k < lines.size(); ++k) keys[k] = KeyOfLine(lines[k].Text, index);
        const TCsvFieldType type = fields_.Items(index)->FieldType;
        // The shortcut changes only the order of equal keys: for two equal lines A, B the direct
        // path keeps A, B, while the partition swaps them (i = lo, j = hi, neither steps) into B,
        // A.
        twoLines = type == cftString || type == cftFloat || type == cftDateTime;
    }
    QuickSort(keys, lines, 0, static_cast<int>(lines.size()) - 1, twoLines);
    lines_.Assign(std::move(lines));
    currentRecord_ = 0;
    // The sort always runs ascending; a descending table is then reversed again through
    // SetDescending, which also resets the current record.
    if (descending_) {
        descending_ = false;
        SetDescending(true);
    }
    sortField_ = index;
}

int TCsvData::Search(const SortKey& key) {
    // Searching needs a valid sort field and at least 2 records; otherwise nothing moves.
    if (!Active() || sortField_ < 0 || sortField_ >= FieldCount() || RecordCount() < 2) return -1;
    if (!key.SameKind(fields_.Items(sortField_)->FieldType)) return -1;
    const int last = RecordCount();
    // The sign of key - value(n), turned round in a descending table so that
    // the search below always walks the table's own order.
    auto cmp = [&](int n) {
        const int c = key.Compare(KeyOfLine(lines_.At(n - 1).Text, sortField_));
        return descending_ ? -c : c;
    };
    // Worked example, ascending keys 10, 20, 30, 40: searching 25 gives n = 2 (c > 0, lo = 3),
    // then n = 3 (c < 0, hi = 2), ending with c < 0 and result 3; searching 5 ends with hi = 0 and
    // is clamped to 1; searching 50 ends at lo = 4 with result 4.
    int lo = 1, hi = last, n = 1, c = 0;
    do {
        n = (lo + hi) / 2;
        c = cmp(n);
        if (c > 0)
            lo = n + 1;
        else if (c < 0)
            hi = n - 1;
        else
            lo = hi = n;
    } while (hi > lo);
    int result;
    // The key lies after line n; step forward from lo while it still lies after, stopping at the
    // last line.
    if (c > 0) {
        int r = lo;
        while (r < last && cmp(r) > 0) ++r;
        result = r;
    } else if (c == 0) {
        // Back to the first line of the run of equal keys.
        while (n > 1 && cmp(n - 1) == 0) --n;
        result = n;
    } else {
        // The key lies before line n; when it lies after line hi the answer is n, else hi, which
        // may be 0 and is raised to 1 below.
        result = (hi >= 1 && cmp(hi) > 0) ? n : hi;
    }
    if (result < 1) result = 1;
    if (result > last) result = last;
    currentRecord_ = result;
    return result;
}

int TCsvData::FindText(std::string_view key) {
    SortKey k;
    k.type = cftString;
    // Folded the same way as text keys, so the search ignores a-z versus A-Z.
    k.text = FoldAscii(key);
    return Search(k);
}

int TCsvData::FindFloat(double key) {
    SortKey k;
    k.type = cftFloat;
    k.number = key;
    return Search(k);
}

int TCsvData::FindInteger(std::int32_t key) {
    SortKey k;
    k.type = cftInteger;
    k.integer = key;
    return Search(k);
}

int TCsvData::InsertPosition(const SortKey& key) const {
    // First record, in the table's own order, that the key does not follow.
    int lo = 1, hi = RecordCount() + 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = KeyOfLine(lines_.At(mid - 1).Text, sortField_).Compare(key);
        // Lines with an equal key are not passed, so a new record goes before them: with 10, 20,
        // 20, 30 ascending, key 20 gives position 2.
        const bool before = descending_ ? c > 0 : c < 0;
        if (before)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int TCsvData::FindRecordId(std::int32_t id) {
    if (!Active()) return -1;
    // Id 0 means no record; it returns 0 without moving the current record.
    if (id == 0) return 0;
    int found = -1;
    // The current record is checked first, sparing the linear scan in the usual case of posting
    // the record just read.
    if (currentRecord_ >= 1 && currentRecord_ <= RecordCount() && lines_.At(currentRecord_ - 1).Id == id)
        found = currentRecord_;
    for (int i = 0; found < 0 && i < lines_.Count(); ++i)
        if (lines_.At(i).Id == id) found = i + 1;
    if (found > 0) currentRecord_ = found;
    return found;
}

void TCsvData::DeleteCurrent() {
    if (!Active() || currentRecord_ < 1 || currentRecord_ > RecordCount()) return;
    // The following records move up, so currentRecord_ now names the next record, or is pulled
    // back to the last one (0 when none is left).
    lines_.Take(currentRecord_ - 1);
    Modified = true;
    if (currentRecord_ > RecordCount()) currentRecord_ = RecordCount();
}

void TCsvData::PostRecord() {
    if (!Active()) return;
    TCsvRecTransBuffer& buffer = *buffer_;
    // FindRecordId also moves currentRecord_ to the line it finds.
    int line = buffer.RecordId > 0 ? FindRecordId(buffer.RecordId) : -1;
    const bool isNew = line < 1;
    std::int32_t id = buffer.RecordId;
    // A new record gets a fresh id, and each auto-increment field the next value in field order:
    // with the last value 7 and two such fields, they get 8 and 9 before the line text is built.
    if (isNew) {
        lastRecordId_ = NextNumber(lastRecordId_);
        id = lastRecordId_;
        for (const int f : autoIncFields_) {
            lastAutoIncValue_ = NextNumber(lastAutoIncValue_);
            buffer.SetInteger(f, lastAutoIncValue_);
        }
    }
    std::string text = buffer.ToLine();
    const bool sorted = sortField_ >= 0 && sortField_ < FieldCount();

    if (!isNew) {
        TCsvLine& present = lines_.At(line - 1);
        if (!sorted) {
            present.Text = std::move(text);
        } else {
            const SortKey newKey = KeyOfBuffer(buffer, sortField_);
            // An unchanged sort key keeps the record at its place.
            if (KeyOfLine(present.Text, sortField_).Compare(newKey) == 0) {
                present.Text = std::move(text);
            } else {
                // Out first, then placed among the others.
                lines_.Take(line - 1);
                line = InsertPosition(newKey);
                lines_.Insert(line - 1, TCsvLine{std::move(text), id});
            }
        }
    } else {
        // An unsorted table appends new records after the last line.
        line = sorted ? InsertPosition(KeyOfBuffer(buffer, sortField_)) : RecordCount() + 1;
        lines_.Insert(line - 1, TCsvLine{std::move(text), id});
    }
    currentRecord_ = line;
    // The next read parses the stored line again, so the buffer shows what
    // was written (a CR or LF in a string has become a space).
    buffer.RecordId = 0;
    Modified = true;
}
