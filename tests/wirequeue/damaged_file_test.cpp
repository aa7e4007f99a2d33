// Damaged queue files: random bytes changed in the header, the slot tables and
// the rings of a valid file. Whatever the damage, opening either refuses the
// file or every operation stays inside it, allocates only what the file can
// hold and ends (the sanitizer build checks the memory side).

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/files.h"
#include "queue_fixture.h"
#include "support/damage.h"
#include "wirequeue/wire_queue_reader.h"

using namespace wqtest;

namespace {

// Runs a body-word search over the file and selects every item it found.
void SelectThroughABodySearch(pw::MemoryStream& m, TWireStreamFilter& r) {
    TWireQueryObject query;
    query.First = 1;
    query.Final = 1e6;
    query.SearchBody = true;
    query.BodyWords.Parse("+fire;depot");
    TWireFilterQuery run;
    run.Execute(&m, query);
    r.SetFilter(&run.Result());
    for (int n = 0; n < r.Count(); ++n) r.SelectNth(n);
}

}  // namespace

TEST(DamagedFile, RandomDamageIsRefusedOrReadSafely) {
    QueueFile q(100, 600);
    for (int i = 1; i <= 130; ++i) {  // wrapped: ids 31 to 130
        auto item = Item("story " + std::to_string(i) + " fire at the depot", "Title " + std::to_string(i),
                         45000 + i / 24.0);
        ASSERT_EQ(AppendDirect(q.path, item), 0);
    }
    const std::string good = q.Bytes();
    const Layout& l = q.layout;
    std::mt19937 rng(20260310);
    // Damage lands in the header or the slot tables most of the time: they hold
    // the numbers the code trusts.
    std::uniform_int_distribution<std::int64_t> inHeader(0, 139), inTables(140, l.indexRing() - 1),
        anywhere(0, l.size() - 1);
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        std::string bad = good;
        const int changes = 1 + round % 4;
        for (int c = 0; c < changes; ++c) {
            const int where = static_cast<int>(rng() % 3);
            const std::int64_t at = where == 0 ? inHeader(rng) : where == 1 ? inTables(rng) : anywhere(rng);
            if (rng() % 2) {
                bad[at] = static_cast<char>(rng());
            } else {  // a whole 32-bit field at a 4-byte boundary, often an extreme value
                const std::int32_t values[] = {0, -1, 1, 0x7fffffff, static_cast<std::int32_t>(0x80000000),
                                               static_cast<std::int32_t>(rng())};
                const std::int64_t field = std::min<std::int64_t>(at & ~3LL, l.size() - 4);
                PutI32At(bad, field, values[rng() % 6]);
            }
        }
        pw::MemoryStream m(bad);
        TWireStreamFilter r;
        if (r.Open(&m) != 0) continue;
        ++opened;
        for (int n = 0; n < r.ItemCount(); ++n) {
            ASSERT_EQ(r.Select(n), 0);
            r.Id();
            r.KeyWords();
            r.Source();
            EXPECT_LE(r.Body().size(), size_t(l.b) * 512);
            EXPECT_LE(r.WordIndex().size(), size_t(l.b) * 256);
        }
        r.FindById(r.OldestId() + 5);
        r.FindFirstFrom(45003);
        SelectThroughABodySearch(m, r);

        TWireStreamUpdater u;
        ASSERT_EQ(u.Open(&m), 0);
        u.SetFlushBetweenSteps(false);
        auto item = Item(std::string(1500, 'n'));
        const int rc = u.Append(&item);
        if (rc == 0) {  // what was appended reads back
            TWireStreamReader check;
            ASSERT_EQ(check.Open(&m), 0);
            ASSERT_EQ(check.FindById(item.Id), check.ItemCount() - 1);
            EXPECT_EQ(check.Body(), item.GetBody());
        }
        EXPECT_EQ(m.Size(), l.size());  // the file never grows
    }
    EXPECT_GT(opened, 100);  // many damaged files still open: the reads above were exercised
}

// ---- The promise after every operation ------------------------------------------------
//
// Whatever the bytes, opening refuses (-9), or every append either succeeds -
// the file still opens and the item reads back field for field under its id -
// or refuses and leaves the file byte for byte as it was. Reading never writes.

