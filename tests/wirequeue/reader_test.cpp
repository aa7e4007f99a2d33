/*
 * Tests reading a wire queue file. It covers a reader that selects items by logical position
 * across the wrapped ring, finds them by id or by the first date-time, and reads damaged records
 * as empty. It also covers the id bit set used for results, query word-list parsing, the filter
 * query that turns a query object into a set of ids (including its time window), and a stream
 * filter that restricts a reader to such a set. The Filled fixture writes items through an
 * updater, optionally drops the oldest and writes the header. It then opens a TWireStreamFilter on
 * a separate read-only stream, so later writes by other updaters reach the reader only through
 * Refresh.
 */
#include <gtest/gtest.h>

#include <vector>

#include "queue_fixture.h"
#include "wirequeue/wire_queue_reader.h"

using namespace wqtest;
using namespace wirequeue;

namespace {

// Every timed item in these tests falls on or right after this day; At builds a date-time on it.
const double kDay = pw::EncodeDate(2026, 3, 10);
double At(int hour, int minute, int second = 0, int msec = 0) {
    return kDay + pw::EncodeTime(hour, minute, second, msec);
}

// Defaults match those of the fixture's Item, so a spec needs only a body and a time.
struct Spec {
    std::string body;
    double when;
    char category = 'A';
    char priority = '1';
    std::string keywords = "K";
};

// A queue holding the given items in order, with a reader open on it.
struct Filled {
    QueueFile q;
    std::unique_ptr<pw::FileStream> file;
    TWireStreamFilter reader;

    // The queue has 100 slots and a 1000-byte item size, giving 100 × (1000/512 + 1) = 200 blocks.
    // A failed append or open throws, so a broken setup stops the test at once instead of leaving
    // a half-filled queue.
    explicit Filled(const std::vector<Spec>& items, int drop = 0) : q(100, 1000) {
        pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
        TWireStreamUpdater u;
        u.Open(&f);
        u.SetFlushBetweenSteps(false);
        for (const auto& s : items) {
            auto item = Item(s.body, s.keywords, s.when, s.category, s.priority);
            if (u.Append(&item) != 0) throw std::runtime_error("append failed");
        }
        // The store is refreshed after the appends and before the drops, and the header is written
        // last, before the reader opens the file.
        u.Store().Refresh();
        for (int i = 0; i < drop; ++i) u.RemoveOldest();
        u.Store().WriteHeader();
        file = std::make_unique<pw::FileStream>(q.path, pw::FileOpenMode::Read);
        if (reader.Open(file.get()) != 0) throw std::runtime_error("open failed");
    }
};

// Item i+1 is stamped at i:00, so id n lies at (n-1):00 on kDay.
std::vector<Spec> Hourly(int count) {
    std::vector<Spec> items;
    for (int i = 0; i < count; ++i) items.push_back({"item " + std::to_string(i + 1), At(i, 0)});
    return items;
}

// Iterates a copy, because First and Next are called on the set and the argument is const.
std::vector<std::int32_t> Ids(const TWireSearchIds& set) {
    TWireSearchIds copy = set;
    std::vector<std::int32_t> ids;
    for (auto id = copy.First(); id; id = copy.Next()) ids.push_back(*id);
    return ids;
}

}  // namespace

// 105 appends into 100 slots keep ids 6 to 105. Logical position 0 is the oldest (id 6) and
// position 99 the newest (id 105), whose DateTime is 45000 + 105. Positions out of range give
// distinct codes: -11 below 0 and -16 at 100 or more.
TEST(Reader, SelectsInLogicalOrderAcrossTheRing) {
    // 105 items into 100 slots: the ring has wrapped and the oldest is id 6.
    std::vector<Spec> items;
    for (int i = 1; i <= 105; ++i) items.push_back({"body " + std::to_string(i), 45000.0 + i});
    Filled f(items);
    auto& r = f.reader;
    EXPECT_EQ(r.ItemCount(), 100);
    EXPECT_EQ(r.OldestId(), 6);
    EXPECT_EQ(r.LastId(), 105);
    ASSERT_EQ(r.Select(0), 0);
    EXPECT_EQ(r.Id(), 6);
    EXPECT_EQ(r.Body(), "body 6");
    EXPECT_EQ(r.WordIndex(), "BODY");
    ASSERT_EQ(r.Select(99), 0);
    EXPECT_EQ(r.Id(), 105);
    EXPECT_EQ(r.Category(), 'A');
    EXPECT_EQ(r.Priority(), '1');
    EXPECT_EQ(r.DateTime(), 45105.0);
    EXPECT_EQ(r.KeyWords(), "K");
    EXPECT_EQ(r.Source(), "SRC");
    EXPECT_EQ(r.Version(), "V1");
    EXPECT_EQ(r.Select(-1), -11);
    EXPECT_EQ(r.Select(100), -16);
    // A reader that was never opened returns -2 from Select and -1 from the finders, and reads id
    // 0 and an empty body.
    TWireStreamReader closed;
    EXPECT_EQ(closed.Select(0), -2);
    EXPECT_EQ(closed.FindById(1), -1);
    EXPECT_EQ(closed.FindFirstFrom(1), -1);
    EXPECT_EQ(closed.Id(), 0);
    EXPECT_EQ(closed.Body(), "");
}

