#pragma once
// Runs the real program as a child process for the headless mode's tests:
// its standard output and error go to files in a temporary folder (no pipe
// can fill up and stall it), the test can wait for a line, send signals and
// collect the exit status. A child still running when the object goes is
// killed, so none outlives a failed test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace apptest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // arguments[0] is the program's path; environment entries are added to
    // (or replace those of) the test's own environment.
    void Start(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment = {}) {
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (environment.count(name) == 0) envText.push_back(entry);
        }
        for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(spawned));
        }
        exited_ = false;
    }

    pid_t pid() const { return pid_; }
    std::string Output() const { return ReadIfThere(outPath_); }
    // The file standard output goes to (truncated, not replaced, at Start).
    const std::string& OutputPath() const { return outPath_; }
    std::string Errors() const { return ReadIfThere(errPath_); }

    // Waits until the standard output holds text (true) or the child has
    // ended or the time is up (false).
    bool WaitForOutput(const std::string& text, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (Output().find(text) != std::string::npos) return true;
            if (HasExited() || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void Signal(int signalNumber) const {
        if (pid_ > 0) ::kill(pid_, signalNumber);
    }

    // True once the child has ended (its status is kept).
    bool HasExited() {
        if (exited_) return true;
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) Reap(status);
        return exited_;
    }

    // The exit status (a signal that ended it as 128 + its number); the child
    // is killed and -1 returned when it has not ended within the time.
    int Wait(int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!HasExited()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                int status = 0;
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

private:
    void Reap(int status) {
        exited_ = true;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    static std::string ReadIfThere(const std::string& path) {
        return pw::FileExists(path) ? pw::ReadFileBytes(path) : std::string();
    }

    pwtest::TempDir dir_;
    std::string outPath_ = dir_.file("stdout.txt");
    std::string errPath_ = dir_.file("stderr.txt");
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

}  // namespace apptest
