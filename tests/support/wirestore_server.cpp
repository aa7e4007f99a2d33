#include "support/wirestore_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/paths.h"

extern char** environ;

namespace pwtest {

namespace {

std::string WireStoreProgram() { return ToolPath("wirestore"); }

}  // namespace

WireStoreServer::WireStoreServer(std::vector<std::string> extraArguments)
    : storeFolder_(dir_.file("store")), logPath_(dir_.file("lines.log")) {
    std::vector<std::string> arguments = {WireStoreProgram(), "--port", "0",
                                          "--address", "127.0.0.1", "--store", storeFolder_,
                                          "--log", logPath_, "--watch-stdin"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("wirestore: pipe failed");
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("wirestore: pipe failed");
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
        pid_ = -1;
        stop();
        throw std::runtime_error("wirestore: cannot start " + arguments[0] + ": " +
                                 std::strerror(spawned));
    }

    // The first output line is "PORT <n>".
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out[0], POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0) continue;
        char chunk[256];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (text.rfind("PORT ", 0) == 0) port_ = std::atoi(text.c_str() + 5);
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("wirestore: no port reported (output: \"" + text + "\")");
    }
}

WireStoreServer::~WireStoreServer() { stop(); }

void WireStoreServer::stop() {
    if (stdinPipe_ >= 0) {
        ::close(stdinPipe_);
        stdinPipe_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

std::vector<std::string> WireStoreServer::itemFiles() const {
    std::vector<std::string> names;
    for (const pw::FileInfo& info : pw::ScanFolder(storeFolder_, "item-*.txt").files) {
        names.push_back(info.name);
    }
    return names;
}

std::map<std::string, std::string> WireStoreServer::readItem(const std::string& fileName) const {
    std::map<std::string, std::string> fields;
    std::istringstream in(dir_.read("store/" + fileName));
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return fields;
}

std::vector<std::string> WireStoreServer::receivedLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace pwtest
