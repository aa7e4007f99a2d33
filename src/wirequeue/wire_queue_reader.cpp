/*
 * Reads the items of a wire queue file in logical order, where logical record n sits at slot (tail
 * + n) mod slot count, and searches them. TWireStreamReader keeps one current record and caches
 * its four fixed records, its body and its word index until Select, Refresh or Close forgets them;
 * every field getter goes through Fetch. TWireSearchIds is a bit set offset by a first value, with
 * a cursor that First, Last and Next share. TWireFilterQuery::Execute opens a private reader and
 * narrows candidate logical numbers by time window, then category and priority, keywords, index
 * keys and body text, then turns the survivors into ids. TWireStreamFilter lays a copied id set
 * over the reader and prunes it to the queue's current id range whenever the header is re-read.
 */
#include "wirequeue/wire_queue_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/codepage.h"

using namespace wirequeue;

// ---- TWireStreamReader ------------------------------------------------------------

int TWireStreamReader::Open(pw::ByteStream* stream, std::int32_t capacity) {
    // Closing first drops the cache and store state of any earlier open; open_ follows only a zero
    // result.
    Close();
    const int rc = store_.Open(stream, capacity);
    open_ = rc == 0;
    return rc;
}

void TWireStreamReader::Close() {
    Forget();
    store_.Close();
    open_ = false;
}

int TWireStreamReader::Refresh() {
    Forget();
    return store_.Refresh();
}

void TWireStreamReader::Forget() {
    current_ = -1;
    // Clearing the fetched flags makes the next getter read the record from the store again.
    for (auto& r : records_) r = Record{};
    body_.reset();
    wordIndex_.reset();
}

std::int32_t TWireStreamReader::Slot() const {
    const auto& h = store_.Header();
    // Example: tail slot 98, 100 slots, current 5 gives slot 3; Mod keeps the result non-negative.
    return static_cast<std::int32_t>(Mod(std::int64_t(h.TailSlot()) + current_, h.SlotCount()));
}

// The checks run in this order, and only a successful selection forgets the cached fields.
int TWireStreamReader::Select(std::int32_t n) {
    if (!open_) return -2;
    if (n < 0) return -11;
    if (n >= store_.ItemCount()) return -16;
    Forget();
    current_ = n;
    return 0;
}

// Each of the four records is read at most once per selection: fetched is set before the read, so
// a failed read is remembered and returns nullptr until Forget runs.
const std::uint8_t* TWireStreamReader::Fetch(int which) {
    if (!open_ || current_ < 0) return nullptr;
    Record& r = records_[which];
    if (!r.fetched) {
        r.fetched = true;
        static constexpr int kSizes[] = {kIdRecordSize, kInfoRecordSize, kTextRecordSize, kExtentRecordSize};
        const std::int32_t slot = Slot();
        const std::uint8_t* p = nullptr;
        switch (which) {
            case 0: p = store_.IdRecord(slot); break;
            case 1: p = store_.InfoRecord(slot); break;
            case 2: p = store_.TextRecord(slot); break;
            default: p = store_.ExtentRecord(slot); break;
        }
        if (p != nullptr) {
            r.ok = true;
            r.bytes.assign(p, p + kSizes[which]);
        }
    }
    return r.ok ? r.bytes.data() : nullptr;
}

const std::uint8_t* TWireStreamReader::IdBytes() { return Fetch(0); }
const std::uint8_t* TWireStreamReader::InfoBytes() { return Fetch(1); }
const std::uint8_t* TWireStreamReader::TextBytes() { return Fetch(2); }

std::int32_t TWireStreamReader::Id() {
    const auto* p = Fetch(0);
    return p ? pw::GetI32(p) : 0;
}
std::uint16_t TWireStreamReader::Category() {
    const auto* p = Fetch(1);
    return p ? pw::GetU16(p) : 0;
}
std::uint16_t TWireStreamReader::Priority() {
    const auto* p = Fetch(1);
    return p ? pw::GetU16(p + 2) : 0;
}
pw::TDateTime TWireStreamReader::DateTime() {
    const auto* p = Fetch(1);
    return p ? pw::GetF64(p + 4) : 0;
}
std::string TWireStreamReader::KeyWords() {
    const auto* p = Fetch(2);
    return p ? GetShortString(p + kKeyWordsOffset, kKeyWordsCapacity) : std::string();
}
std::string TWireStreamReader::Source() {
    const auto* p = Fetch(2);
    return p ? GetShortString(p + kSourceOffset, kSourceCapacity) : std::string();
}
std::string TWireStreamReader::Version() {
    const auto* p = Fetch(2);
    return p ? GetShortString(p + kVersionOffset, kVersionCapacity) : std::string();
}

