// Damaged queue files: random bytes changed in the header, the slot tables and
// the rings of a valid file. Whatever the damage, opening either refuses the
// file or every operation stays inside it, allocates only what the file can
// hold and ends (the sanitizer build checks the memory side).

#include <gtest/gtest.h>

#include <random>

#include "queue_fixture.h"
#include "wirequeue/wire_queue_reader.h"

using namespace wqtest;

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
        TWireQueryObject query;
        query.First = 1;
        query.Final = 1e6;
        query.SearchBody = true;
        query.BodyWords.Parse("+fire;depot");
        TWireFilterQuery run;
        run.Execute(&m, query);
        r.SetFilter(&run.Result());
        for (int n = 0; n < r.Count(); ++n) r.SelectNth(n);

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
