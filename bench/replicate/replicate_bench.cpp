// Mirroring a feed, side by side with the peer tools in one run:
// - the folder source on 10,000 small files against "rsync -a --delete", a
//   first copy into an empty folder and a run that finds nothing changed,
//   each side on its own and then side by side in alternating rounds;
// - the FTP source on 2,000 small files from the loopback pyftpdlib server
//   against lftp's "mirror", likewise.
// - the FTP first copy once more, alternating ours and lftp's in each round
//   with the loopback TIME_WAIT sockets of the round before drained first
//   (every download leaves one, and thousands of them slow the server's
//   choice of a passive port), with the CPU time of each client.
// - a distant agency (the test server with a 30 ms round trip): 2,000 stories
//   of 2 KB and 20 clips of 2 MB, ours with 4 connections against
//   lftp -c "mirror --parallel=4" (first copy; and with each data connection
//   capped at 2 MB/s), and against a plain lftp mirror when nothing changed;
//   rounds alternate, each round's ratio is printed. PLUMWIRE_WAN_STORIES and
//   PLUMWIRE_WAN_ROUNDS make the feed and the number of rounds smaller;
//   PLUMWIRE_WAN_CONNECTIONS sets the connections of both sides in the
//   first-copy rows (ours, and lftp's --parallel), 4 unless given.
// After the runs the ratios (ours / peer, real time) are printed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "replicate/replicate_ftp.h"
#include "replicate/ftp_text_settings.h"  // tests/replicate
#include "replicate/replicate_local.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

// Alternating rounds: each side goes first every other round, so neither
// always meets a warm (or a cold) cache.
template <typename Ours, typename Peer>
void RunInTurn(int round, const Ours& ours, const Peer& peer) {
    if (round % 2 == 0) {
        ours();
        peer();
    } else {
        peer();
        ours();
    }
}