// With ids 4 to 10 left, FindById returns id - 4. For a dropped, too-large or zero id it returns
// -1 and leaves the current record at position 3 (id 7).
TEST(Reader, FindByIdKeepsTheCurrentRecordWhenTheIdIsGone) {
    Filled f(Hourly(10), 3);  // ids 4 to 10 remain
    auto& r = f.reader;
    EXPECT_EQ(r.FindById(7), 3);
    EXPECT_EQ(r.Id(), 7);
    EXPECT_EQ(r.FindById(3), -1);  // dropped
    EXPECT_EQ(r.Current(), 3);
    EXPECT_EQ(r.Id(), 7);
    EXPECT_EQ(r.FindById(11), -1);
    EXPECT_EQ(r.FindById(0), -1);
    EXPECT_EQ(r.FindById(4), 0);
    EXPECT_EQ(r.FindById(10), 6);
}

// FindFirstFrom returns the position of the first record at or after the time. From 00:30 that is
// position 1 (01:00), and from 02:59:59 it is 03:00 at position 3. A time before every record
// gives 0, and one after every record gives the last position, 7. With a single record both cases
// give 0.
TEST(Reader, FindFirstFrom) {
    Filled f(Hourly(8));  // 00:00 ... 07:00
    auto& r = f.reader;
    EXPECT_EQ(r.FindFirstFrom(At(0, 30)), 1);     // only record 0 is earlier
    EXPECT_EQ(r.FindFirstFrom(At(3, 0)), 3);      // exactly at a record
    EXPECT_EQ(r.FindFirstFrom(At(3, 0, 0, 700)), 3);  // milliseconds are dropped
    EXPECT_EQ(r.FindFirstFrom(At(2, 59, 59)), 3);
    EXPECT_EQ(r.FindFirstFrom(kDay - 1), 0);      // all later
    EXPECT_EQ(r.FindFirstFrom(At(9, 0)), 7);      // all earlier: the last record
    Filled one({{"x", At(5, 0)}});
    EXPECT_EQ(one.reader.FindFirstFrom(At(6, 0)), 0);
    EXPECT_EQ(one.reader.FindFirstFrom(At(4, 0)), 0);
}

// Three corrupt copies are made: the first extent field (block start) set to 1 << 30, the length
// at +8 set to 0x7fffffff, and the title's length byte at the start of the text table set to 200.
// A bad start or length yields an empty body, while the separately stored word index still reads
// HELL and WORL. The oversized title length is cut to the 63-byte capacity.
TEST(Reader, DamagedRecordsReadAsEmptyNeverOutsideTheFile) {
    Filled f({{"hello world", At(1, 0), 'A', '1', "Title"}});
    std::string bytes = f.q.Bytes();
    const auto ext = f.q.layout.extent();
    std::string badStart = bytes, badLength = bytes, badTitle = bytes;
    PutI32At(badStart, ext + 0, 1 << 30);
    PutI32At(badLength, ext + 8, 0x7fffffff);
    badTitle[f.q.layout.text()] = char(200);
    for (const auto& [what, data] : {std::pair{"start", badStart}, {"length", badLength}}) {
        pw::MemoryStream m(data);
        TWireStreamReader r;
        ASSERT_EQ(r.Open(&m), 0);
        ASSERT_EQ(r.Select(0), 0);
        EXPECT_EQ(r.Body(), "") << what;
        EXPECT_EQ(r.WordIndex(), "HELLWORL") << what;
    }
    pw::MemoryStream m(badTitle);
    TWireStreamReader r;
    ASSERT_EQ(r.Open(&m), 0);
    ASSERT_EQ(r.Select(0), 0);
    EXPECT_EQ(r.KeyWords().size(), 63u);
    // A body holding a zero byte is handed out up to it.
    Filled z({{std::string("abc\0def", 7), At(1, 0)}});
    ASSERT_EQ(z.reader.Select(0), 0);
    EXPECT_EQ(z.reader.Body(), "abc");
}

