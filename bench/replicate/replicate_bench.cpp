// Mirroring a feed, side by side with the peer tools in one run:
// - the folder source on 10,000 small files against "rsync -a --delete", a
//   first copy into an empty folder and a run that finds nothing changed;
// - the FTP source on 2,000 small files from the loopback pyftpdlib server
//   against lftp's "mirror", likewise.
// After the runs the ratios (ours / peer, real time) are printed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
void Spawn(std::vector<std::string> arguments) {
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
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

void RunLftp(const std::string& dest) {
    const pwtest::FtpServer& s = Server();
    Spawn({"lftp", "-c",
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

#define PW_BENCH(fn, n) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(n)
PW_BENCH(Folder_FirstCopy_Plumwire, 3);
PW_BENCH(Folder_FirstCopy_Rsync, 3);
PW_BENCH(Folder_NoChange_Plumwire, 5);
PW_BENCH(Folder_NoChange_Rsync, 5);
PW_BENCH(Ftp_FirstCopy_Plumwire, 3);
PW_BENCH(Ftp_FirstCopy_Lftp, 3);
PW_BENCH(Ftp_NoChange_Plumwire, 5);
PW_BENCH(Ftp_NoChange_Lftp, 5);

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