namespace {

std::vector<pwtest::DamageField> QueueFields() {
    using F = pwtest::DamageField;
    using namespace wirequeue::hdr;
    std::vector<F> fields;
    for (int at : {OldestId, LastId, HeadSlot, TailSlot, SlotCount, ItemCount, IndexBlockCount, IndexHead,
                   IndexTail, BodyBlockCount, BodyHead, BodyTail})
        fields.push_back({size_t(at), F::I32});
    for (int at : {IdTableOffset, InfoTableOffset, TextTableOffset, ExtentTableOffset, IndexRingOffset,
                   BodyRingOffset})
        fields.push_back({size_t(at), F::Offset});
    for (int at : {LastAppendTime, LastRemovalTime, OldestDateTime, NewestDateTime})
        fields.push_back({size_t(at), F::F64});
    return fields;
}

// The records of the slots an append reads and drops: the oldest few (tail)
// and the newest (just before the head).
std::vector<pwtest::DamageField> SlotFields(const Layout& l, std::int32_t firstSlot, std::int32_t slots) {
    using F = pwtest::DamageField;
    std::vector<F> extent, id{{0, F::I32}}, info{{0, F::U16}, {4, F::F64}}, text{{0, F::U16}};
    for (size_t at = 0; at < 24; at += 4) extent.push_back({at, F::I32});
    std::vector<F> fields;
    auto add = [&](std::int64_t base, size_t size, const std::vector<F>& per) {
        auto more = pwtest::RecordFields(size_t(base) + size * size_t(firstSlot), size_t(slots), size, per);
        fields.insert(fields.end(), more.begin(), more.end());
    };
    add(l.ids(), 4, id);
    add(l.info(), 12, info);
    add(l.text(), 128, text);
    add(l.extent(), 24, extent);
    return fields;
}

// Appends item to the queue in m and checks the promise; "" when it holds.
std::string AppendKeepsPromise(pw::MemoryStream& m, TWireTransferObject item) {
    const std::string before = m.Bytes();
    TWireStreamUpdater u;
    if (u.Open(&m) != 0) return "the updater refused a queue the reader opened";
    u.SetFlushBetweenSteps(false);
    const int rc = u.Append(&item);
    if (rc != 0) return m.Bytes() == before ? "" : "append refused with " + std::to_string(rc) + " but changed the file";
    if (m.Bytes().size() != before.size()) return "the file changed its size";
    TWireStreamReader r;
    if (int open = r.Open(&m); open != 0) return "the file no longer opens (" + std::to_string(open) + ")";
    if (r.FindById(item.Id) != r.ItemCount() - 1) return "the new id is not the newest item";
    if (r.Body() != item.GetBody()) return "the body reads back otherwise";
    if (r.WordIndex() != BuildWordIndex(item.GetBody())) return "the word index reads back otherwise";
    if (r.KeyWords() != item.KeyWords() || r.Source() != item.Source() || r.Version() != item.Version())
        return "a text field reads back otherwise";
    if (r.Category() != item.Category || r.Priority() != item.Priority || r.DateTime() != item.DateTime)
        return "the info record reads back otherwise";
    return "";
}

// Opens and reads everything a window would, then appends a small and a large
// item. "" when every promise holds; refused counts the files opening refused.
std::string CheckQueuePromise(const std::string& bytes, int& refused) {
    pw::MemoryStream m(bytes);
    {
        TWireStreamFilter r;
        const int open = r.Open(&m);
        if (open != 0) {
            ++refused;
            return open == -9 ? "" : "opening refused with " + std::to_string(open) + " instead of -9";
        }
        for (int n = 0; n < r.ItemCount(); ++n) {
            r.Select(n);
            r.Id();
            r.KeyWords();
            r.Body();
            r.WordIndex();
        }
        r.FindById(r.LastId());
        SelectThroughABodySearch(m, r);
        if (m.Bytes() != bytes) return "reading changed the file";
    }
    if (auto why = AppendKeepsPromise(m, Item("cycle log: fire at the depot", "Cycle", 46000.25)); !why.empty())
        return "small append: " + why;
    if (auto why = AppendKeepsPromise(m, Item(std::string(3000, 'w') + " flood", "Big", 46000.5, 'B', '2'));
        !why.empty())
        return "large append: " + why;
    return "";
}

}  // namespace

