// Filing a 10-minute MP2 as a whole `audiolist file` run, side by side with the
// decoder alone, `mpg123 -q -w /dev/null`, on the same file in one run:
//   converted  audiolist file LIST in.mp2 --convert 22050 1
//   kept       audiolist file LIST in.mp2          (44.1 kHz stereo as it is)
// Rounds alternate (the order flips every round) and each round pairs a filing
// with a decoder run next to it; the figure is the median of the rounds'
// ratios (filing time / mpg123 time), with the lowest and highest. Every
// filing goes into a fresh list (made before the clock starts) whose files are
// removed after the round. The peak memory of each program is printed too,
// for this clip and for a 1-minute one: filing's must not grow with the clip.
//
// The MP2 (three tones and pink noise, 44.1 kHz stereo, 192 kbit/s) is made at
// start-up with sox in repeatable mode and twolame, so it is the same file
// every time: the wave and plot points of the first filing of each row are
// checked against the digests the filing wrote before decoding moved to a
// thread of its own (those hold for mpg123's AVX decoder; see
// tests/audio/filing_golden_test.cpp).
//
//   filing_vs_mpg123 [--rounds N] [--before PATH-OF-AN-OLDER-AUDIOLIST]
// With --before, the older audiolist runs in the same rounds as more rows.
//
// Filing hides its work behind decoding on a second core; on a machine whose
// cores are taken by other work both contenders only get their share, and the
// figure measures CPU time rather than that. There, as root, give the run its
// own scheduling group with a raised weight, as a dedicated machine would:
//   setsid sh -c 'echo -15 > /proc/self/autogroup; exec build/bench/bench/audio/filing_vs_mpg123'
// Needs mpg123, sox and twolame; /usr/bin/time for exact peak memory figures.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

struct Outcome {
    double seconds = 0;
    long peakKb = 0;
};

