// Filing a 10-minute 44.1 kHz stereo MP2 with conversion to 22,050 Hz mono,
// end to end, against ffmpeg doing the same decode and conversion into a wave
// file, side by side in one run:
//   Filing  TQrSaveToAudioList::Execute: reserve the entry, decode, convert,
//           write the wave file (synced to the disk) and the plot file, finish
//   Ffmpeg  ffmpeg -i in.mp2 -ar 22050 -ac 1 out.wav
// The MP2 (three tones and noise) is made once at start-up with sox and
// twolame in a temporary folder. The ratio printed at the end is ffmpeg's time
// over ours (above 1: filing is faster).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "audio/audio_list_file.h"
#include "audio/debug_logger.h"
#include "audio/save_to_audio_list.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "ten_minute_mp2.h"

namespace {

using audiobench::Folder;
using audiobench::InputMp2;

const std::string& List() {
    static const std::string path = [] {
        pw::ForceDirectories(Folder().file("clips"));
        audiolist::NewListOptions o;
        o.capacity = 8;
        o.maxTotalSize = 4e9;
        o.maxClipSize = 1e9;
        o.audioFolder = ".\\clips";
        const std::string list = Folder().file("List.nal");
        audiolist::CreateEmptyAudioList(list, o);
        return list;
    }();
    return path;
}

void Filing(benchmark::State& state) {
    TQfsDebugLogger logger;
    double waveBytes = 0;
    for (auto _ : state) {
        pw::FileStream source(InputMp2(), pw::FileOpenMode::Read);
        TQrSaveToAudioList saver(List(), true, source.Size(), &source, "bench", "bench");
        saver.MakeRoom = true;
        saver.ConvertFormat = true;
        saver.SampleRate = 22050;
        saver.Channels = 1;
        try {
            saver.Execute();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        pw::FileInfo info;
        pw::GetFileInfo(Folder().file("clips/" + audiolist::ClipBaseName(saver.FiledId) + ".wav"),
                        info);
        waveBytes = static_cast<double>(info.size);
    }
    state.counters["wave_bytes"] = waveBytes;
}

void Ffmpeg(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + InputMp2() +
                                "' -ar 22050 -ac 1 '" + Folder().file("ffmpeg.wav") + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

BENCHMARK(Filing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = times_.find("Filing/iterations:3/real_time");
        const auto peer = times_.find("Ffmpeg/iterations:3/real_time");
        if (ours != times_.end() && peer != times_.end())
            std::printf("Ffmpeg / Filing = %.2f\n", peer->second / ours->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    pwtest::ScopedEnv logHome("ALLUSERSPROFILE", Folder().path().c_str());
    (void)pw::ReadFileBytes(InputMp2());  // both contenders find it in the page cache
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