int TWireStreamReader::ReadRingText(bool body, std::string& out) {
    out.clear();
    const auto* extent = Fetch(3);
    if (extent == nullptr) return -4;
    // Extent record layout as used here: body start at 0 and length at 8, index start at 12 and
    // length at 20.
    const std::int32_t start = pw::GetI32(extent + (body ? 0 : 12));
    const std::int32_t length = pw::GetI32(extent + (body ? 8 : 20));
    const std::int32_t blocks = body ? store_.Header().BodyBlocks() : store_.Header().IndexBlocks();
    const std::int32_t blockSize = body ? kBodyBlockSize : kIndexBlockSize;
    // The extent is checked before use: a run must start inside the ring and
    // fit into it once.
    if (start < 0 || start >= blocks || length < 0 || std::int64_t(length) > std::int64_t(blocks) * blockSize)
        return -4;
    // The run is copied block by block and wraps to block 0 after the last; e.g. a 600-byte body
    // starting at block 5 of a 6-block ring takes 512 bytes from block 5 and 88 from block 0.
    out.resize(static_cast<size_t>(length));
    std::int32_t block = start;
    std::int64_t done = 0;
    while (done < length) {
        const std::uint8_t* p = body ? store_.BodyBlock(block) : store_.IndexBlock(block);
        // One unreadable block voids the whole text, so a caller never sees a partial body.
        if (p == nullptr) {
            out.clear();
            return -4;
        }
        const std::int64_t n = std::min<std::int64_t>(blockSize, length - done);
        std::memcpy(out.data() + done, p, static_cast<size_t>(n));
        done += n;
        block = block + 1 >= blocks ? 0 : block + 1;
    }
    return 0;
}

std::string TWireStreamReader::Body() {
    // An optional, so an empty or unreadable body is cached as well and not re-read until the next
    // selection.
    if (!body_) {
        std::string text;
        ReadRingText(true, text);
        // Only the body is cut at its first zero byte; the word index is returned at its stored
        // length.
        const size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        body_ = std::move(text);
    }
    return *body_;
}

std::string TWireStreamReader::WordIndex() {
    if (!wordIndex_) {
        std::string text;
        ReadRingText(false, text);
        wordIndex_ = std::move(text);
    }
    return *wordIndex_;
}

// Relies on ids rising with logical number. The first guess is id - oldest, capped at count - 1;
// e.g. oldest 100, id 130 and 20 items start at record 19, then the search walks one record at a
// time toward the id.
std::int32_t TWireStreamReader::FindById(std::int32_t id) {
    if (!open_) return -1;
    const std::int32_t count = store_.ItemCount();
    const std::int32_t oldest = OldestId();
    if (count <= 0 || id <= 0 || id < oldest || id > LastId()) return -1;
    const std::int32_t kept = current_;
    // On failure the record that was current before the search is selected again (its cache is
    // re-fetched); if there was none, the cache is simply dropped.
    auto fail = [&]() {
        if (kept >= 0 && Select(kept) == 0) return -1;
        Forget();
        return -1;
    };
    std::int32_t n = std::min<std::int64_t>(std::int64_t(id) - oldest, count - 1);
    if (Select(n) != 0 || IdBytes() == nullptr) return fail();
    std::int32_t at = Id();
    if (at == id) return n;
    const int step = at < id ? 1 : -1;
    for (;;) {
        n += step;
        if (n < 0 || n >= count) return fail();
        Select(n);
        if (IdBytes() == nullptr) return fail();
        at = Id();
        if (at == id) return n;
        // Having stepped past the id without meeting it means the id is not stored.
        if ((step > 0 && at > id) || (step < 0 && at < id)) return fail();
    }
}