// Runs argv[0] with its arguments, output to /dev/null; the wall time and
// peak resident memory. Throws when the program fails.
Outcome Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " " + args[1] + " failed");
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// The peak resident memory of a run, in KB. A child started from this process
// inherits this process's peak until it replaces its image, so the figure is
// taken by /usr/bin/time (small itself) when it is there.
long PeakKb(const std::vector<std::string>& args, const std::string& scratch) {
    if (access("/usr/bin/time", X_OK) != 0) return Run(args).peakKb;
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", scratch};
    timed.insert(timed.end(), args.begin(), args.end());
    Run(timed);
    return std::atol(pw::ReadFileBytes(scratch).c_str());
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string Sha256(const std::string& path, std::size_t skip = 0) {
    std::string out;
    const std::string command = "tail -c +" + std::to_string(skip + 1) + " '" + path + "' | sha256sum";
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[128];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out.substr(0, out.find(' '));
}

std::string MakeMp2(const pwtest::TempDir& dir, const char* name, int seconds) {
    const std::string mp2 = dir.file(name);
    Shell("sox -R -D -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth " +
          std::to_string(seconds) +
          " sine 220 sine 440 sine 1250 pinknoise remix 1,3v0.3,4v0.2 2,3v0.3,4v0.2 gain -8 "
          "2>/dev/null | twolame --quiet -r -s 44100 -N 2 -b 192 - '" + mp2 + "'");
    return mp2;
}

struct Row {
    const char* name;
    std::string tool;
    std::vector<std::string> convert;  // extra arguments
    // What the filing wrote before decoding had a thread of its own (AVX).
    const char* waveSha;
    const char* plotPointsSha;
    std::vector<double> ratios;
    std::vector<double> seconds;
};

// Files mp2 with row's tool into a fresh list in folder; returns the outcome
// (the list is made before the clock starts).
Outcome File(const Row& row, const std::string& folder, const std::string& mp2) {
    pw::ForceDirectories(folder + "/clips");
    Run({row.tool, "create", folder + "/List.nal", "--capacity", "4", "--max-total", "4000000000",
         "--max-clip", "2000000000", "--folder", ".\\clips", "--force"});
    std::vector<std::string> args{row.tool, "file", folder + "/List.nal", mp2};
    args.insert(args.end(), row.convert.begin(), row.convert.end());
    return Run(args);
}

void Check(const Row& row, const std::string& folder) {
    const std::string wave = folder + "/clips/ZOD00000001.wav";
    const std::string plot = folder + "/clips/ZOD00000001.plt";
    const std::string plotBytes = pw::ReadFileBytes(plot);
    const std::size_t firstPoint = plotBytes.size() >= 20 ? pw::GetU32(plotBytes.data() + 16) : 0;
    const bool waveSame = Sha256(wave) == row.waveSha;
    const bool plotSame = Sha256(plot, firstPoint) == row.plotPointsSha;
    std::printf("  %-9s wave %s, plot points %s the filing's before threads\n", row.name,
                waveSame ? "identical to" : "DIFFERENT from", plotSame ? "identical to" : "DIFFERENT from");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    std::string before;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--before") && i + 1 < argc) before = argv[++i];
        else {
            std::fprintf(stderr, "usage: filing_vs_mpg123 [--rounds N] [--before AUDIOLIST]\n");
            return 1;
        }
    }
    try {
        pwtest::TempDir dir;
        pwtest::ScopedEnv logHome("ALLUSERSPROFILE", dir.path().c_str());
        std::printf("Making the 10-minute MP2 (sox -R, twolame)...\n");
        const std::string mp2 = MakeMp2(dir, "in.mp2", 600);
        const std::string shortMp2 = MakeMp2(dir, "short.mp2", 60);
        Shell("cat '" + mp2 + "' '" + shortMp2 + "' > /dev/null");  // both find them in the page cache

        std::vector<Row> rows = {
            {"converted", PLUMWIRE_AUDIOLIST, {"--convert", "22050", "1"},
             "907fa77ad85e636a5365d2c9a18c39e6b81a1ad64cb51c21ad6abc465cb05be1",
             "a871989226cf200c8e69b562c3ce8d3d4df0ce02b02fea47ee786abaff53de94", {}, {}},
            {"kept", PLUMWIRE_AUDIOLIST, {},
             "2f55de3c71cb5731f5c3d1660b56cc1393da6fe564f1f342a5adcff334f8356b",
             "71a507fb0cd43b1fa3ccbe53ab1c03d2419525659c6671a7b202d24747dc350e", {}, {}},
        };
        if (!before.empty()) {
            rows.push_back(rows[0]);
            rows.back().name = "conv-old";
            rows.back().tool = before;
            rows.push_back(rows[1]);
            rows.back().name = "kept-old";
            rows.back().tool = before;
        }

        std::printf("Checking the output of the first filing of each row:\n");
        for (const Row& row : rows) {
            const std::string folder = dir.file(std::string("check-") + row.name);
            File(row, folder, mp2);
            Check(row, folder);
            std::filesystem::remove_all(folder);
        }

        std::vector<double> decoder;
        for (int round = 0; round < rounds; ++round) {
            for (Row& row : rows) {
                const std::string folder = dir.file("round");
                double ours = 0, peer = 0;
                // The order flips every round, so drift favours neither.
                if (round % 2 == 0) {
                    peer = Run({"mpg123", "-q", "-w", "/dev/null", mp2}).seconds;
                    ours = File(row, folder, mp2).seconds;
                } else {
                    ours = File(row, folder, mp2).seconds;
                    peer = Run({"mpg123", "-q", "-w", "/dev/null", mp2}).seconds;
                }
                std::filesystem::remove_all(folder);
                row.ratios.push_back(ours / peer);
                row.seconds.push_back(ours);
                decoder.push_back(peer);
            }
        }

        std::printf("\n10-minute MP2, %d rounds; mpg123 -q -w /dev/null: median %.3f s\n", rounds,
                    Median(decoder));
        std::printf("%-10s %10s %12s %8s %8s\n", "row", "filing s", "ratio (med)", "min", "max");
        for (const Row& row : rows) {
            std::printf("%-10s %10.3f %12.2f %8.2f %8.2f\n", row.name, Median(row.seconds),
                        Median(row.ratios),
                        *std::min_element(row.ratios.begin(), row.ratios.end()),
                        *std::max_element(row.ratios.begin(), row.ratios.end()));
        }

        std::printf("\nPeak memory (max RSS, KB), 1-minute and 10-minute MP2:\n");
        const std::string scratch = dir.file("peak.txt");
        const long mpgShort = PeakKb({"mpg123", "-q", "-w", "/dev/null", shortMp2}, scratch);
        const long mpgLong = PeakKb({"mpg123", "-q", "-w", "/dev/null", mp2}, scratch);
        std::printf("  %-9s %8ld %8ld\n", "mpg123", mpgShort, mpgLong);
        for (const Row& row : rows) {
            const std::string folder = dir.file("memory");
            long peak[2] = {0, 0};
            for (int i = 0; i < 2; ++i) {
                pw::ForceDirectories(folder + "/clips");
                Run({row.tool, "create", folder + "/List.nal", "--capacity", "4", "--max-total",
                     "4000000000", "--max-clip", "2000000000", "--folder", ".\\clips", "--force"});
                std::vector<std::string> args{row.tool, "file", folder + "/List.nal",
                                              i == 0 ? shortMp2 : mp2};
                args.insert(args.end(), row.convert.begin(), row.convert.end());
                peak[i] = PeakKb(args, scratch);
                std::filesystem::remove_all(folder);
            }
            const long s = peak[0], l = peak[1];
            std::printf("  %-9s %8ld %8ld\n", row.name, s, l);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "filing_vs_mpg123: %s\n", e.what());
        return 2;
    }
    return 0;
}
