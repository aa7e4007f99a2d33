// Appends into a full log queue file as the start-up creates it (320 slots,
// maximum item size 32768), so that every append drops the oldest item, beside
// the same bytes written with plain pwrite calls; and a word query over the
// full queue. The files live in a temporary folder under $TMPDIR (or /tmp).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bytestream.h"
#include "platform/datetime.h"
#include "support/temp_dir.h"
#include "wirequeue/wire_queue_reader.h"
#include "wirequeue/wire_queue_updater.h"

namespace {

// A cycle log body of about 2 KB: the lines one replication cycle logs.
std::string CycleLogBody(int cycle) {
    std::string body = " Starting text file replication at 2026-03-10 08:15:00\r\n";
    for (int i = 1; body.size() < 1900; ++i)
        body += "Downloading " + std::to_string(i) + " of 24 \"STORY" + std::to_string(cycle * 100 + i) +
                ".TXT\". Byte Count: " + std::to_string(1000 + 37 * i) + "\r\n";
    body += "\r\nNo audio items need to be posted to Quoria.\r\n\r\nNext replication in 15 minutes.\r\n";
    body.resize(2048, ' ');
    return body;
}

TWireTransferObject CycleItem(int cycle) {
    TWireTransferObject item;
    item.Category = 'A';
    item.Priority = '1';
    item.SetKeyWords(WireQueueTitle("Log Tuesday 08-" + std::to_string(cycle % 60)));
    item.SetSource("DER_IZU");
    item.SetBody(CycleLogBody(cycle));
    item.DateTime = pw::Now();
    return item;
}

struct FullQueue {
    pwtest::TempDir dir;
    std::string path = dir.file("bench.logfile");

    FullQueue() {
        CreateWireQueueFile(path, 320, 32768);
        pw::FileStream f(path, pw::FileOpenMode::ReadWrite);
        TWireStreamUpdater u;
        u.Open(&f);
        u.SetFlushBetweenSteps(false);
        for (int i = 0; i < 330; ++i) {
            auto item = CycleItem(i);
            if (u.Append(&item) != 0) std::abort();
        }
    }
};

FullQueue& Queue() {
    static FullQueue q;
    return q;
}

// AppendToWireQueue as the cycle calls it: open, append (with the flushes that
// order the header after the data), close.
void BM_AppendToWireQueue(benchmark::State& state) {
    auto& q = Queue();
    int cycle = 0;
    auto item = CycleItem(0);
    for (auto _ : state) {
        if (!AppendToWireQueue(q.path, &item, true)) state.SkipWithError("append failed");
        ++cycle;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * item.BodyLength());
}
BENCHMARK(BM_AppendToWireQueue)->Unit(benchmark::kMicrosecond);

// The updater on an open file without flushes: the cost of the queue itself.
void BM_UpdaterAppendNoFlush(benchmark::State& state) {
    auto& q = Queue();
    pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
    TWireStreamUpdater u;
    u.Open(&f);
    u.SetFlushBetweenSteps(false);
    auto item = CycleItem(1);
    for (auto _ : state) {
        item.SetBody(item.GetBody());  // the word index is built on every append, as for a new item
        item.DateTime = pw::Now();
        if (u.Append(&item) != 0) state.SkipWithError("append failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * item.BodyLength());
}
BENCHMARK(BM_UpdaterAppendNoFlush)->Unit(benchmark::kMicrosecond);

// The same bytes with plain pwrite calls at the same kind of places: the
// header that drops an item, the body run, the word index run, the four slot
// records and the final header. Arg 1 adds the two fdatasync calls and the
// open/close that AppendToWireQueue makes.
void BM_PlainWrites(benchmark::State& state) {
    auto& q = Queue();
    const std::string path = q.dir.file("plain.bin");
    {
        const int create = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (create < 0 || ::ftruncate(create, 16028300) != 0) state.SkipWithError("cannot create");
        ::close(create);
    }
    const bool likeAppend = state.range(0) != 0;
    auto item = CycleItem(2);
    const std::string body = item.GetBody();
    const std::string index = item.GetWordIndex();
    const std::string header(140, 'h'), id(4, 'i'), info(12, 'n'), text(128, 't'), extent(24, 'e');
    const std::int64_t bodyRing = 140 + 168 * 320 + 256 * 20800;
    const std::int64_t indexRing = 140 + 168 * 320;
    std::int64_t block = 0;
    int fd = likeAppend ? -1 : ::open(path.c_str(), O_RDWR);
    for (auto _ : state) {
        if (likeAppend) fd = ::open(path.c_str(), O_RDWR);
        const int slot = static_cast<int>(block % 320);
        bool ok = ::pwrite(fd, header.data(), 140, 0) == 140;
        if (likeAppend) ok = ok && ::fdatasync(fd) == 0;
        ok = ok && ::pwrite(fd, body.data(), body.size(), bodyRing + (block % 20000) * 512) ==
                       static_cast<ssize_t>(body.size());
        ok = ok && ::pwrite(fd, index.data(), index.size(), indexRing + (block % 20000) * 256) ==
                       static_cast<ssize_t>(index.size());
        ok = ok && ::pwrite(fd, id.data(), 4, 140 + 4 * slot) == 4;
        ok = ok && ::pwrite(fd, info.data(), 12, 140 + 4 * 320 + 12 * slot) == 12;
        ok = ok && ::pwrite(fd, text.data(), 128, 140 + 16 * 320 + 128 * slot) == 128;
        ok = ok && ::pwrite(fd, extent.data(), 24, 140 + 144 * 320 + 24 * slot) == 24;
        if (likeAppend) ok = ok && ::fdatasync(fd) == 0;
        ok = ok && ::pwrite(fd, header.data(), 140, 0) == 140;
        if (likeAppend) ::close(fd);
        if (!ok) state.SkipWithError("write failed");
        block += 6;
    }
    if (!likeAppend) ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

// A word query over the full queue (320 items): plain words through the word
// index and the bodies, keyword words, and a required word that few items hold.
void BM_WordQuery(benchmark::State& state) {
    auto& q = Queue();
    pw::FileStream f(q.path, pw::FileOpenMode::Read);
    TWireQueryObject query;
    query.First = 1;
    query.Final = 1e6;
    query.SearchBody = true;
    switch (state.range(0)) {
        case 0: query.BodyWords.Parse("DOWNLOADING;QUORIA"); break;  // plain words every item holds
        case 1: query.BodyWords.Parse("+STORY105"); break;           // a required word: index key STOR, then the bodies
        case 2: query.BodyWords.Parse("+ZEBRA"); break;              // the index rejects all
    }
    TWireFilterQuery run;
    std::int64_t found = 0;
    for (auto _ : state) {
        run.Execute(&f, query);
        found = run.Result().Count();
    }
    state.counters["matches"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_WordQuery)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

// Into a file of the log file's size of its own.
BENCHMARK(BM_PlainWrites)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
