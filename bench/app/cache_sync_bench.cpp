// One cycle's synchronisation of the text file list with a cache of N story
// files, 1% of them changed since the list was written (half changed in size,
// half new files replacing vanished ones), and the first synchronisation of a
// cache whose list is empty. A newsroom's cache grows all day: the time must
// grow near-linearly with N.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "app/capture_host.h"
#include "app/capture_engine.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace {

class QuietView : public TCaptureHost {
public:
    void ControlsChanged() override {}
    void WriteLogLine(const std::string&) override {}
    void ResetScreen() override {}
};

// A program home with N cached stories and a list that knew them before the change.
struct Home {
    pwtest::TempDir dir;
    std::string listText;      // the list as the last cycle saved it
    std::string emptyList;     // the header only

    explicit Home(int n) {
        const std::string cache = dir.path() + "/DataCache/";
        pw::ForceDirectories(cache + "Audio/");
        const std::string story(2000, 's');
        emptyList = std::string(TCaptureEngine::kTextListHeader) + "\r\n";
        listText = emptyList;
        const int changed = n / 100;
        for (int i = 0; i < n; ++i) {
            const std::string name = "story" + std::to_string(100000 + i) + ".txt";
            pw::WriteFileAtomically(cache + name, story);
            pw::FileInfo info;
            pw::GetFileInfo(cache + name, info);
            double size = static_cast<double>(info.size);
            std::string listed = name;
            if (i < changed / 2) size += 1;                       // changed in size since
            else if (i < changed) listed = "gone" + name;         // left the cache; this one is new
            listText += "\"" + listed + "\"," + std::to_string(info.lastWriteUtc) + "," +
                        std::to_string(static_cast<long long>(size)) + ",1," +
                        std::to_string(info.lastWriteUtc + 0.01) + ",\"\"\r\n";
        }
    }
    std::string ListPath() const { return dir.path() + "/Qr4TextCacheList.csv"; }
};

void Sync(benchmark::State& state, bool fromEmpty) {
    const int n = static_cast<int>(state.range(0));
    Home home(n);
    pwtest::ScopedEnv env("PLUMWIRE_HOME", home.dir.path().c_str());
    QuietView view;
    TCaptureEngine window(&view);
    window.StartUp();
    for (auto _ : state) {
        state.PauseTiming();
        pw::WriteFileAtomically(home.ListPath(), fromEmpty ? home.emptyList : home.listText);
        window.PrepareTextList();
        state.ResumeTiming();
        window.SyncTextList();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SyncOnePercentChanged(benchmark::State& state) { Sync(state, false); }
void BM_SyncFromAnEmptyList(benchmark::State& state) { Sync(state, true); }

BENCHMARK(BM_SyncOnePercentChanged)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SyncFromAnEmptyList)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
