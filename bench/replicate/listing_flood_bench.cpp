// What a hostile FTP listing costs one run: the peak resident memory and the
// time of a run whose listing holds a flood of entries it does not keep
// (other names, folders, links, unreadable lines: some 55 MB, below the
// listing bound), beside a run over the same four stories alone. Each run is
// a process of its own (this program, started again with --run), which
// reports its own peak (VmHWM: the wait status's ru_maxrss would count this
// process, whose memory the spawned child shares until its exec); the
// scripted FTP server stays in this process. Rounds
// alternate which run goes first; the figures per round, then the median
// and spread, are printed.
//
//   listing_flood_bench [--rounds N] [--lines N]

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "replicate/replicate_ftp.h"
#include "support/fake_ftp_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

const char* const kStories[] = {"story-1.txt", "story-2.txt", "story-3.txt", "story-4.txt"};

std::string Line(const char* kind, const std::string& name) {
    return std::string(kind) + "rw-r--r--   1 o g 5 Mar 15 14:30 " + name + "\r\n";
}

std::string HostileListing(int lines) {
    std::string text;
    const std::string pad(80, 'x');
    for (int i = 0; i < lines; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0: text += Line("-", "other-" + n + pad + ".dat"); break;
            case 1: text += Line("d", "folder-" + n + pad + ".txt"); break;
            case 2: text += Line("l", "link-" + n + pad + ".txt -> x"); break;
            default: text += "garbage " + n + pad + "\r\n"; break;
        }
        if (i % (lines / 4) == 7) text += Line("-", kStories[i / (lines / 4)]);
    }
    return text;
}

std::string StoriesListing() {
    std::string text;
    for (const char* name : kStories) text += Line("-", name);
    return text;
}

// This process's peak resident size in KB (VmHWM of /proc/self/status).
long PeakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The child: one run into an empty folder; writes its peak to figureFile and
// exits with 0 when it fetched the four stories.
int RunOnce(const std::string& host, const std::string& dest, const std::string& figureFile) {
    TReplicateFtpToLocal r;
    r.SetServerName(host);
    r.SetSourcePath("/");
    r.SetSourceFileMask("*.txt");
    r.SetDestinationPath(dest);
    r.SetCreateDestPath(true);
    r.SetUsePassiveFtp(true);
    r.SetConnections(1);  // the scripted server serves one connection at a time
    int copied = 0;
    r.OnCopyedFile = [&](TCustomReplicateFiles&, const std::string&, const TReplicateFileInfo&, bool&) { ++copied; };
    r.Replicate();
    if (r.LastStatus() != 0 || copied != 4) {
        std::fprintf(stderr, "run failed: status %d, %d files, %s\n", r.LastStatus(), copied,
                     r.LastErrorText().c_str());
        return 1;
    }
    std::ofstream(figureFile) << PeakKb() << "\n";
    return 0;
}

struct TRunFigures {
    double peakMb = 0;
    double seconds = 0;
};

TRunFigures SpawnRun(const std::string& self, const std::string& host, const std::string& dest) {
    std::filesystem::remove_all(dest);
    const std::string figureFile = dest + ".peak";
    std::vector<std::string> args = {self, "--run", host, dest, figureFile};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + self);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    TRunFigures figures;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a run failed");
    long peakKb = -1;
    std::ifstream(figureFile) >> peakKb;
    if (peakKb <= 0) throw std::runtime_error("a run gave no peak");
    figures.peakMb = peakKb / 1024.0;
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Summary(const char* label, const std::vector<double>& values, const char* unit) {
    std::printf("%-28s median %8.2f %s  (min %.2f, max %.2f, %zu rounds)\n", label, Median(values), unit,
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0) return RunOnce(argv[2], argv[3], argv[4]);
    int rounds = 5;
    int lines = 500000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--lines") == 0) lines = std::max(64, std::atoi(argv[i + 1]));
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    pwtest::TempDir dir;
    FakeFtpServer hostile;
    FakeFtpServer plain;
    hostile.Listing = HostileListing(lines);
    plain.Listing = StoriesListing();
    hostile.AnyFileContent = plain.AnyFileContent = "story";
    std::printf("hostile listing: %d lines, %.1f MB; four stories kept\n", lines,
                hostile.Listing.size() / 1048576.0);

    std::vector<double> floodPeak, plainPeak, extraPeak, floodTime, plainTime;
    for (int round = 0; round < rounds; ++round) {
        TRunFigures flood, alone;
        if (round % 2 == 0) {
            flood = SpawnRun(self, hostile.hostAndPort(), dir.file("flood"));
            alone = SpawnRun(self, plain.hostAndPort(), dir.file("plain"));
        } else {
            alone = SpawnRun(self, plain.hostAndPort(), dir.file("plain"));
            flood = SpawnRun(self, hostile.hostAndPort(), dir.file("flood"));
        }
        std::printf("round %d: flood %.1f MB peak, %.3f s; stories alone %.1f MB peak, %.3f s\n", round + 1,
                    flood.peakMb, flood.seconds, alone.peakMb, alone.seconds);
        floodPeak.push_back(flood.peakMb);
        plainPeak.push_back(alone.peakMb);
        extraPeak.push_back(flood.peakMb - alone.peakMb);
        floodTime.push_back(flood.seconds);
        plainTime.push_back(alone.seconds);
    }
    Summary("peak RSS, flood", floodPeak, "MB");
    Summary("peak RSS, stories alone", plainPeak, "MB");
    Summary("peak RSS the flood adds", extraPeak, "MB");
    Summary("run time, flood", floodTime, "s");
    Summary("run time, stories alone", plainTime, "s");
    return 0;
}