// The real time fn takes, in milliseconds.
template <typename Fn>
double TimedMs(const Fn& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Rounds of ours and a peer in turn, each side giving its real time in ms.
// Each round's ratio is printed; the reported time is ours, the counters give
// both sides' means and the ratio's overall value and spread.
template <typename Ours, typename Peer>
void AlternateRounds(benchmark::State& state, const std::string& peerName, const Ours& ours, const Peer& peer) {
    std::vector<double> ratios;
    double oursTotal = 0, peerTotal = 0;
    int round = 0;
    for (auto _ : state) {
        double oursMs = 0, peerMs = 0;
        RunInTurn(round, [&] { oursMs = ours(); }, [&] { peerMs = peer(); });
        ++round;
        state.SetIterationTime(oursMs / 1000.0);
        oursTotal += oursMs;
        peerTotal += peerMs;
        ratios.push_back(oursMs / peerMs);
        std::printf("  round %d: ours %.1f ms, %s %.1f ms, ratio %.3f\n", round, oursMs, peerName.c_str(), peerMs,
                    oursMs / peerMs);
        std::fflush(stdout);
    }
    if (round == 0) return;
    state.counters["ours_ms"] = oursTotal / round;
    state.counters[peerName + "_ms"] = peerTotal / round;
    state.counters["ratio"] = oursTotal / peerTotal;
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

constexpr int kFolderFiles = 10000;
constexpr int kFtpFiles = 2000;

pwtest::TempDir& Work() {
    static pwtest::TempDir dir;
    return dir;
}

// A feed of count story files of 1 to 3 KB.
void MakeFeed(const std::string& folder, int count) {
    pw::ForceDirectories(folder);
    std::string body;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/story-%05d.txt", i);
        body.assign(1024 + (i * 37) % 2048, static_cast<char>('a' + i % 26));
        const std::string path = folder + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
            throw std::runtime_error("cannot write " + path);
        ::close(fd);
    }
}

void Empty(const std::string& folder) {
    std::filesystem::remove_all(folder);
    pw::ForceDirectories(folder);
}

// Runs a program with its output discarded; throws unless it exits with 0.
// Returns the CPU seconds (user + system) it used.
double Spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OwnCpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds a process has used so far (utime + stime of /proc/<pid>/stat).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Loopback TCP sockets in TIME_WAIT (state 06 in /proc/net/tcp).
int LoopbackTimeWait() {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    int count = 0;
    std::getline(in, line);
    while (std::getline(in, line))
        if (line.find(" 06 ") != std::string::npos && line.find("0100007F:") != std::string::npos) ++count;
    return count;
}

// Waits (at most 90 s) until the TIME_WAIT sockets of earlier runs are gone.
void DrainTimeWait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (LoopbackTimeWait() > 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

size_t CountFiles(const std::string& folder) { return pw::ScanFolder(folder, "*").files.size(); }

void Check(benchmark::State& state, const std::string& folder, size_t expected) {
    if (CountFiles(folder) != expected) state.SkipWithError("the mirror is incomplete");
}

// ---- folder source against rsync ----

const std::string& FolderFeed() {
    static const std::string folder = [] {
        const std::string f = Work().file("feed");
        MakeFeed(f, kFolderFiles);
        return f;
    }();
    return folder;
}

void ConfigureLocal(TReplicateLocal& r, const std::string& dest) {
    // The main window's copy options.
    r.SetSourcePath(FolderFeed());
    r.SetDestinationPath(dest);
    r.SetSourceFileMask("*.txt");
    r.SetCreateDestPath(true);
    r.SetIgnoreDate(true);
}

void RunLocal(benchmark::State& state, TReplicateLocal& r) {
    r.Replicate();
    if (r.LastStatus() != 0) state.SkipWithError(r.StatusText(r.LastStatus()).c_str());
}

void RunRsync(const std::string& dest) { Spawn({"rsync", "-a", "--delete", FolderFeed() + "/", dest + "/"}); }

void Folder_FirstCopy_Plumwire(benchmark::State& state) {
    const std::string dest = Work().file("local-ours");
    TReplicateLocal r;
    ConfigureLocal(r, dest);
    for (auto _ : state) {
        state.PauseTiming();
        Empty(dest);
        state.ResumeTiming();
        RunLocal(state, r);
    }
    Check(state, dest, kFolderFiles);
}

void Folder_FirstCopy_Rsync(benchmark::State& state) {
    const std::string dest = Work().file("local-rsync");
    for (auto _ : state) {
        state.PauseTiming();
        Empty(dest);
        state.ResumeTiming();
        RunRsync(dest);
    }
    Check(state, dest, kFolderFiles);
}

void Folder_NoChange_Plumwire(benchmark::State& state) {
    const std::string dest = Work().file("local-ours");
    TReplicateLocal r;
    ConfigureLocal(r, dest);
    Empty(dest);
    RunLocal(state, r);
    int copies = 0;
    r.OnCopyStartFile = [&](TCustomReplicateFiles&, const std::string&, std::int64_t, int, int, bool&) {
        ++copies;
    };
    for (auto _ : state) RunLocal(state, r);
    if (copies != 0) state.SkipWithError("files were copied again");
}

void Folder_NoChange_Rsync(benchmark::State& state) {
    const std::string dest = Work().file("local-rsync");
    Empty(dest);
    RunRsync(dest);
    for (auto _ : state) RunRsync(dest);
    Check(state, dest, kFolderFiles);
}

// ---- FTP source against lftp ----

pwtest::FtpServer& Server() {
    static std::unique_ptr<pwtest::FtpServer> server = [] {
        MakeFeed(Work().file("ftp/news"), kFtpFiles);
        return std::make_unique<pwtest::FtpServer>(Work().file("ftp"));
    }();
    return *server;
}

void ConfigureFtp(TReplicateFtpToLocal& r, const std::string& dest) {
    SetTextPhaseSettings(r, Server(), dest, /*passive=*/true);
}

void RunFtp(benchmark::State& state, TReplicateFtpToLocal& r) {
    r.Replicate();
    if (r.LastStatus() != 0)
        state.SkipWithError((r.StatusText(r.LastStatus()) + " " + r.LastErrorText()).c_str());
}

double RunLftp(const std::string& dest) {
    const pwtest::FtpServer& s = Server();
    return Spawn({"lftp", "-c",
           "set ftp:ssl-allow no; set ftp:passive-mode on; set net:max-retries 1; "
           "open -u " + s.user() + "," + s.password() + " -p " + std::to_string(s.port()) + " " +
               s.host() + "; mirror /news " + dest});
}

void Ftp_FirstCopy_Plumwire(benchmark::State& state) {
    const std::string dest = Work().file("ftp-ours");
    TReplicateFtpToLocal r;
    ConfigureFtp(r, dest);
    for (auto _ : state) {
        state.PauseTiming();
        Empty(dest);
        state.ResumeTiming();
        RunFtp(state, r);
    }
    Check(state, dest, kFtpFiles);
}

void Ftp_FirstCopy_Lftp(benchmark::State& state) {
    const std::string dest = Work().file("ftp-lftp");
    Server();
    for (auto _ : state) {
        state.PauseTiming();
        Empty(dest);
        state.ResumeTiming();
        RunLftp(dest);
    }
    Check(state, dest, kFtpFiles);
}

void Ftp_NoChange_Plumwire(benchmark::State& state) {
    const std::string dest = Work().file("ftp-ours");
    TReplicateFtpToLocal r;
    ConfigureFtp(r, dest);
    Empty(dest);
    RunFtp(state, r);
    int copies = 0;
    r.OnCopyStartFile = [&](TCustomReplicateFiles&, const std::string&, std::int64_t, int, int, bool&) {
        ++copies;
    };
    for (auto _ : state) RunFtp(state, r);
    if (copies != 0) state.SkipWithError("files were copied again");
}

void Ftp_NoChange_Lftp(benchmark::State& state) {
    const std::string dest = Work().file("ftp-lftp");
    Server();
    Empty(dest);
    RunLftp(dest);
    for (auto _ : state) RunLftp(dest);
    Check(state, dest, kFtpFiles);
}

// Rounds of ours and rsync's in turn (the order swapped every round).
// firstCopy: each round starts from empty folders; otherwise both mirrors are
// complete and nothing changed. Each round's ratio is printed.
void FolderSideBySide(benchmark::State& state, bool firstCopy) {
    const std::string oursDest = Work().file("local-ours-turn");
    const std::string rsyncDest = Work().file("local-rsync-turn");
    TReplicateLocal r;
    ConfigureLocal(r, oursDest);
    Empty(oursDest);
    Empty(rsyncDest);
    if (!firstCopy) {
        RunLocal(state, r);
        RunRsync(rsyncDest);
    }
    // Pending write-back (the deletions of the round before) is flushed
    // first, so that neither side pays for the other's.
    AlternateRounds(
        state, "rsync",
        [&] {
            if (firstCopy) Empty(oursDest);
            ::sync();
            return TimedMs([&] { RunLocal(state, r); });
        },
        [&] {
            if (firstCopy) Empty(rsyncDest);
            ::sync();
            return TimedMs([&] { RunRsync(rsyncDest); });
        });
    Check(state, oursDest, kFolderFiles);
    Check(state, rsyncDest, kFolderFiles);
}
void Folder_FirstCopy_SideBySide(benchmark::State& state) { FolderSideBySide(state, true); }
void Folder_NoChange_SideBySide(benchmark::State& state) { FolderSideBySide(state, false); }
BENCHMARK(Folder_FirstCopy_SideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(Folder_NoChange_SideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

#define PW_BENCH(fn, n) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(n)
PW_BENCH(Folder_FirstCopy_Plumwire, 3);
PW_BENCH(Folder_FirstCopy_Rsync, 3);
PW_BENCH(Folder_NoChange_Plumwire, 5);
PW_BENCH(Folder_NoChange_Rsync, 5);
PW_BENCH(Ftp_FirstCopy_Plumwire, 3);
PW_BENCH(Ftp_FirstCopy_Lftp, 3);
PW_BENCH(Ftp_NoChange_Plumwire, 5);
PW_BENCH(Ftp_NoChange_Lftp, 5);

// Rounds of one first copy each, ours and lftp's in turn (the order swapped
// every round), each after the TIME_WAIT sockets are drained. The reported
// time is ours; the counters give both sides' mean real and CPU time.
void Ftp_FirstCopy_SideBySide(benchmark::State& state) {
    const std::string oursDest = Work().file("ftp-ours");
    const std::string lftpDest = Work().file("ftp-lftp");
    TReplicateFtpToLocal r;
    ConfigureFtp(r, oursDest);
    double oursMs = 0, lftpMs = 0, oursCpu = 0, lftpCpu = 0, oursServerCpu = 0, lftpServerCpu = 0;
    const pid_t server = Server().pid();
    int round = 0;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        double ours = 0, lftp = 0, oursSrv = 0, lftpSrv = 0;
        auto runOurs = [&] {
            Empty(oursDest);
            DrainTimeWait();
            const double cpu0 = OwnCpuSeconds();
            const double server0 = ProcessCpuSeconds(server);
            const auto t0 = Clock::now();
            RunFtp(state, r);
            ours = ms(Clock::now() - t0);
            oursCpu += OwnCpuSeconds() - cpu0;
            oursSrv = ProcessCpuSeconds(server) - server0;
        };
        auto runLftp = [&] {
            Empty(lftpDest);
            DrainTimeWait();
            const double server0 = ProcessCpuSeconds(server);
            const auto t0 = Clock::now();
            lftpCpu += RunLftp(lftpDest);
            lftp = ms(Clock::now() - t0);
            lftpSrv = ProcessCpuSeconds(server) - server0;
        };
        RunInTurn(round, runOurs, runLftp);
        ++round;
        state.SetIterationTime(ours / 1000.0);
        oursMs += ours;
        lftpMs += lftp;
        oursServerCpu += oursSrv;
        lftpServerCpu += lftpSrv;
        std::printf("  round %d: ours %.0f ms, lftp %.0f ms, ratio %.3f; server CPU %.0f vs %.0f ms\n", round,
                    ours, lftp, ours / lftp, oursSrv * 1000, lftpSrv * 1000);
        std::fflush(stdout);
    }
    Check(state, oursDest, kFtpFiles);
    Check(state, lftpDest, kFtpFiles);
    state.counters["ours_ms"] = oursMs / round;
    state.counters["lftp_ms"] = lftpMs / round;
    state.counters["ratio"] = oursMs / lftpMs;
    state.counters["ours_cpu_ms_per_file"] = oursCpu * 1000 / round / kFtpFiles;
    state.counters["lftp_cpu_ms_per_file"] = lftpCpu * 1000 / round / kFtpFiles;
    // The server's share: what each client's dialogue costs it.
    state.counters["server_cpu_ms_per_file_ours"] = oursServerCpu * 1000 / round / kFtpFiles;
    state.counters["server_cpu_ms_per_file_lftp"] = lftpServerCpu * 1000 / round / kFtpFiles;
}
BENCHMARK(Ftp_FirstCopy_SideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// ---- a distant agency: round trips, optionally a bandwidth cap ----

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

int WanStories() { return EnvInt("PLUMWIRE_WAN_STORIES", 2000); }
int WanConnections() { return EnvInt("PLUMWIRE_WAN_CONNECTIONS", 4); }
constexpr int kWanClips = 20;

// The WAN feed: stories of 2 KB and clips of 2 MB, in one folder.
const std::string& WanRoot() {
    static const std::string root = [] {
        const std::string folder = Work().file("wan/news");
        pw::ForceDirectories(folder);
        const std::string story(2048, 's');
        std::string clip(2 << 20, 'c');
        for (int i = 0; i < WanStories(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/story-%05d.txt", i);
            pw::WriteFileAtomically(folder + name, story);
        }
        for (int i = 0; i < kWanClips; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/clip-%02d.mp2", i);
            clip[0] = static_cast<char>('a' + i);
            pw::WriteFileAtomically(folder + name, clip);
        }
        return Work().file("wan");
    }();
    return root;
}

double RunLftpMirror(const pwtest::FtpServer& s, const std::string& dest, int parallel) {
    std::string mirror = "mirror ";
    if (parallel > 1) mirror += "--parallel=" + std::to_string(parallel) + " ";
    return Spawn({"lftp", "-c",
                  "set ftp:ssl-allow no; set ftp:passive-mode on; set net:max-retries 1; "
                  "open -u " + s.user() + "," + s.password() + " -p " + std::to_string(s.port()) + " " +
                      s.host() + "; " + mirror + "/news " + dest});
}

// Rounds of ours and lftp's in turn (order swapped every round). firstCopy:
// each round starts from empty folders; otherwise both mirrors are complete
// and nothing changed.
void WanSideBySide(benchmark::State& state, long bytesPerSecond, bool firstCopy, int lftpParallel) {
    pwtest::FtpServerOptions options = pwtest::FtpServerOptions::Wan(30);
    options.bytesPerSecond = bytesPerSecond;
    pwtest::FtpServer server(WanRoot(), options);
    const std::string oursDest = Work().file("wan-ours");
    const std::string lftpDest = Work().file("wan-lftp");
    TReplicateFtpToLocal r;
    SetTextPhaseSettings(r, server, oursDest, /*passive=*/true);
    r.SetSourceFileMask("*.*");
    r.SetConnections(WanConnections());
    const size_t files = static_cast<size_t>(WanStories() + kWanClips);
    if (!firstCopy) {
        Empty(oursDest);
        Empty(lftpDest);
        r.Replicate();
        RunLftpMirror(server, lftpDest, lftpParallel);
    }
    AlternateRounds(
        state, "lftp",
        [&] {
            if (firstCopy) Empty(oursDest);
            DrainTimeWait();
            return TimedMs([&] { RunFtp(state, r); });
        },
        [&] {
            if (firstCopy) Empty(lftpDest);
            DrainTimeWait();
            return TimedMs([&] { RunLftpMirror(server, lftpDest, lftpParallel); });
        });
    Check(state, oursDest, files);
    Check(state, lftpDest, files);
}

void Wan_FirstCopy_VsLftpParallel4(benchmark::State& state) { WanSideBySide(state, 0, true, WanConnections()); }
void Wan_NoChange_VsLftpMirror(benchmark::State& state) { WanSideBySide(state, 0, false, 1); }
void Wan_Capped2MBs_FirstCopy_VsLftpParallel4(benchmark::State& state) {
    WanSideBySide(state, 2L << 20, true, WanConnections());
}
#define PW_WAN(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(EnvInt("PLUMWIRE_WAN_ROUNDS", 4))
PW_WAN(Wan_FirstCopy_VsLftpParallel4);
PW_WAN(Wan_NoChange_VsLftpMirror);
PW_WAN(Wan_Capped2MBs_FirstCopy_VsLftpParallel4);

// Keeps each benchmark's real time per iteration to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred)
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {
            {"Folder_FirstCopy_Plumwire", "Folder_FirstCopy_Rsync"},
            {"Folder_NoChange_Plumwire", "Folder_NoChange_Rsync"},
            {"Ftp_FirstCopy_Plumwire", "Ftp_FirstCopy_Lftp"},
            {"Ftp_NoChange_Plumwire", "Ftp_NoChange_Lftp"},
        };
        std::printf("\nRatios, ours / peer (real time; below 1 means faster than the peer):\n");
        for (const auto& [ours, peer] : pairs) {
            const auto a = times_.find(ours);
            const auto b = times_.find(peer);
            if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
            std::printf("  %-28s / %-24s %.3f  (%.1f ms vs %.1f ms)\n", ours, peer,
                        a->second / b->second, a->second, b->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