// A binary search over ascending date-times for the last record earlier than t, then a step
// forward; e.g. times 10, 20, 20, 30 and t = 20 give r = 0, then 1, and record 0 stops the
// backward walk, so 1 is returned.
std::int32_t TWireStreamReader::FindFirstFrom(pw::TDateTime t) {
    if (!open_) return -1;
    const std::int32_t count = store_.ItemCount();
    if (count <= 0) return -1;
    // Whole seconds: the time of day is rebuilt from hours, minutes and seconds.
    {
        const pw::DateTimeParts p = pw::DecodeDateTime(t);
        pw::TDateTime date, time;
        if (pw::TryEncodeDate(p.year, p.month, p.day, date) &&
            pw::TryEncodeTime(p.hour, p.minute, p.second, 0, time))
            t = date < 0 ? date - time : date + time;
    }
    // r: the last record earlier than t (a date-time of 0 counts as later), or
    // 0 when there is none or a record cannot be read.
    auto earlier = [&](std::int32_t n, bool& ok) {
        ok = Select(n) == 0 && InfoBytes() != nullptr;
        const pw::TDateTime v = DateTime();
        return ok && v != 0 && v < t;
    };
    std::int32_t lo = 0, hi = count - 1, r = -1;
    while (lo <= hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        bool ok = true;
        const bool before = earlier(mid, ok);
        if (!ok) {
            // An unreadable record ends the search at 0, so the scan that follows starts from
            // record 1.
            r = 0;
            break;
        }
        if (before) {
            r = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (r < 0) r = 0;
    // When every record is earlier, r is the last record and is returned as it is.
    if (r < count - 1) {
        ++r;
        while (r > 0) {
            if (Select(r - 1) != 0) break;
            const pw::TDateTime v = DateTime();
            if (v < t) break;
            --r;
        }
    }
    // The answer is left as the current record.
    Select(r);
    return r;
}

// ---- TWireSearchFlags / TWireSearchIds ------------------------------------------------

TWireSearchFlags::TWireSearchFlags(std::int64_t capacity)
    : capacity_(std::max<std::int64_t>(capacity, 128)),
      bytes_(static_cast<size_t>(capacity_ / 8 + 1), 0) {}

// count_ changes only on a real transition, so setting a bit twice counts once. k must lie below
// the capacity.
void TWireSearchFlags::SetBit(std::int64_t k, bool on) {
    const bool was = Bit(k);
    if (was == on) return;
    if (on) {
        bytes_[k >> 3] |= static_cast<std::uint8_t>(1u << (k & 7));
        ++count_;
    } else {
        bytes_[k >> 3] &= static_cast<std::uint8_t>(~(1u << (k & 7)));
        --count_;
    }
}

// At each byte boundary whole zero bytes are skipped eight bits at a time; a negative from starts
// at bit 0.
std::int64_t TWireSearchFlags::NextSetBit(std::int64_t from) const {
    for (std::int64_t k = std::max<std::int64_t>(from, 0); k < capacity_; ++k) {
        if ((k & 7) == 0) {
            while (k < capacity_ && bytes_[k >> 3] == 0) k += 8;
            if (k >= capacity_) break;
        }
        if (Bit(k)) return k;
    }
    return -1;
}

// A from above the capacity is clamped to the last bit.
std::int64_t TWireSearchFlags::PrevSetBit(std::int64_t from) const {
    for (std::int64_t k = std::min(from, capacity_ - 1); k >= 0; --k)
        if (Bit(k)) return k;
    return -1;
}

// An empty range asks for 0 bits, which the base still rounds up to 128, but InRange rejects every
// value.
TWireSearchIds::TWireSearchIds(std::int32_t first, std::int32_t last)
    : TWireSearchFlags(last >= first ? std::int64_t(last) - first + 1 : 0), first_(first), last_(last) {}

void TWireSearchIds::Set(std::int32_t value, bool on) {
    if (!InRange(value)) return;
    SetBit(std::int64_t(value) - first_, on);
}

bool TWireSearchIds::Test(std::int32_t value) const {
    return InRange(value) && Bit(std::int64_t(value) - first_);
}

// First and Last place the cursor that Next continues from, so clearing the current value during a
// First/Next walk does not disturb it.
std::optional<std::int32_t> TWireSearchIds::First() {
    cursor_ = count_ > 0 ? NextSetBit(0) : -1;
    if (cursor_ < 0) return std::nullopt;
    return static_cast<std::int32_t>(first_ + cursor_);
}

std::optional<std::int32_t> TWireSearchIds::Last() {
    cursor_ = count_ > 0 ? PrevSetBit(capacity_ - 1) : -1;
    if (cursor_ < 0) return std::nullopt;
    return static_cast<std::int32_t>(first_ + cursor_);
}

std::optional<std::int32_t> TWireSearchIds::Next() {
    const std::int64_t k = NextSetBit(cursor_ + 1);
    if (k < 0) return std::nullopt;
    cursor_ = k;
    return static_cast<std::int32_t>(first_ + k);
}

// A linear walk from the lowest set bit, so its cost grows with the position asked for.
std::optional<std::int32_t> TWireSearchIds::Nth(std::int64_t k) const {
    if (k < 0 || k >= count_) return std::nullopt;
    std::int64_t seen = 0;
    for (std::int64_t bit = NextSetBit(0); bit >= 0; bit = NextSetBit(bit + 1)) {
        if (seen == k) return static_cast<std::int32_t>(first_ + bit);
        ++seen;
    }
    return std::nullopt;
}

// Counts the set bits below the value's bit one by one.
std::int64_t TWireSearchIds::Rank(std::int32_t value) const {
    if (!Test(value)) return -1;
    const std::int64_t target = std::int64_t(value) - first_;
    std::int64_t rank = 0;
    for (std::int64_t bit = NextSetBit(0); bit >= 0 && bit < target; bit = NextSetBit(bit + 1)) ++rank;
    return rank;
}

// ---- Query words ---------------------------------------------------------------------

TWireQueryWord::TWireQueryWord(std::string_view text, Kind kind)
    : Text(pw::AnsiUpperCase(text)), Type(kind) {
    // Matches the 4-character keys of the word index; e.g. "AB" becomes "AB  ".
    Key = Text.substr(0, 4);
    Key.resize(4, ' ');
}

void TWireQueryWordList::Clear() {
    Required.clear();
    Excluded.clear();
    Plain.clear();
}

// Example: "+oil;-gas;;price" gives required OIL, excluded GAS and plain PRICE. A trailing ';'
// moves start past the end, which ends the loop.
void TWireQueryWordList::Parse(std::string_view text) {
    Clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (piece[0] == '+' || piece[0] == '-') {
            const bool required = piece[0] == '+';
            piece.remove_prefix(1);
            // A lone sign names no word; kept, an empty excluded word would
            // reject every item.
            if (piece.empty()) continue;
            (required ? Required : Excluded).emplace_back(piece, required ? TWireQueryWord::Required
                                                                          : TWireQueryWord::Excluded);
        } else {
            Plain.emplace_back(piece, TWireQueryWord::Plain);
        }
    }
}

// Words come out grouped as required, excluded, plain, so their order across groups in the parsed
// text is lost.
std::string TWireQueryWordList::ToText() const {
    std::string text;
    auto add = [&](const std::string& piece) {
        if (!text.empty()) text += ';';
        text += piece;
    };
    for (const auto& w : Required) add("+" + w.Text);
    for (const auto& w : Excluded) add("-" + w.Text);
    for (const auto& w : Plain) add(w.Text);
    return text;
}

void TWireQueryObject::Reset() {
    Absolute = false;
    Relative = false;
    const pw::TDateTime today = pw::DateOf(pw::Now());
    First = today;
    Final = today + 0.9999999;
    SpanDays = 1.0;
    Categories.clear();
    Priorities.clear();
    KeyWords.Clear();
    SearchKeyWords = false;
    BodyWords.Clear();
    SearchBody = false;
}

// ---- TWireFilterQuery --------------------------------------------------------------------

TWireFilterQuery::TWireFilterQuery() : result_(std::make_unique<TWireSearchIds>(0, -1)) {
    // A byte-indexed table, so Upper maps each character with one lookup.
    for (int c = 0; c < 256; ++c) upper_[c] = pw::AnsiUpperChar(static_cast<char>(c));
}

std::string TWireFilterQuery::Upper(std::string_view text) const {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = upper_[static_cast<unsigned char>(text[i])];
    return out;
}

// Words match anywhere in the text as substrings, not as whole words. An excluded hit rejects,
// every required word must occur, and when there are plain words at least one of them must occur.
// Query words are expected in upper case, as Parse leaves them.
bool TWireFilterQuery::WordMatch(std::string_view text, const TWireQueryWordList& words) const {
    const std::string upper = Upper(text);
    auto occurs = [&](const TWireQueryWord& w) { return upper.find(w.Text) != std::string::npos; };
    for (const auto& w : words.Excluded)
        if (occurs(w)) return false;
    for (const auto& w : words.Required)
        if (!occurs(w)) return false;
    if (words.Plain.empty()) return true;
    return std::any_of(words.Plain.begin(), words.Plain.end(), occurs);
}

void TWireFilterQuery::TimeWindow(const TWireQueryObject& query, pw::TDateTime now,
                                  pw::TDateTime& start, pw::TDateTime& end) {
    start = query.First;
    end = query.Final;
    // Relative: e.g. now 45000.75 and a 1-day span give 44999.75 up to 45001, the start of
    // tomorrow. Without either mode First and Final are used as given.
    if (query.Relative) {
        start = now - query.SpanDays;
        end = std::floor(now) + 1;
    } else if (query.Absolute) {
        // A first end that is a time of day makes the window a daily one: both
        // ends move by the same whole days to the day of (now - span), so a
        // window that runs past midnight (a final end of one day or more) keeps
        // its length. A window given as full date-times stays where it is.
        if (start >= 0 && start < 1) {
            // Example: start 0.25, end 0.75, span 1 and now 45000.6 give days 44999, so the window
            // is 44999.25 to 44999.75.
            const double days = std::trunc(now - query.SpanDays);
            start += days;
            end += days;
        }
    }
}

namespace {

// Keys are compared only at 4-byte steps; a trailing partial key is ignored.
bool HasKey(std::string_view index, std::string_view key) {
    for (size_t i = 0; i + 4 <= index.size(); i += 4)
        if (index.compare(i, 4, key) == 0) return true;
    return false;
}

// An empty letter list accepts everything; otherwise a code above 255 never matches.
bool HasChar(const std::string& accepted, std::uint16_t code) {
    if (accepted.empty()) return true;
    if (code > 255) return false;
    return accepted.find(static_cast<char>(code)) != std::string::npos;
}

}  // namespace

void TWireFilterQuery::Execute(pw::ByteStream* stream, const TWireQueryObject& query) {
    // The result is emptied first, so every early return leaves an empty result.
    result_ = std::make_unique<TWireSearchIds>(0, -1);
    if (stream == nullptr || reader_.Open(stream, 50) != 0) {
        reader_.Close();
        return;
    }
    const std::int32_t count = reader_.ItemCount();
    if (count <= 0) {
        reader_.Close();
        return;
    }
    result_ = std::make_unique<TWireSearchIds>(reader_.OldestId(), reader_.LastId());
    query_ = query;

    // Candidates are indexed by logical record number; ids are filled in only at the end.
    TWireSearchIds candidates(0, count - 1);
    pw::TDateTime start, end;
    TimeWindow(query_, Clock(), start, end);
    // The scan assumes ascending date-times: it starts at the first record from the window start
    // and stops at the first record after its end.
    std::int32_t n = std::max(reader_.FindFirstFrom(start), 0);
    for (; n < count; ++n) {
        if (reader_.Select(n) != 0 || reader_.InfoBytes() == nullptr) continue;
        const pw::TDateTime at = reader_.DateTime();
        // The search works in whole seconds, so it may land on a record just
        // before the start: skip it rather than end the window there.
        if (at < start) continue;
        if (at > end) break;
        if (HasChar(query_.Categories, reader_.Category()) && HasChar(query_.Priorities, reader_.Priority()))
            candidates.Set(n, true);
    }

    // keep reads fields of the record just selected; a record that cannot be selected or fails
    // keep is dropped from the candidates.
    auto filter = [&](auto keep) {
        for (auto c = candidates.First(); c; c = candidates.Next()) {
            if (reader_.Select(*c) != 0 || !keep()) candidates.Set(*c, false);
        }
    };
    if (query_.SearchKeyWords && candidates.Count() > 0) {
        filter([&] {
            const std::string kw = reader_.KeyWords();
            // Items with no keywords never match a keyword search.
            return !kw.empty() && WordMatch(kw, query_.KeyWords);
        });
    }
    const auto& body = query_.BodyWords;
    // A cheap pass on the stored index keys: items whose index lacks a required key, or every
    // plain key, are dropped before any body text is read. Excluded words are left to the text
    // pass.
    if (query_.SearchBody && (!body.Required.empty() || !body.Plain.empty()) && candidates.Count() > 0) {
        filter([&] {
            const std::string index = reader_.WordIndex();
            if (index.empty()) return false;
            for (const auto& w : body.Required)
                if (!HasKey(index, w.Key)) return false;
            if (body.Plain.empty()) return true;
            return std::any_of(body.Plain.begin(), body.Plain.end(),
                               [&](const TWireQueryWord& w) { return HasKey(index, w.Key); });
        });
    }
    if (query_.SearchBody && !body.Empty() && candidates.Count() > 0) {
        filter([&] {
            const std::string text = reader_.Body();
            return !text.empty() && WordMatch(text, body);
        });
    }
    // Ids at or below 0 are skipped, and Set ignores ids outside the oldest to last range.
    for (auto c = candidates.First(); c; c = candidates.Next()) {
        if (reader_.Select(*c) != 0) continue;
        const std::int32_t id = reader_.Id();
        if (id > 0) result_->Set(id, true);
    }
    // The reader is closed, so nothing stays open on the stream after Execute.
    reader_.Close();
}

// ---- TWireStreamFilter ----------------------------------------------------------------------

std::int32_t TWireStreamFilter::Count() {
    if (filter_) return static_cast<std::int32_t>(filter_->Count());
    return ItemCount();
}

std::int32_t TWireStreamFilter::SelectNth(std::int32_t n) {
    // With a result set the returned number is a logical record number, not n.
    if (!filter_) return Select(n) == 0 ? n : -1;
    const auto id = filter_->Nth(n);
    if (!id) return -1;
    return FindById(*id);
}

std::int32_t TWireStreamFilter::PositionOfId(std::int32_t id) {
    if (!filter_) return FindById(id);
    // The rank counts set ids below this one, all of which lie in the current id range after
    // Prune.
    if (!filter_->Test(id) || id < OldestId() || id > LastId() || ItemCount() == 0) return -1;
    return static_cast<std::int32_t>(filter_->Rank(id));
}

void TWireStreamFilter::Prune() {
    if (!filter_) return;
    // An empty queue gives the range 1 to 0, so the pruned set holds nothing.
    const std::int32_t first = ItemCount() > 0 ? OldestId() : 1;
    const std::int32_t last = ItemCount() > 0 ? LastId() : 0;
    auto fresh = std::make_unique<TWireSearchIds>(first, last);
    // Set drops every copied id outside the new range, that is, ids that have left the queue.
    for (auto id = filter_->First(); id; id = filter_->Next()) fresh->Set(*id, true);
    filter_ = std::move(fresh);
}

void TWireStreamFilter::SetFilter(const TWireSearchIds* ids) {
    filter_.reset();
    // The header is re-read before Prune so the range it uses is current; the Refresh result is
    // not checked.
    TWireStreamReader::Refresh();
    if (ids == nullptr) return;
    // A copy, cut to the ids the queue holds now.
    filter_ = std::make_unique<TWireSearchIds>(*ids);
    Prune();
}

void TWireStreamFilter::ClearFilter() {
    filter_.reset();
    TWireStreamReader::Refresh();
}

int TWireStreamFilter::Refresh() {
    const int rc = TWireStreamReader::Refresh();
    // Pruning follows the header re-read, so the set never keeps ids older than the oldest stored
    // one.
    Prune();
    return rc;
}

void TWireStreamFilter::Close() {
    // The filter is dropped before the base closes, so HasFilter is false afterwards.
    filter_.reset();
    TWireStreamReader::Close();
}
