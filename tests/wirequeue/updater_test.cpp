/*
 * Checks how TWireStreamUpdater appends items and drops the oldest, and how WireQueueTitle and
 * AppendToWireQueue behave. Items are appended through AppendDirect or through an updater opened
 * on a stream. The tests then check header fields at fixed offsets, the four slot tables and the
 * rings, or read everything back with ReadAll through a separate TWireStreamReader. Ring space is
 * counted in 512-byte body blocks and 256-byte index blocks, and the empty block that follows each
 * run decides what fits. The fault test replays one append against saved bytes, failing each write
 * or flush in turn, and requires the file to open and read back what it lists.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/files.h"
#include "queue_fixture.h"
#include "wirequeue/wire_queue_reader.h"

using namespace wqtest;
using namespace wirequeue;

namespace {

// Holds one item as read back, for comparison field by field with what was appended.
struct Stored {
    std::int32_t id;
    std::string keywords, body;
    double when;
};

// Every item the file lists, read through a fresh reader.
std::vector<Stored> ReadAll(const std::string& path) {
    // A fresh read-only reader on each call means the result reflects only what is on disk.
    pw::FileStream f(path, pw::FileOpenMode::Read);
    TWireStreamReader r;
    EXPECT_EQ(r.Open(&f), 0);
    std::vector<Stored> all;
    for (int n = 0; n < r.ItemCount(); ++n) {
        // Positions run from the oldest item to the newest, as the tests read front() as the
        // oldest id.
        EXPECT_EQ(r.Select(n), 0);
        all.push_back({r.Id(), r.KeyWords(), r.Body(), r.DateTime()});
    }
    return all;
}

std::string BodyFor(int id, size_t size) {
    // The body starts with the id, so bodies of different items never match. Words are then
    // repeated and the text cut to exactly size bytes, so BodyFor(3, 3000) is 3000 bytes long.
    std::string body = "item " + std::to_string(id) + " ";
    while (body.size() < size) body += "fire flood smoke " + std::to_string(id) + " ";
    body.resize(size);
    return body;
}

}  // namespace

TEST(Updater, FirstAppendWritesEveryFieldAtItsOffset) {
    QueueFile q;
    // The arguments are body, keywords, date-time, category and priority, as the info and text
    // checks below show.
    auto item = Item("Fire at the depot", "Depot fire", 45123.25, 'A', '1');
    item.SetSource("DER_IZU");
    item.SetVersion("");
    ASSERT_EQ(AppendDirect(q.path, item), 0);
    // In a new queue, ids start at 1.
    EXPECT_EQ(item.Id, 1);
    const std::string b = q.Bytes();
    const Layout& l = q.layout;
    EXPECT_EQ(I32At(b, 4), 1);                    // oldest id
    EXPECT_EQ(I32At(b, 8), 1);                    // last id
    EXPECT_GT(F64At(b, 12), 40000.0);             // last append time
    EXPECT_EQ(F64At(b, 48), 45123.25);            // oldest date-time
    EXPECT_EQ(F64At(b, 56), 45123.25);            // newest date-time
    EXPECT_EQ(I32At(b, 64), 1);                   // head slot
    EXPECT_EQ(I32At(b, 68), 0);                   // tail slot
    EXPECT_EQ(I32At(b, 76), 1);                   // item count
    EXPECT_EQ(I32At(b, 104), 2);                  // index head: past the run's block and the empty one
    EXPECT_EQ(I32At(b, 108), 0);
    EXPECT_EQ(I32At(b, 120), 2);                  // body head
    EXPECT_EQ(I32At(b, 124), 0);
    // Slot 0 in the four tables.
    EXPECT_EQ(I32At(b, l.ids()), 1);
    // The info record holds category and priority as 16-bit values, then the date-time at offset
    // 4.
    EXPECT_EQ(U16At(b, l.info()), 'A');
    EXPECT_EQ(U16At(b, l.info() + 2), '1');
    EXPECT_EQ(F64At(b, l.info() + 4), 45123.25);
    // The text record holds the keywords as a length byte plus text at offset 0, the source at 64
    // and the version at 96, which is empty here.
    EXPECT_EQ(b[l.text()], 10);
    EXPECT_EQ(b.substr(l.text() + 1, 10), "Depot fire");
    EXPECT_EQ(b[l.text() + 64], 7);
    EXPECT_EQ(b.substr(l.text() + 65, 7), "DER_IZU");
    EXPECT_EQ(b[l.text() + 96], 0);
    // An extent record is six 32-bit values: body start block, end block and length in bytes, then
    // the same three for the index ring.
    const std::int64_t e = l.extent();
    EXPECT_EQ(I32At(b, e + 0), 0);    // body start
    EXPECT_EQ(I32At(b, e + 4), 1);    // body end: just past the run
    EXPECT_EQ(I32At(b, e + 8), 17);   // body length
    EXPECT_EQ(I32At(b, e + 12), 0);   // index start
    EXPECT_EQ(I32At(b, e + 16), 1);
    EXPECT_EQ(I32At(b, e + 20), 16);  // "AT  DEPOFIRETHE "
    EXPECT_EQ(b.substr(l.bodyRing(), 17), "Fire at the depot");
    // Index keys are the words upper-cased, cut or padded to four characters and sorted: AT, DEPO,
    // FIRE, THE.
    EXPECT_EQ(b.substr(l.indexRing(), 16), "AT  DEPOFIRETHE ");
}

TEST(Updater, FullQueueDropsTheOldestAndReusesSlotZero) {
    QueueFile q(320, 512);  // two blocks per slot: room for 320 small items
    pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
    TWireStreamUpdater u;
    ASSERT_EQ(u.Open(&f), 0);
    u.SetFlushBetweenSteps(false);
    for (int i = 1; i <= 321; ++i) {
        auto item = Item("x" + std::to_string(i));
        ASSERT_EQ(u.Append(&item), 0) << i;
        ASSERT_EQ(item.Id, i);
    }
    const std::string b = q.Bytes();
    // The 321st append dropped id 1 and reused its slot 0. With all 320 slots in use, head slot
    // and tail slot are both 1.
    EXPECT_EQ(I32At(b, 4), 2);     // oldest id
    EXPECT_EQ(I32At(b, 8), 321);
    EXPECT_EQ(I32At(b, 76), 320);
    EXPECT_EQ(I32At(b, 68), 1);    // tail slot
    EXPECT_EQ(I32At(b, 64), 1);    // head slot
    EXPECT_EQ(I32At(b, q.layout.ids()), 321);
    EXPECT_GT(F64At(b, 20), 40000.0);  // last removal time
    const auto all = ReadAll(q.path);
    ASSERT_EQ(all.size(), 320u);
    EXPECT_EQ(all.front().id, 2);
    EXPECT_EQ(all.front().body, "x2");
    EXPECT_EQ(all.back().body, "x321");
}

TEST(Updater, TheEmptyBlockAfterEveryRunDecidesWhatFits) {
    QueueFile q(100, 0);  // 100 body blocks
    pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
    TWireStreamUpdater u;
    ASSERT_EQ(u.Open(&f), 0);
    u.SetFlushBetweenSteps(false);
    for (int i = 0; i < 97; ++i) {  // empty bodies take one block each
        auto item = Item("");
        ASSERT_EQ(u.Append(&item), 0);
    }
    // 97 used blocks leave 3, but one must stay empty after the next run, so at most 2 blocks
    // (1024 bytes) fit without dropping.
    EXPECT_EQ(u.FreeBodyBytes(), 3 * 512);
    EXPECT_EQ(u.FreeIndexBytes(), 3 * 256);
    auto fits = Item(std::string(1024, 'a'));
    EXPECT_EQ(u.CanAppend(&fits), 0);
    auto tooLong = Item(std::string(1025, 'a'));
    // 1025 bytes need 3 blocks plus the empty one. CanAppend only reports this, while Append drops
    // the oldest item to make room.
    EXPECT_EQ(u.CanAppend(&tooLong), kBodyTooLong);
    ASSERT_EQ(u.Append(&tooLong), 0);
    EXPECT_EQ(u.Store().Header().OldestId(), 2);  // one item dropped
    EXPECT_EQ(u.Store().ItemCount(), 97);
    // Dropping one item freed its block, giving 4 free, and the 3-block run plus its empty block
    // take all of them.
    EXPECT_EQ(u.FreeBodyBytes(), 0);  // head has reached the tail
    EXPECT_EQ(u.Store().Header().BodyHead(), u.Store().Header().BodyTail());

    EXPECT_EQ(u.CanAppend(nullptr), kNoItem);
    TWireStreamUpdater closed;
    // An unopened updater returns kNoStream from each call and reports 0 free bytes.
    EXPECT_EQ(closed.CanAppend(&fits), kNoStream);
    EXPECT_EQ(closed.RemoveOldest(), kNoStream);
    EXPECT_EQ(closed.Append(&fits), kNoStream);
    EXPECT_EQ(closed.FreeBodyBytes(), 0);
    EXPECT_EQ(u.Append(nullptr), kNoItem);
}

TEST(Updater, DroppingTheOnlyItemResetsPositionsButNotIds) {
    QueueFile q;
    pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
    TWireStreamUpdater u;
    ASSERT_EQ(u.Open(&f), 0);
    u.SetFlushBetweenSteps(false);
    auto a = Item(std::string(700, 'a'));
    auto b = Item("b");
    ASSERT_EQ(u.Append(&a), 0);
    ASSERT_EQ(u.Append(&b), 0);
    EXPECT_EQ(u.RemoveOldest(), 0);
    EXPECT_EQ(u.Store().Header().OldestId(), 2);
    // 700 bytes take blocks 0 and 1 and leave block 2 empty, so b starts at block 3 and becomes
    // the tail.
    EXPECT_EQ(u.Store().Header().BodyTail(), 3);  // a took blocks 0-1, block 2 empty
    EXPECT_EQ(u.RemoveOldest(), 0);
    const auto& h = u.Store().Header();
    // Dropping the last item zeroes every position and the oldest id. LastId stays 2, so ids are
    // not reused.
    for (int field : {hdr::HeadSlot, hdr::TailSlot, hdr::ItemCount, hdr::IndexHead, hdr::IndexTail, hdr::BodyHead,
                      hdr::BodyTail, hdr::OldestId})
        EXPECT_EQ(h.I32(field), 0) << field;
    EXPECT_EQ(h.F64(hdr::OldestDateTime), 0);
    EXPECT_EQ(h.LastId(), 2);
    EXPECT_EQ(u.RemoveOldest(), kNothingToDrop);
    ASSERT_EQ(u.Store().WriteHeader(), 0);
    auto c = Item("");
    ASSERT_EQ(u.Append(&c), 0);
    // The next id continues from the kept LastId of 2.
    EXPECT_EQ(c.Id, 3);
    EXPECT_EQ(h.OldestId(), 3);
    EXPECT_EQ(h.BodyHead(), 1);  // an empty body still takes a block
    EXPECT_EQ(h.IndexHead(), 1);
}

TEST(Updater, AnItemThatCanNeverFitIsRefusedWithoutDropping) {
    QueueFile q(100, 0);
    auto small = Item("keep");
    ASSERT_EQ(AppendDirect(q.path, small), 0);
    auto huge = Item(std::string(99 * 512 + 1, 'h'));
    // 99*512+1 bytes need 100 blocks plus the empty one, more than the ring holds even when empty,
    // so the item is refused before anything is dropped.
    EXPECT_EQ(AppendDirect(q.path, huge), kBodyTooLong);
    auto largest = Item(std::string(99 * 512, 'h'));
    std::string words;  // 100 blocks of index: 25,600 bytes = 6,400 distinct keys
    for (int i = 0; i < 6400; ++i) {
        std::string w = "aaaa";
        int v = i;
        // This writes i in base 26 as four letters (aaaa, aaab and so on), so all 6400 keys
        // differ.
        for (int k = 3; k >= 0; --k, v /= 26) w[k] = static_cast<char>('a' + v % 26);
        words += w + " ";
    }
    auto manyWords = Item(words);
    // The body is 6400*5 = 32000 bytes and fits its ring, so only the index is too long.
    ASSERT_LE(manyWords.GetBody().size(), 99u * 512);
    EXPECT_EQ(AppendDirect(q.path, manyWords), kIndexTooLong);
    const auto all = ReadAll(q.path);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].body, "keep");
    EXPECT_EQ(AppendDirect(q.path, largest), 0);  // the largest that fits drops the rest
    EXPECT_EQ(ReadAll(q.path).size(), 1u);
}

TEST(Updater, RemoveOldestFailsOnADamagedExtent) {
    QueueFile q;
    auto a = Item("a");
    ASSERT_EQ(AppendDirect(q.path, a), 0);
    std::string bytes = q.Bytes();
    PutI32At(bytes, q.layout.extent() + 4, 5000);  // body end block outside the ring
    pw::MemoryStream m(bytes);
    TWireStreamUpdater u;
    ASSERT_EQ(u.Open(&m), 0);
    // A body end block outside the ring makes the drop fail with kReadFailed, and the item stays.
    EXPECT_EQ(u.RemoveOldest(), kReadFailed);
    EXPECT_EQ(u.Store().ItemCount(), 1);
}

TEST(WireQueueTitle, WhiteSpaceAndLength) {
    struct Case {
        std::string text, title;
    } cases[] = {
        {"  \tLog  Monday\r\n08-15 ", "Log Monday 08-15 "},
        {"a\x01\x02" "b\x7F", "ab\x7F"},
        {"a \x01 b", "a b"},
        {"\xE9t\xE9", "\xE9t\xE9"},
        {"", ""},
        {std::string(100, 'x'), std::string(65, 'x')},
        {std::string(64, 'x') + "   yyy", std::string(64, 'x') + " "},
        {std::string(63, 'x') + "   yyy", std::string(63, 'x') + " y"},
    };
    // Leading white space is dropped. A run of white space or control characters becomes one
    // space, and a control character between other characters vanishes. Byte 0x7F and bytes above
    // 127 stay. The result is cut to 65 characters, so a run of spaces at position 64 ends the
    // title with a single space.
    for (const auto& c : cases) EXPECT_EQ(WireQueueTitle(c.text), c.title) << c.text;
}

TEST(AppendToWireQueue, AppendsByNameAndNeverCreates) {
    QueueFile q;
    TWireTransferObject item;
    item.SetBody("cycle log");
    // With true, a missing category and priority become '?', and the date-time is set to now.
    EXPECT_TRUE(AppendToWireQueue(q.path, &item, true));
    EXPECT_EQ(item.Category, '?');
    EXPECT_EQ(item.Priority, '?');
    EXPECT_NEAR(item.DateTime, pw::Now(), 0.01);
    EXPECT_EQ(item.Id, 1);
    auto kept = Item("x", "k", 40000.0);
    // With false, the item keeps its own date-time.
    EXPECT_TRUE(AppendToWireQueue(q.path, &kept, false));
    EXPECT_EQ(kept.DateTime, 40000.0);

    // A missing file is neither appended to nor created.
    EXPECT_FALSE(AppendToWireQueue(q.dir.file("none.logfile"), &item, true));
    EXPECT_FALSE(pw::FileExists(q.dir.file("none.logfile")));
    EXPECT_FALSE(AppendToWireQueue("", &item, true));
    EXPECT_FALSE(AppendToWireQueue(q.path, nullptr, true));
    q.dir.write("junk.logfile", std::string(5000, 'j'));
    // A file that is not a queue is refused and left byte for byte as it was.
    EXPECT_FALSE(AppendToWireQueue(q.dir.file("junk.logfile"), &item, true));
    EXPECT_EQ(q.dir.read("junk.logfile"), std::string(5000, 'j'));
}

// Crash safety. An append is cut off at each of its writes in turn (the write
// fails entirely, writes half its bytes, or throws), or at each flush. The file
// must then open, and every item it lists must read back exactly as appended.
// Afterwards the next append must work.
class AppendFaults : public ::testing::TestWithParam<FaultyStream::Mode> {};

// The parameter sets how the chosen write fails; flushes are failed with the same mode.
TEST_P(AppendFaults, EveryListedItemSurvivesAnInterruptedAppend) {
    // Two starting points: a queue with room (no drops), and one whose ring is
    // full so the append must drop the oldest item and reuse its blocks.
    for (const bool full : {false, true}) {
        // Each 3000-byte body takes 6 blocks plus its empty block. 57 items use 399 of the 400
        // blocks, so the 4000-byte item, which needs 8 plus 1, must drop the oldest; 10 items
        // leave room.
        QueueFile q(100, 2000);  // 4 blocks per slot: 400 body blocks
        std::map<std::int32_t, Stored> appended;
        const int count = full ? 57 : 10;  // 7 body blocks each: 57 leave one free
        for (int i = 1; i <= count; ++i) {
            auto item = Item(BodyFor(i, 3000), "item " + std::to_string(i), 45000 + i);
            ASSERT_EQ(AppendDirect(q.path, item), 0);
            // Items are keyed by id, so whatever a fault dropped, each item read back can still be
            // looked up.
            appended[item.Id] = {item.Id, item.KeyWords(), item.GetBody(), item.DateTime};
        }
        const std::string before = q.Bytes();
        const auto listedBefore = ReadAll(q.path);
        auto next = Item(BodyFor(99, 4000), "new item", 46000);

        // Count the writes and flushes of an undisturbed append.
        int writes = 0, flushes = 0;
        {
            pw::MemoryStream m(before);
            // A fault index of 0 fails nothing, so this pass only counts the writes and flushes of
            // a complete append.
            FaultyStream counting(m, 0);
            TWireStreamUpdater u;
            ASSERT_EQ(u.Open(&counting), 0);
            auto copy = next;
            ASSERT_EQ(u.Append(&copy), 0);
            writes = counting.Writes();
            flushes = counting.Flushes();
        }
        ASSERT_GE(writes, 7);
        // Dropping the oldest adds a flush, so the full case counts 2.
        EXPECT_EQ(flushes, full ? 2 : 1);

        auto check = [&](const std::string& label, bool failWrite, int at) {
            // Each check restores the saved bytes, so faults never build on earlier ones.
            q.dir.write("queue.logfile", before);
            {
                pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
                // Either the at-th write or the at-th flush fails, never both, since 0 turns off
                // the other.
                FaultyStream faulty(f, failWrite ? at : 0, GetParam(), failWrite ? 0 : at);
                TWireStreamUpdater u;
                ASSERT_EQ(u.Open(&faulty), 0);
                auto copy = next;
                EXPECT_LT(u.Append(&copy), 0) << label;
                // A failed append leaves the item's id at 0.
                EXPECT_EQ(copy.Id, 0) << label;
                EXPECT_TRUE(faulty.Failed()) << label;
            }
            const auto listed = ReadAll(q.path);
            // The listed items are the old ones, possibly without the dropped oldest.
            ASSERT_FALSE(listed.empty()) << label;
            ASSERT_LE(listed.size(), listedBefore.size()) << label;
            // The newest listed id is unchanged, so an interrupted append never lists the new
            // item.
            EXPECT_EQ(listed.back().id, listedBefore.back().id) << label;
            for (const auto& s : listed) {
                const auto& want = appended.at(s.id);
                EXPECT_TRUE(s.body == want.body) << label << " id " << s.id << " body differs";
                EXPECT_EQ(s.keywords, want.keywords) << label << " id " << s.id;
                EXPECT_EQ(s.when, want.when) << label << " id " << s.id;
            }
            // When nothing had to be dropped, no old item may go missing.
            if (!full) {
                EXPECT_EQ(listed.size(), listedBefore.size()) << label;
            }
            auto again = next;
            ASSERT_EQ(AppendDirect(q.path, again), 0) << label;
            const auto after = ReadAll(q.path);
            EXPECT_EQ(after.back().body, next.GetBody()) << label;
            // The retry gets the id after the old newest, so the failed attempt used up no id.
            EXPECT_EQ(after.back().id, listedBefore.back().id + 1) << label;
        };
        // Every write from the first to the last is failed in turn, and then every flush.
        for (int at = 1; at <= writes; ++at)
            check(std::string(full ? "full" : "room") + " write " + std::to_string(at), true, at);
        for (int at = 1; at <= flushes; ++at)
            check(std::string(full ? "full" : "room") + " flush " + std::to_string(at), false, at);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AppendFaults,
                         ::testing::Values(FaultyStream::Nothing, FaultyStream::Half, FaultyStream::Throw));