// The set covers ids 10 to 20 and reports capacity 128. Ids outside the range are ignored, setting
// an id twice counts once, and Rank is the 0-based index among set ids, or -1 for an unset id. A
// range whose low end exceeds its high end accepts nothing.
TEST(SearchIds, SetTestAndIteration) {
    TWireSearchIds ids(10, 20);
    EXPECT_EQ(ids.Capacity(), 128);
    EXPECT_FALSE(ids.First());
    ids.Set(9, true);
    ids.Set(21, true);
    EXPECT_EQ(ids.Count(), 0);
    for (int v : {12, 15, 20, 10}) ids.Set(v, true);
    ids.Set(12, true);
    EXPECT_EQ(ids.Count(), 4);
    EXPECT_TRUE(ids.Test(15));
    EXPECT_FALSE(ids.Test(21));
    EXPECT_EQ(ids.First(), 10);
    EXPECT_EQ(ids.Next(), 12);
    EXPECT_EQ(ids.Next(), 15);
    EXPECT_EQ(ids.Next(), 20);
    EXPECT_FALSE(ids.Next());
    EXPECT_EQ(ids.Last(), 20);
    EXPECT_EQ(ids.Nth(0), 10);
    EXPECT_EQ(ids.Nth(3), 20);
    EXPECT_FALSE(ids.Nth(4));
    EXPECT_FALSE(ids.Nth(-1));
    EXPECT_EQ(ids.Rank(15), 2);
    EXPECT_EQ(ids.Rank(14), -1);
    ids.Set(12, false);
    ids.Set(12, false);
    EXPECT_EQ(ids.Count(), 3);
    EXPECT_EQ(ids.Rank(15), 1);
    TWireSearchIds big(1, 1000);
    big.Set(1000, true);
    big.Set(1, true);
    EXPECT_EQ(big.Last(), 1000);
    EXPECT_EQ(big.Nth(1), 1000);
    TWireSearchIds empty(5, 4);
    empty.Set(5, true);
    EXPECT_EQ(empty.Count(), 0);
}

// Parse splits on ';' and skips empty pieces. A leading '+' makes a word required and '-' makes it
// excluded; text is upper-cased and Key is its first four characters. Each Parse replaces the
// earlier lists.
TEST(QueryWords, ParseAndToText) {
    TWireQueryWordList list;
    list.Parse(";+fire;;-drill;smoke");
    ASSERT_EQ(list.Required.size(), 1u);
    ASSERT_EQ(list.Excluded.size(), 1u);
    ASSERT_EQ(list.Plain.size(), 1u);
    EXPECT_EQ(list.Required[0].Text, "FIRE");
    EXPECT_EQ(list.Excluded[0].Text, "DRILL");
    EXPECT_EQ(list.Excluded[0].Key, "DRIL");
    EXPECT_EQ(list.Plain[0].Text, "SMOKE");
    EXPECT_EQ(list.Plain[0].Type, TWireQueryWord::Plain);
    EXPECT_EQ(list.ToText(), "+FIRE;-DRILL;SMOKE");
    list.Parse("at; two words;+;-");
    ASSERT_EQ(list.Plain.size(), 2u);
    // A two-letter word's key is padded with spaces to four characters, "AT  ", so it matches only
    // the index key of the exact word "at".
    EXPECT_EQ(list.Plain[0].Key, "AT  ");
    EXPECT_EQ(list.Plain[1].Text, " TWO WORDS");  // spaces are kept
    EXPECT_TRUE(list.Required.empty());        // a lone sign is no word
    EXPECT_TRUE(list.Excluded.empty());
}

