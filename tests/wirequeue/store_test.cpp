/*
 * Checks how a wire queue file is laid out, created and opened. CreateWireQueue and
 * CreateWireQueueFile build the file and report progress. TWireStreamCache reads fixed-size
 * records through a sliding window and writes single records or runs of blocks that wrap round a
 * ring. TWireStoreStream checks a header against the file before it exposes the tables. The tests
 * read or patch header fields at fixed byte offsets and compare return codes, with faults injected
 * through FaultyStream, through a stream that refuses a seek and through streams holding too few
 * bytes.
 */
#include <gtest/gtest.h>

#include "platform/files.h"
#include "queue_fixture.h"
#include "wirequeue/wire_store_stream.h"

using namespace wqtest;
using namespace wirequeue;

TEST(CreateWireQueue, LogFileSizeAndHeaderLayout) {
    pwtest::TempDir dir;
    const std::string path = dir.file("log.logfile");
    {
        pw::FileStream f(path, pw::FileOpenMode::CreateNew);
        // Creating returns the number of bytes written, which must equal the file's length
        // afterwards.
        EXPECT_EQ(CreateWireQueue(&f, 320, 32768), 16028300);
    }
    const std::string b = dir.read("log.logfile");
    ASSERT_EQ(b.size(), 16028300u);
    // Layout computes the expected table and ring offsets for 320 slots and 20800 blocks per ring,
    // so positions are checked against it rather than against literal numbers.
    const Layout l{320, 20800};
    EXPECT_EQ(b.substr(0, 4), std::string("\x1B\x40\x55\xAA"));
    EXPECT_EQ(I32At(b, 32), l.ids());
    EXPECT_EQ(I32At(b, 36), l.info());
    EXPECT_EQ(I32At(b, 40), l.text());
    EXPECT_EQ(I32At(b, 44), l.extent());
    // The slot count is kept as given here, because 320 is not below the minimum that the next
    // test shows.
    EXPECT_EQ(I32At(b, 72), 320);
    EXPECT_EQ(I32At(b, 96), l.indexRing());
    // The index ring and the body ring get the same block count.
    EXPECT_EQ(I32At(b, 100), 20800);
    EXPECT_EQ(I32At(b, 112), l.bodyRing());
    EXPECT_EQ(I32At(b, 116), 20800);
    // Every other header byte, and everything after the header, is zero.
    for (int off = 4; off < 140; ++off) {
        // These are the fields checked above: four table offsets at 32 to 47, the slot count at
        // 72, the index ring offset and size at 96 to 103, and the body ring offset and size at
        // 112 to 119.
        const bool field = (off >= 32 && off < 48) || (off >= 72 && off < 76) || (off >= 96 && off < 104) ||
                           (off >= 112 && off < 120);
        if (!field) {
            ASSERT_EQ(b[off], 0) << "header byte " << off;
        }
    }
    // The tables and rings after the 140-byte header start out all zero.
    EXPECT_EQ(b.find_first_not_of('\0', 140), std::string::npos);
}

TEST(CreateWireQueue, SmallSlotCountsBecome100) {
    pw::MemoryStream m;
    const Layout l{100, 100};
    // A slot count of 50 is raised to 100, and a size of 0 still gives each ring 100 blocks, one
    // per slot.
    EXPECT_EQ(CreateWireQueue(&m, 50, 0), l.size());
    EXPECT_EQ(I32At(m.Bytes(), 72), 100);
    EXPECT_EQ(I32At(m.Bytes(), 100), 100);
    pw::MemoryStream neg;
    EXPECT_EQ(CreateWireQueue(&neg, 100, -5000), l.size());  // a negative size still gives a block per slot
}

TEST(CreateWireQueue, RefusesTooLargeAndReportsProgressAndAbort) {
    pw::MemoryStream m;
    // A size this large is refused before anything is written, so the stream stays empty.
    EXPECT_EQ(CreateWireQueue(&m, 100, 30'000'000), kTooLarge);
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(CreateWireQueue(nullptr, 100, 0), kNoStream);

    struct Progress {
        std::int64_t last = 0, total = 0;
        int calls = 0, abortAfter = 0;
    } p;
    // The handler is a plain function with a context pointer. It requires both extra arguments to
    // stay 0 and done to grow on every call.
    auto handler = [](void* ctx, std::int64_t done, std::int64_t total, std::int32_t a, std::int32_t b,
                      bool& abort) {
        auto* p = static_cast<Progress*>(ctx);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        EXPECT_GT(done, p->last);
        p->last = done;
        p->total = total;
        ++p->calls;
        // Setting abort on the third call makes CreateWireQueue stop and return kAborted.
        if (p->abortAfter && p->calls >= p->abortAfter) abort = true;
    };
    pw::MemoryStream full;
    const std::int64_t size = CreateWireQueue(&full, 100, 1000, handler, &p);
    // The last report covers the whole file: done and total both equal the returned size.
    EXPECT_EQ(p.last, size);
    EXPECT_EQ(p.total, size);
    EXPECT_GT(p.calls, 10);

    Progress stop;
    stop.abortAfter = 3;
    pw::MemoryStream aborted;
    EXPECT_EQ(CreateWireQueue(&aborted, 100, 1000, handler, &stop), kAborted);
}