TEST(DamagedFile, EveryAppendKeepsItsPromise) {
    QueueFile q(100, 600);
    for (int i = 1; i <= 130; ++i) {  // wrapped and full: every append drops
        auto item = Item("story " + std::to_string(i) + " fire at the depot", "Title " + std::to_string(i),
                         45000 + i / 24.0);
        ASSERT_EQ(AppendDirect(q.path, item), 0);
    }
    const std::string good = q.Bytes();
    int refused = 0;
    ASSERT_EQ(CheckQueuePromise(good, refused), "");
    ASSERT_EQ(refused, 0);

    std::vector<pwtest::DamageField> fields = QueueFields();
    const auto slots = SlotFields(q.layout, 28, 8);  // the newest two and the oldest six (tail 30)
    fields.insert(fields.end(), slots.begin(), slots.end());
    const pwtest::Damager damage(fields);
    constexpr int kCases = 1200;
    for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
        std::string bad = good;
        const std::string what = damage.Apply(bad, seed);
        const std::string why = CheckQueuePromise(bad, refused);
        ASSERT_EQ(why, "") << what;
    }
    // Both sides of the promise were exercised.
    EXPECT_GT(refused, kCases / 10);
    EXPECT_LT(refused, kCases * 9 / 10);
}

// Minimised files where a table lay inside another (the id table inside the
// text-field table; the extent table inside the body ring): opening them gave
// an append that reported success for an item that did not read back.
TEST(DamagedFile, OverlappingTablesAreRefused) {
    for (const char* name : {"damaged/logfile-1", "damaged/logfile-2"}) {
        const std::string bytes = pw::ReadFileBytes(pwtest::TestDataPath(name));
        ASSERT_EQ(bytes.size(), 93740u) << name;
        pw::MemoryStream m(bytes);
        TWireStreamReader r;
        EXPECT_EQ(r.Open(&m), -9) << name;
        int refused = 0;
        EXPECT_EQ(CheckQueuePromise(bytes, refused), "") << name;
    }
    // The same overlap made on a good file, one table at a time.
    QueueFile q(100, 0);
    const std::string good = q.Bytes();
    using namespace wirequeue::hdr;
    const int offsets[] = {IdTableOffset, InfoTableOffset, TextTableOffset, ExtentTableOffset, IndexRingOffset,
                           BodyRingOffset};
    for (int a : offsets)
        for (int b : offsets) {
            if (a == b) continue;
            std::string bad = good;
            PutI32At(bad, size_t(a), I32At(bad, size_t(b)) + 4);  // a starts inside b
            pw::MemoryStream m(bad);
            TWireStoreStream s;
            EXPECT_EQ(s.Open(&m), -9) << a << " inside " << b;
        }
}

// An append that must be refused for the last id is refused before it writes.
TEST(DamagedFile, LastIdAtTheLimitChangesNothing) {
    QueueFile q(100, 0);
    for (int i = 0; i < 100; ++i) {  // the body ring is full: the next append drops first
        auto item = Item("x");
        ASSERT_EQ(AppendDirect(q.path, item), 0);
    }
    std::string bytes = q.Bytes();
    const std::int32_t count = I32At(bytes, wirequeue::hdr::ItemCount);
    PutI32At(bytes, wirequeue::hdr::OldestId, 0x7fffffff - count + 1);
    PutI32At(bytes, wirequeue::hdr::LastId, 0x7fffffff);
    pw::MemoryStream m(bytes);
    TWireStreamUpdater u;
    ASSERT_EQ(u.Open(&m), 0);
    auto item = Item("one more");
    EXPECT_EQ(u.Append(&item), wirequeue::kNoFreeSlot);
    EXPECT_TRUE(m.Bytes() == bytes);  // nothing dropped, nothing written
}