namespace {

// The window 1 to 100000 covers every item date used here, so only the other criteria select.
TWireQueryObject AllTime() {
    TWireQueryObject q;
    q.First = 1;
    q.Final = 100000;
    return q;
}

// With now at 0 the query keeps its own Clock. Otherwise the captureless lambda returns now
// through the static, which each call overwrites before Execute runs.
std::vector<std::int32_t> RunQuery(Filled& f, const TWireQueryObject& query, double now = 0) {
    TWireFilterQuery fq;
    static double clock;
    clock = now;
    if (now != 0) fq.Clock = [] { return clock; };
    fq.Execute(f.file.get(), query);
    return Ids(fq.Result());
}

}  // namespace

// Categories "AB" keep ids 1, 2 and 4, and adding priorities "13" leaves 1 and 4. The window 02:00
// to 03:30 keeps ids 2 and 3.
TEST(FilterQuery, CategoriesPrioritiesAndWindow) {
    Filled f({{"a", At(1, 0), 'A', '1'}, {"b", At(2, 0), 'B', '2'}, {"c", At(3, 0), 'C', '1'},
              {"d", At(4, 0), 'A', '3'}});
    auto q = AllTime();
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{1, 2, 3, 4}));
    q.Categories = "AB";
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{1, 2, 4}));
    q.Priorities = "13";
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{1, 4}));
    auto w = AllTime();
    w.First = At(2, 0);
    w.Final = At(3, 30);
    EXPECT_EQ(RunQuery(f, w), (std::vector<std::int32_t>{2, 3}));
    // A start with milliseconds: the search lands on the 02:00:00 record, which
    // is before the start and is skipped, not taken as the window's end.
    w.First = At(2, 0, 0, 500);
    EXPECT_EQ(RunQuery(f, w), (std::vector<std::int32_t>{3}));
    w.First = At(5, 0);
    w.Final = At(6, 0);
    EXPECT_TRUE(RunQuery(f, w).empty());
    TWireQueryObject zero;  // the dataset's unset filter: 0 to 0
    zero.First = 0;
    zero.Final = 0;
    // A 0-to-0 window selects nothing.
    EXPECT_TRUE(RunQuery(f, zero).empty());

    // A null stream or 1000 bytes of junk leaves an empty result rather than throwing.
    TWireFilterQuery none;
    none.Execute(nullptr, q);
    EXPECT_EQ(none.Result().Count(), 0);
    pw::MemoryStream junk(std::string(1000, 'x'));
    none.Execute(&junk, q);
    EXPECT_EQ(none.Result().Count(), 0);
}

// With now at 20:30 and a span of 6 hours the window starts at 14:30, so the first item kept is
// 15:00, id 16. Every later item of the day, through id 24, is kept as well.
TEST(FilterQuery, RelativeAndAbsoluteModes) {
    Filled f(Hourly(24));  // 00:00 ... 23:00 of one day
    const double now = At(20, 30);
    TWireQueryObject rel;
    rel.Relative = true;
    rel.SpanDays = 0 + 6.0 / 24;  // 0 days and 6 hours
    EXPECT_EQ(RunQuery(f, rel, now), (std::vector<std::int32_t>{16, 17, 18, 19, 20, 21, 22, 23, 24}));
    // The relative window ends at the start of tomorrow, so later items of
    // today are in it (here: 21:00 to 23:00, appended "after" now).

    TWireQueryObject abs;
    // Times of day are placed on today: 05:00 to 07:00 keeps ids 6 to 8. A span of 1 moves the
    // window to the day before kDay, where there are no items.
    abs.Absolute = true;
    abs.SpanDays = 0;
    abs.First = pw::EncodeTime(5, 0, 0);  // times of day move to today
    abs.Final = pw::EncodeTime(7, 0, 0);
    EXPECT_EQ(RunQuery(f, abs, now), (std::vector<std::int32_t>{6, 7, 8}));
    abs.SpanDays = 1;  // ... or to yesterday: nothing then
    EXPECT_TRUE(RunQuery(f, abs, now).empty());
    abs.SpanDays = 0;
    // Full date-times are used as given: 22:00 to 23:00 keeps ids 23 and 24.
    abs.First = At(22, 0);  // a full date-time stays where it is
    abs.Final = At(23, 0);
    EXPECT_EQ(RunQuery(f, abs, now), (std::vector<std::int32_t>{23, 24}));
}