TEST(CreateWireQueue, FailedWritesAndSeeks) {
    // Each mode fails the 1st, 2nd or 5th write. Whether that write writes nothing, writes half or
    // throws, the result is kWriteFailed.
    for (auto mode : {FaultyStream::Nothing, FaultyStream::Half, FaultyStream::Throw}) {
        for (int at : {1, 2, 5}) {
            pw::MemoryStream m;
            FaultyStream f(m, at, mode);
            EXPECT_EQ(CreateWireQueue(&f, 100, 0), kWriteFailed) << at;
        }
    }
    // Only a seek back to offset 0 fails, so getting kSeekFailed shows that creation makes that
    // seek.
    struct NoSeek : pw::MemoryStream {
        std::int64_t Seek(std::int64_t o, pw::SeekOrigin origin) override {
            return o == 0 && origin == pw::SeekOrigin::Beginning ? -1 : MemoryStream::Seek(o, origin);
        }
    } noSeek;
    EXPECT_EQ(CreateWireQueue(&noSeek, 100, 0), kSeekFailed);
}

TEST(CreateWireQueueFile, LeavesNoFileOnFailureAndNeverReplaces) {
    pwtest::TempDir dir;
    const std::string path = dir.file("q.logfile");
    // Aborting at the first progress report makes the file variant throw EFileError instead of
    // returning a code.
    auto abortNow = [](void*, std::int64_t, std::int64_t, std::int32_t, std::int32_t, bool& abort) { abort = true; };
    EXPECT_THROW(CreateWireQueueFile(path, 100, 0, abortNow), pw::EFileError);
    auto scan = pw::ScanFolder(dir.path(), "*");
    EXPECT_TRUE(scan.files.empty());  // neither the file nor a temporary is left

    // Success returns the same size as the stream variant gives for 100 slots and size 0.
    EXPECT_EQ(CreateWireQueueFile(path, 100, 0), Layout({100, 100}).size());
    EXPECT_EQ(dir.read("q.logfile").substr(0, 4), std::string("\x1B\x40\x55\xAA"));
    dir.write("other.logfile", "keep me");
    // An existing file is refused with EFileError, and its contents stay as they were.
    EXPECT_THROW(CreateWireQueueFile(dir.file("other.logfile"), 100, 0), pw::EFileError);
    EXPECT_EQ(dir.read("other.logfile"), "keep me");
    EXPECT_EQ(pw::ScanFolder(dir.path(), "*").files.size(), 2u);
    // A missing folder is not created, so the call throws.
    EXPECT_THROW(CreateWireQueueFile(dir.file("missing/q.logfile"), 100, 0), pw::EFileError);
}

TEST(StreamCache, WindowPlacement) {
    pw::MemoryStream m(std::string(320 * 4, '\0'));
    // The arguments are the stream, the byte offset of record 0, the record count, the record size
    // and the window length in records.
    TWireStreamCache cache(&m, 0, 320, 4, 60);
    // A forward load puts the window a quarter of its length behind the record. For record 10,
    // 10-15 is clamped to 0. For record 300, 300-15=285 is clamped to 260, so the window ends at
    // record 320.
    ASSERT_TRUE(cache.Load(10));
    EXPECT_EQ(cache.WindowFirst(), 0);
    EXPECT_EQ(cache.WindowLength(), 60);
    ASSERT_TRUE(cache.Load(300));
    EXPECT_EQ(cache.WindowFirst(), 260);
    EXPECT_EQ(cache.WindowLength(), 60);
    ASSERT_TRUE(cache.Load(120));  // below the window: three quarters behind
    // Three quarters of 60 is 45, so record 120 gives a window starting at 75.
    EXPECT_EQ(cache.WindowFirst(), 75);
    // Backwards from a window at 100 to record 90 reads 45 to 104.
    TWireStreamCache at100(&m, 0, 320, 4, 60);
    // A fresh cache places its window as a forward load does: 115-15=100.
    ASSERT_TRUE(at100.Load(115));
    ASSERT_EQ(at100.WindowFirst(), 100);
    ASSERT_TRUE(at100.Load(90));
    EXPECT_EQ(at100.WindowFirst(), 45);
    EXPECT_EQ(at100.WindowLength(), 60);
    // The window covers records 45 to 104, 60 in all.
    EXPECT_TRUE(at100.Contains(104));
    EXPECT_FALSE(at100.Contains(105));

    // Indexes outside 0 to 319 fail and drop the current window, which leaves WindowFirst at -1.
    EXPECT_FALSE(at100.Load(320));
    EXPECT_FALSE(at100.Load(-1));
    EXPECT_EQ(at100.WindowFirst(), -1);
    // With a window of one record, the window holds just the requested record.
    TWireStreamCache one(&m, 0, 320, 4, 1);
    ASSERT_TRUE(one.Load(7));
    EXPECT_EQ(one.WindowFirst(), 7);
    EXPECT_EQ(one.WindowLength(), 1);
    pw::MemoryStream shortFile(std::string(100, '\0'));
    // 320 records of 4 bytes need 1280 bytes, but the stream has 100, so the load fails and Get
    // returns no pointer.
    TWireStreamCache cut(&shortFile, 0, 320, 4, 60);
    EXPECT_FALSE(cut.Load(10));
    EXPECT_EQ(cut.Get(10), nullptr);
}

