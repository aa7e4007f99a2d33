// Turning a 10-minute 44.1 kHz stereo MP2 into a 22,050 Hz mono 16-bit wave
// file, three ways on the same file, each run as a whole:
//   Plumwire  TFRMP3DecodeStream -> TAcmEncoderStream -> TWaveWriterStream in
//             32768-byte blocks, as filing a clip does (libmpg123 + libsoxr)
//   Ffmpeg    ffmpeg -i in.mp2 -ar 22050 -ac 1 out.wav
//   Sox       sox in.mp2 -r 22050 -c 1 out.wav
// The MP2 (music-like: three tones and noise) is made once at start-up with
// sox and twolame in a temporary folder. After the runs the ratios of the
// peers' times to ours are printed (above 1: we are faster).

#include "audio/acm_conversion.h"
#include "audio/mp3_decode_stream.h"
#include "audio/wave_stream.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "ten_minute_mp2.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using audiobench::Folder;
using audiobench::InputMp2;

void Run(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
}

void Plumwire(benchmark::State& state) {
    const std::string& in = InputMp2();
    const std::string out = Folder().file("plumwire.wav");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        pw::DeleteFile(out);
        pw::FileStream source(in, pw::FileOpenMode::Read);
        pw::FileStream file(out, pw::FileOpenMode::CreateNew);
        TFRMP3DecodeStream decoder(&source, source.Size(), false);
        const TWaveFormatEx wanted = TWaveFormatEx::Pcm(1, 22050, 16);
        TAcmEncoderStream encoder(decoder.OutputFormat(), decoder.Size(), &decoder, wanted);
        TWaveWriterStream writer(&file, encoder.Size(), wanted, true);
        std::vector<char> block(32768);
        bytes = 0;
        for (;;) {
            const std::int64_t n =
                encoder.Read(block.data(), static_cast<std::int64_t>(block.size()));
            if (n <= 0) break;
            if (writer.Write(block.data(), n) != n) {
                state.SkipWithError("short write");
                return;
            }
            bytes += n;
        }
        if (writer.Close() != 0 || !file.Close()) state.SkipWithError("close failed");
    }
    state.counters["pcm_bytes"] = static_cast<double>(bytes);
}

void Ffmpeg(benchmark::State& state) {
    const std::string out = Folder().file("ffmpeg.wav");
    Run(state,
        "ffmpeg -nostdin -loglevel error -y -i '" + InputMp2() + "' -ar 22050 -ac 1 '" + out + "'");
}

void Sox(benchmark::State& state) {
    const std::string out = Folder().file("sox.wav");
    Run(state, "sox '" + InputMp2() + "' -r 22050 -c 1 '" + out + "'");
}

BENCHMARK(Plumwire)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Sox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each benchmark's real time per iteration to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = times_.find("Plumwire/iterations:5/real_time");
        if (ours == times_.end()) return;
        for (const auto& [name, time] : times_)
            if (name != ours->first)
                std::printf("%s / Plumwire = %.2f\n", name.c_str(), time / ours->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    InputMp2();
    // Read the file once so that every contender finds it in the page cache.
    (void)pw::ReadFileBytes(InputMp2());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    delete &Folder();  // removes the MP2 and the wave files
    return 0;
}
