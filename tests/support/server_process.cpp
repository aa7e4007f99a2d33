/*
 * Spawns a server program with its stdout and stdin on pipes, waits for a first output line "PORT
 * <n>", and keeps pid_, port_ and the write end of the stdin pipe. Stop closes that pipe, sends
 * SIGTERM and reaps the child. Start calls Stop first, so one object can be restarted.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pwtest {

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Start(const std::string& label, std::vector<std::string> arguments) {
    Stop();
    port_ = 0;
    std::vector<char*> argv;
    // argv points into arguments, which stays alive until posix_spawn has copied it.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    int in[2];
    // O_CLOEXEC keeps the pipe ends out of the child except for the two duplicated onto stdout and
    // stdin.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(label + ": pipe failed");
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error(label + ": pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdinPipe_ = in[1];
    if (spawned != 0) {
        ::close(out[0]);
        // With pid_ at -1, Stop only closes the stdin pipe.
        pid_ = -1;
        Stop();
        throw std::runtime_error(label + ": cannot start " + arguments[0] + ": " + std::strerror(spawned));
    }

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits up to 20 s for the first newline; everything after it is dropped with the pipe.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out[0], POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0) continue;
        char chunk[256];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(out[0]);
    // Output that does not begin with "PORT ", or a port of 0 or below, stops the child and throws
    // with the text received.
    if (text.rfind("PORT ", 0) == 0) port_ = std::atoi(text.c_str() + 5);
    if (port_ <= 0) {
        Stop();
        throw std::runtime_error(label + ": no port reported (output: \"" + text + "\")");
    }
}

void ServerProcess::Stop() {
    if (stdinPipe_ >= 0) {
        ::close(stdinPipe_);
        stdinPipe_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Retries waitpid when a signal interrupts it, so the child is always reaped before pid_
        // is cleared.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

}  // namespace pwtest