TEST(StreamCache, WriteRecordKeepsTheWindowAndWriteRunWraps) {
    pw::MemoryStream m(std::string(100 + 10 * 512, '\0'));
    // This is a ring of 10 blocks of 512 bytes starting at byte 100.
    TWireStreamCache ring(&m, 100, 10, 512, 4);
    const std::string run(600, 'r');
    // 600 bytes from block 9 fill block 9 and wrap into the first 88 bytes of block 0. The return
    // value is the next block, 1.
    EXPECT_EQ(ring.WriteRun(9, run.data(), 600), 1);
    EXPECT_EQ(m.Bytes().substr(100 + 9 * 512, 512), std::string(512, 'r'));
    EXPECT_EQ(m.Bytes().substr(100, 88), std::string(88, 'r'));
    // The rest of the last block is not padded, and the byte just before the ring is left
    // untouched.
    EXPECT_EQ(m.Bytes()[100 + 88], 0);
    EXPECT_EQ(m.Bytes()[99], 0);
    const std::string whole(5120, 'w');
    // 5120 bytes fill all 10 blocks, from block 3 round to block 2, and return 3. One byte more
    // cannot fit and gives -12.
    EXPECT_EQ(ring.WriteRun(3, whole.data(), 5120), 3);
    EXPECT_EQ(ring.WriteRun(3, whole.data(), 5121), -12);
    // A start block outside 0 to 9 gives -10.
    EXPECT_EQ(ring.WriteRun(10, whole.data(), 1), -10);
    EXPECT_EQ(ring.WriteRun(-1, whole.data(), 1), -10);

    // This is a table of 25 four-byte records at offset 0, so record 3 is at bytes 12 to 15.
    TWireStreamCache table(&m, 0, 25, 4, 10);
    // Get loads the window, so the write that follows has a cached copy to update.
    ASSERT_NE(table.Get(3), nullptr);
    const std::uint8_t rec[4] = {1, 2, 3, 4};
    EXPECT_EQ(table.WriteRecord(3, rec), 0);
    EXPECT_EQ(std::memcmp(table.Get(3), rec, 4), 0);  // the window's copy follows
    EXPECT_EQ(m.Bytes().substr(12, 4), std::string("\1\2\3\4"));
    EXPECT_EQ(table.WriteRecord(25, rec), -10);
    pw::MemoryStream target;
    FaultyStream failing(target, 1, FaultyStream::Half);
    TWireStreamCache bad(&failing, 0, 25, 4, 10);
    // A half write and a thrown write both come back as -3 instead of an exception.
    EXPECT_EQ(bad.WriteRecord(0, rec), -3);
    FaultyStream throwing(target, 1, FaultyStream::Throw);
    TWireStreamCache bad2(&throwing, 0, 25, 4, 10);
    EXPECT_EQ(bad2.WriteRecord(0, rec), -3);
    EXPECT_EQ(bad2.WriteRun(0, rec, 4), -3);
}

