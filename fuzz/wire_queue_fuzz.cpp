// The log file (wire queue): the input is a queue file. Opening refuses it
// (-9), or reading every item, a query and two appends keep their promise:
// reading never writes, and an append either reads back field for field under
// its id or is refused with the file byte for byte as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/bytestream.h"
#include "wirequeue/wire_queue_reader.h"
#include "wirequeue/wire_queue_updater.h"

namespace {

void Append(pw::MemoryStream& m, const std::string& body, double when) {
    TWireTransferObject item;
    item.SetBody(body);
    item.SetKeyWords("Cycle");
    item.SetSource("fuzz");
    item.DateTime = when;
    item.Category = 'A';
    item.Priority = '1';
    const std::string before = m.Bytes();
    TWireStreamUpdater u;
    pwfuzz::Check(u.Open(&m) == 0, "the updater refused a queue the reader opened");
    u.SetFlushBetweenSteps(false);
    if (u.Append(&item) != 0) {
        pwfuzz::Check(m.Bytes() == before, "a refused append changed the file");
        return;
    }
    pwfuzz::Check(m.Bytes().size() == before.size(), "an append changed the file size");
    TWireStreamReader r;
    pwfuzz::Check(r.Open(&m) == 0, "the file no longer opens after an append");
    pwfuzz::Check(r.FindById(item.Id) == r.ItemCount() - 1, "the appended id is not the newest item");
    pwfuzz::Check(r.Body() == body, "the appended body reads back otherwise");
    pwfuzz::Check(r.WordIndex() == BuildWordIndex(body), "the word index reads back otherwise");
    pwfuzz::Check(r.KeyWords() == "Cycle" && r.Source() == "fuzz" && r.DateTime() == when &&
                      r.Category() == 'A' && r.Priority() == '1',
                  "the appended fields read back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    pw::MemoryStream m(bytes);
    {
        TWireStreamFilter r;
        const int rc = r.Open(&m);
        if (rc != 0) {
            pwfuzz::Check(rc == -9, "opening refused with another code than -9");
            return 0;
        }
        for (int n = 0; n < r.ItemCount() && n < 400; ++n) {
            r.Select(n);
            r.Id();
            r.KeyWords();
            r.Body();
            r.WordIndex();
        }
        r.FindById(r.LastId());
        r.FindFirstFrom(45000);
        TWireQueryObject query;
        query.First = 1;
        query.Final = 1e6;
        query.SearchBody = true;
        query.BodyWords.Parse("+fire;depot;-smoke");
        TWireFilterQuery run;
        run.Execute(&m, query);
        r.SetFilter(&run.Result());
        for (int n = 0; n < r.Count() && n < 400; ++n) r.SelectNth(n);
        pwfuzz::Check(m.Bytes() == bytes, "reading changed the file");
    }
    Append(m, "cycle log: fire at the depot", 46000.25);
    Append(m, std::string(3000, 'w') + " flood", 46000.5);
    return 0;
}