// The absolute window: a first end that is a time of day moves both ends by
// the same whole days (to the day of now - span); full date-times stay.
TEST(FilterQuery, AbsoluteWindowMovesBothEndsTogether) {
    const double now = At(20, 30);
    const double t = pw::EncodeTime(22, 0, 0);  // 22:00 as a time of day
    struct Case {
        const char* what;
        double first, final, span;
        double start, end;  // expected
    };
    const Case cases[] = {
        {"times of day, today", pw::EncodeTime(5, 0, 0), pw::EncodeTime(7, 0, 0), 0, At(5, 0), At(7, 0)},
        {"times of day, a day back", pw::EncodeTime(5, 0, 0), pw::EncodeTime(7, 0, 0), 1,
         At(5, 0) - 1, At(7, 0) - 1},
        {"across midnight", t, 1 + pw::EncodeTime(2, 0, 0), 0, At(22, 0), At(2, 0) + 1},
        {"across midnight, a day back", t, 1 + pw::EncodeTime(2, 0, 0), 1, At(22, 0) - 1, At(2, 0)},
        {"first end at midnight", 0, 0.5, 0, kDay, At(12, 0)},
        {"full date-times", At(1, 0), At(3, 0), 5, At(1, 0), At(3, 0)},
        {"full first end, time-of-day final end", At(1, 0), 0.5, 0, At(1, 0), 0.5},
    };
    for (const Case& c : cases) {
        TWireQueryObject q;
        q.Absolute = true;
        q.First = c.first;
        q.Final = c.final;
        q.SpanDays = c.span;
        double start = 0, end = 0;
        // TimeWindow is static and computes the window from the query and now alone, without a
        // file. In the across-midnight case the final end 1 + 02:00 lands on 02:00 the next day. A
        // full first end leaves a time-of-day final end unchanged (0.5).
        TWireFilterQuery::TimeWindow(q, now, start, end);
        EXPECT_DOUBLE_EQ(start, c.start) << c.what;
        EXPECT_DOUBLE_EQ(end, c.end) << c.what;
    }
}

// Ids 1 to 4 are stamped at 20:00 to 23:00 on kDay and ids 5 to 8 at 00:00 to 03:00 the next day.
// The window from 22:00 to 01:00 the next day keeps 22:00 and 23:00 (ids 3, 4) and 00:00 and 01:00
// (ids 5, 6).
TEST(FilterQuery, AbsoluteWindowAcrossMidnightSelects) {
    std::vector<Spec> items;
    for (int h = 20; h < 24; ++h) items.push_back({"late " + std::to_string(h), At(h, 0)});
    for (int h = 0; h < 4; ++h) items.push_back({"early " + std::to_string(h), At(h, 0) + 1});
    Filled f(items);
    TWireQueryObject q;
    q.Absolute = true;
    q.SpanDays = 0;
    q.First = pw::EncodeTime(22, 0, 0);  // 22:00 ...
    q.Final = 1 + pw::EncodeTime(1, 0, 0);  // ... to 01:00 the next day
    EXPECT_EQ(RunQuery(f, q, At(23, 0)), (std::vector<std::int32_t>{3, 4, 5, 6}));
}

