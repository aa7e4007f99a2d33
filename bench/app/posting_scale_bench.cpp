// The posting run's cost per story as the run grows: the headless program
// (plumwire --headless --once) posts a feed of 1,000 and of 16,000 new 2 KB
// stories to the wire store tool in --no-store mode, in alternating rounds.
// The posting run is timed from its "Posting N text items to Quoria..." line
// to its "Posting to wire completed." line, as the lines arrive on the
// program's standard output; replication and synchronisation are not in it.
//
// Prints per round the seconds and the cost per story, then for each size the
// median cost per story with its spread (min..max), and the ratio of the
// medians (16,000 over 1,000). Run from <build>/bench/app; arguments: rounds
// (default 3), the larger size (default 16000).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/wirestore_server.h"

extern char** environ;

namespace {

const std::string kProgram = PLUMWIRE_PROGRAM;

std::string Story(int number) {
    const std::string title = "NEWS Topic" + std::to_string(number) + " story of the day";
    std::string routing = "ZCZC " + std::to_string(number);
    routing.resize(116 - title.size(), ' ');
    std::string text = routing + "\r\n" + title + "\r\nVADNWS3 STORY " + std::to_string(number) + "\r\n\r\n";
    const std::string line = "The council voted on Tuesday to close the old bridge: \"for now\" & <soon>.\r\n";
    while (text.size() + line.size() + 6 < 2000) text += line;
    return text + "NNNN\r\n";
}

// One run of the program on a fresh home and a feed of count stories; the
// posting run's seconds.
double PostingRunSeconds(const std::string& feed, int count, const pwtest::WireStoreServer& store) {
    pwtest::TempDir home;
    home.write("plumwire.config", "[Plumwire]\r\nUseFtp=0\r\nBaseUrl=" + feed + "/\r\nWireStorePort=" +
                                      store.portText() + "\r\nDownloadAudio=0\r\n");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("PLUMWIRE_HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("PLUMWIRE_HOME=" + home.path());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = kProgram, headless = "--headless", once = "--once";
    char* argv[] = {program.data(), headless.data(), once.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("cannot start " + kProgram);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    using Clock = std::chrono::steady_clock;
    const std::string start = "Posting " + std::to_string(count) + " text items to Quoria...";
    Clock::time_point began{}, ended{};
    std::string pending;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        const Clock::time_point now = Clock::now();
        pending.append(buf, static_cast<size_t>(n));
        for (size_t lf; (lf = pending.find('\n')) != std::string::npos; pending.erase(0, lf + 1)) {
            const std::string line = pending.substr(0, lf);
            if (line.find(start) != std::string::npos) began = now;
            if (line.find("Posting to wire completed.") != std::string::npos) ended = now;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || began == Clock::time_point{} || ended == Clock::time_point{})
        throw std::runtime_error("the run did not post every story");
    return std::chrono::duration<double>(ended - began).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int large = argc > 2 ? std::atoi(argv[2]) : 16000;
    const std::vector<int> sizes = {1000, large};
    pwtest::TempDir feeds;
    std::map<int, std::string> feed;
    for (const int size : sizes) {
        feed[size] = feeds.file(std::to_string(size));
        pw::ForceDirectories(feed[size]);
        for (int i = 0; i < size; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "story%05d.txt", i);
            feeds.write(std::to_string(size) + "/" + name, Story(i));
        }
    }
    pwtest::WireStoreServer store({"--no-store"});
    std::map<int, std::vector<double>> perStory;
    for (int round = 1; round <= rounds; ++round) {
        for (const int size : sizes) {
            const double seconds = PostingRunSeconds(feed[size], size, store);
            perStory[size].push_back(seconds / size);
            std::printf("round %d  %6d stories  %8.3f s  %7.3f ms per story\n", round, size, seconds,
                        seconds / size * 1e3);
            std::fflush(stdout);
        }
    }
    for (const int size : sizes) {
        const auto& v = perStory[size];
        std::printf("%6d stories: median %.3f ms per story (spread %.3f..%.3f, %d rounds)\n", size,
                    Median(v) * 1e3, *std::min_element(v.begin(), v.end()) * 1e3,
                    *std::max_element(v.begin(), v.end()) * 1e3, rounds);
    }
    std::printf("cost per story, %d over 1000: %.3f\n", large, Median(perStory[large]) / Median(perStory[1000]));
    return 0;
}