TEST(StoreStream, OpensAQueueAndRefusesOthers) {
    QueueFile q;
    pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
    TWireStoreStream store;
    // A store that was never opened returns -1 from writes and from opening without a stream, -4
    // from Refresh, and empty values from its getters.
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.SlotCount(), 0);
    EXPECT_EQ(store.IdRecord(0), nullptr);
    EXPECT_EQ(store.WriteHeader(), -1);
    EXPECT_EQ(store.Refresh(), -4);
    EXPECT_EQ(store.WriteBodyRun(0, "x"), -1);
    EXPECT_EQ(store.Open(nullptr), -1);
    // The second argument is 0, yet Capacity reads 1. The fixture's queue has 100 slots.
    EXPECT_EQ(store.Open(&f, 0), 0);
    EXPECT_EQ(store.Capacity(), 1);
    EXPECT_EQ(store.SlotCount(), 100);
    EXPECT_EQ(store.ItemCount(), 0);
    EXPECT_NE(store.IdRecord(99), nullptr);
    // Slot indexes run from 0 to SlotCount-1; index 100 is out of range.
    EXPECT_EQ(store.IdRecord(100), nullptr);
    EXPECT_EQ(store.WriteHeader(), 0);
    EXPECT_EQ(store.Close(), 0);
    // Closing clears the header, so its magic reads 0.
    EXPECT_EQ(store.Header().Magic(), 0u);

    pw::MemoryStream junk(std::string(20000, 'x'));
    // A failed open records -9 as the status and leaves the store closed with no tables.
    EXPECT_EQ(store.Open(&junk), -9);
    EXPECT_EQ(store.Status(), -9);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.IdTable(), nullptr);
    pw::MemoryStream empty;
    EXPECT_EQ(store.Open(&empty), -9);
}

// Headers damaged one field at a time: every one must be refused on opening,
// never read outside the file or divide by zero.
TEST(StoreStream, RefusesHeadersThatDoNotFitTheFile) {
    QueueFile q;
    // The fixture's file opens cleanly, so each case below changes exactly one 4-byte field and
    // expects -9.
    const std::string good = q.Bytes();
    const Layout& l = q.layout;
    struct Case {
        const char* what;
        int offset;
        std::int32_t value;
    } cases[] = {
        {"slot count 0", 72, 0},
        {"slot count larger than the tables", 72, 100000},
        {"index blocks 0", 100, 0},
        {"body blocks 0", 116, 0},
        {"body blocks past the end", 116, 101},
        {"body ring past the end", 112, static_cast<std::int32_t>(l.bodyRing() + 1)},
        {"id table inside the header", 32, 100},
        {"extent table offset huge", 44, -1},
        {"head slot out of range", 64, 100},
        {"tail slot negative", 68, -1},
        {"item count above N", 76, 101},
        {"item count without a matching head", 76, 5},
        {"index head out of range", 104, 100},
        {"body tail negative", 124, -3},
        {"oldest id set while empty", 4, 7},
        {"last id negative", 8, -1},
    };
    for (const auto& c : cases) {
        std::string bad = good;
        PutI32At(bad, c.offset, c.value);
        pw::MemoryStream m(bad);
        TWireStoreStream store;
        EXPECT_EQ(store.Open(&m), -9) << c.what;
    }
    // Counts that agree with each other pass; ids that do not match the count fail.
    std::string two = good;
    // Two items agree when item count 2, head slot 2 and ids 5 to 6 fit together, because last
    // minus oldest plus one equals the count.
    PutI32At(two, 76, 2);
    PutI32At(two, 64, 2);
    PutI32At(two, 4, 5);
    PutI32At(two, 8, 6);
    {
        pw::MemoryStream m(two);
        TWireStoreStream store;
        EXPECT_EQ(store.Open(&m), 0);
    }
    // Ids 5 to 9 would mean five items against a count of 2.
    PutI32At(two, 8, 9);
    {
        pw::MemoryStream m(two);
        TWireStoreStream store;
        EXPECT_EQ(store.Open(&m), -9);
    }
    // A file cut short is refused.
    pw::MemoryStream cut(good.substr(0, good.size() - 1));
    TWireStoreStream store;
    EXPECT_EQ(store.Open(&cut), -9);
}

TEST(StoreStream, RefreshSeesOtherWritersAndRefusesAChangedLayout) {
    QueueFile q;
    // The reader opens the file read-only, while AppendDirect writes through a separate stream.
    pw::FileStream reading(q.path, pw::FileOpenMode::Read);
    TWireStoreStream reader;
    ASSERT_EQ(reader.Open(&reading), 0);
    auto item = Item("hello");
    ASSERT_EQ(AppendDirect(q.path, item), 0);
    // The reader keeps its own header copy and does not reread it until Refresh.
    EXPECT_EQ(reader.ItemCount(), 0);
    EXPECT_EQ(reader.Refresh(), 0);
    EXPECT_EQ(reader.ItemCount(), 1);

    std::string bytes = q.Bytes();
    // Only the 140-byte header is written back, with the body ring moved 512 bytes earlier, which
    // changes the layout under the open reader.
    PutI32At(bytes, 112, static_cast<std::int32_t>(q.layout.bodyRing() - 512));
    {
        pw::FileStream w(q.path, pw::FileOpenMode::ReadWrite);
        w.Write(bytes.data(), 140);
    }
    EXPECT_EQ(reader.Refresh(), -4);
    EXPECT_EQ(reader.ItemCount(), 1);  // the old copy stays
}