TEST(FilterQuery, KeywordAndBodyWords) {
    Filled f({{"Fire at the depot", At(1, 0), 'A', '1', "Depot fire"},
              {"FLOOD warning for the valley", At(2, 0), 'A', '1', "Flood"},
              {"smoke over the city; firemen called", At(3, 0), 'A', '1', ""},
              {"A1/M25 closed at junction 4", At(4, 0), 'A', '1', "Roads"},
              {"", At(5, 0), 'A', '1', "Empty body"}});
    auto q = AllTime();
    q.SearchBody = true;
    q.BodyWords.Parse("fire;flood");
    // Plain words need any match: id 3 matches because "firemen" also has the key FIRE. Adding
    // -depot drops id 1.
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{1, 2, 3}));
    q.BodyWords.Parse("fire;flood;-depot");
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{2, 3}));
    // Both required words must match. Id 2 has "the" but no FIRE key, so only ids 1 and 3 are
    // kept.
    q.BodyWords.Parse("+the;+fire");
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{1, 3}));  // "firemen" has key FIRE too
    // A short required word passes the index only for a word that is exactly it.
    q.BodyWords.Parse("+at");
    // "at" appears as a whole word in ids 1 and 4 only.
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{1, 4}));
    q.BodyWords.Parse("+a1");  // digits never appear in keys
    EXPECT_TRUE(RunQuery(f, q).empty());
    // Ids 1 and 3 carry the key FIRE, and id 5 has an empty body, which leaves 2 and 4.
    q.BodyWords.Parse("-fire");  // only excluded words: no index step, body must not be empty
    EXPECT_EQ(RunQuery(f, q), (std::vector<std::int32_t>{2, 4}));

    auto k = AllTime();
    k.SearchKeyWords = true;
    k.KeyWords.Parse("fire");
    // Keyword search uses its own list, so only "Depot fire" matches; id 3's "firemen" is in the
    // body only.
    EXPECT_EQ(RunQuery(f, k), (std::vector<std::int32_t>{1}));
    k.KeyWords.Parse("");  // searching on without words: empty keywords drop out
    // Id 3 has empty keywords, so it drops out.
    EXPECT_EQ(RunQuery(f, k), (std::vector<std::int32_t>{1, 2, 4, 5}));
    k.KeyWords.Parse("-roads");
    k.SearchBody = true;
    // Id 4 is the only body containing "closed", but its keywords "Roads" are excluded, so nothing
    // is kept.
    k.BodyWords.Parse("+closed");
    EXPECT_TRUE(RunQuery(f, k).empty());
}

// Without a filter every item counts, and SelectNth(3) is position 3, id 4. With the set {2, 5, 9,
// 40}, id 40 lies beyond the queue, so the count is 3. The second filtered item, id 5, is at
// position 4, and PositionOfId gives the rank within the filtered items.
TEST(StreamFilter, ResultSetsFollowTheQueue) {
    Filled f(Hourly(10));
    auto& r = f.reader;
    EXPECT_EQ(r.Count(), 10);
    EXPECT_EQ(r.SelectNth(3), 3);
    EXPECT_EQ(r.Id(), 4);
    TWireSearchIds wanted(0, 50);
    for (int id : {2, 5, 9, 40}) wanted.Set(id, true);
    r.SetFilter(&wanted);
    EXPECT_EQ(r.Count(), 3);  // 40 is outside the queue's ids
    EXPECT_EQ(r.SelectNth(1), 4);
    EXPECT_EQ(r.Id(), 5);
    EXPECT_EQ(r.SelectNth(3), -1);
    EXPECT_EQ(r.PositionOfId(9), 2);
    EXPECT_EQ(r.PositionOfId(3), -1);

    // Another writer drops the two oldest items and appends one.
    {
        pw::FileStream w(f.q.path, pw::FileOpenMode::ReadWrite);
        TWireStreamUpdater u;
        ASSERT_EQ(u.Open(&w), 0);
        u.SetFlushBetweenSteps(false);
        ASSERT_EQ(u.RemoveOldest(), 0);
        ASSERT_EQ(u.RemoveOldest(), 0);
        ASSERT_EQ(u.Store().WriteHeader(), 0);
        auto item = Item("new", "K", At(11, 0));
        ASSERT_EQ(u.Append(&item), 0);
    }
    // Ids 3 to 11 remain, so only 5 and 9 pass the filter. Id 5 is now at position 2, and the new
    // id 11 is not added because it is not in the set.
    EXPECT_EQ(r.Refresh(), 0);
    EXPECT_EQ(r.Count(), 2);  // id 2 left the queue, the new id 11 is not added
    EXPECT_EQ(r.SelectNth(0), 2);
    EXPECT_EQ(r.Id(), 5);
    EXPECT_EQ(r.PositionOfId(9), 1);
    // Without the filter all 9 items count, and id 11 is last, at position 8. Both
    // SetFilter(nullptr) and Close remove the filter, and a closed reader counts 0.
    r.ClearFilter();
    EXPECT_EQ(r.Count(), 9);
    EXPECT_EQ(r.PositionOfId(11), 8);
    r.SetFilter(nullptr);
    EXPECT_FALSE(r.HasFilter());
    r.SetFilter(&wanted);
    r.Close();
    EXPECT_FALSE(r.HasFilter());
    EXPECT_EQ(r.Count(), 0);
}
