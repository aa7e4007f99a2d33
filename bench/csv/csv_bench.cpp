// The cache list's life in one run of the cycle, at 10,000 and 100,000
// records: load, sort by File Date newest first, walk deleting every tenth
// entry, post one new entry per ten records, save. Beside it: loading and
// saving alone, and merely reading and writing the same bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "csv/csv_data.h"
#include "csv/csv_dataset.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

const char* kHeader =
    "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\",\"XMLAudioLink:s:255\"";

// A folder for the run, removed at exit.
pwtest::TempDir& Folder() {
    static pwtest::TempDir folder;
    return folder;
}

// A cache list of n entries spread over a month, in the scan order a sync
// leaves (by name), written once per size.
const std::string& ListFile(int n) {
    static std::map<int, std::string> files;
    auto it = files.find(n);
    if (it != files.end()) return it->second;
    std::mt19937 rng(n);
    std::uniform_real_distribution<double> date(46000.0, 46030.0);
    std::uniform_int_distribution<int> size(200, 40000);
    std::string text = std::string(kHeader) + "\r\n";
    for (int i = 0; i < n; ++i) {
        char line[160];
        const bool posted = i % 3 != 0;
        std::snprintf(line, sizeof line, "AGX%08d.txt,%.10g,%d,%d,%.10g,\r\n", i, date(rng), size(rng),
                      posted ? 1 : 0, posted ? 46031.5 : 0.0);
        text += line;
    }
    const std::string path = Folder().file("list" + std::to_string(n) + ".csv");
    pw::WriteFileAtomically(path, text);
    return files.emplace(n, path).first->second;
}

void BM_CacheListCycle(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& in = ListFile(n);
    const std::string out = Folder().file("out.csv");
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> date(46000.0, 46031.0);
    for (auto _ : state) {
        TCsvDataSet ds;
        ds.SetFileName(in);
        ds.SetAutoSave(false);
        ds.SetDecending(true);
        ds.SetSortField(1);
        ds.Open();
        int i = 0;
        ds.First();
        while (!ds.Eof()) {
            if (i++ % 10 != 0) {
                ds.Next();
                continue;
            }
            // Deleting the last entry leaves the cursor on the new last one,
            // which has been visited: the walk ends there.
            const bool last = ds.RecNo() == ds.RecordCount();
            ds.Delete();
            if (last) break;
        }
        for (int k = 0; k < n / 10; ++k) {
            ds.Append();
            ds.FieldByName("File Name").SetAsString("NEW" + std::to_string(k) + ".txt");
            ds.FieldByName("File Date").SetAsFloat(date(rng));
            ds.FieldByName("File Size").SetAsFloat(1234);
            ds.Post();
        }
        if (!ds.SaveToFile(out)) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_LoadSave(benchmark::State& state) {
    const std::string& in = ListFile(static_cast<int>(state.range(0)));
    const std::string out = Folder().file("out.csv");
    for (auto _ : state) {
        TCsvData table;
        if (!table.LoadFromFile(in) || !table.SaveToFile(out)) state.SkipWithError("load or save failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pw::ReadFileBytes(in).size()));
}

void BM_ReadWriteBytes(benchmark::State& state) {
    const std::string& in = ListFile(static_cast<int>(state.range(0)));
    const std::string out = Folder().file("out.csv");
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string data = pw::ReadFileBytes(in);
        pw::WriteFileAtomically(out, data);
        bytes += static_cast<int64_t>(data.size());
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_CacheListCycle)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteBytes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
