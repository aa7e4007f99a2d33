#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

extern char** environ;

namespace pwtest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// True once a connection to 127.0.0.1:port is greeted with a 220 reply.
bool Greets(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 200) <= 0) continue;
            char chunk[256];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) break;
            reply.append(chunk, static_cast<size_t>(got));
        }
        ok = reply.rfind("220", 0) == 0;
        const char quit[] = "QUIT\r\n";
        (void)!::send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string FtpServerScriptPath() {
    if (const char* env = std::getenv("PLUMWIRE_FTP_SERVER_SCRIPT"); env != nullptr && *env != 0)
        return env;
    // The script sits beside this source file.
    return pw::ExtractFilePath(__FILE__) + "ftp_server.py";
}

FtpServer::FtpServer(std::string root, FtpServerOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
    if (!pw::DirectoryExists(root_)) throw std::runtime_error("ftp server: no folder \"" + root_ + "\"");
    std::vector<std::string> arguments = {kPython, FtpServerScriptPath(), "--root", root_};
    if (!options_.user.empty()) {
        arguments.insert(arguments.end(), {"--user", options_.user, "--password", options_.password});
    }
    if (!options_.anonymous) arguments.push_back("--no-anonymous");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("ftp server: pipe failed");
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("ftp server: pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdinPipe_ = in[1];  // the server stops when this closes, also if the test dies
    if (spawned != 0) {
        ::close(out[0]);
        pid_ = -1;
        stop();
        throw std::runtime_error(std::string("ftp server: cannot start ") + kPython + ": " +
                                 std::strerror(spawned));
    }

    // The script prints "PORT <n>" once it listens.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out[0], POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0) continue;
        char chunk[256];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(out[0]);
    if (text.rfind("PORT ", 0) == 0) port_ = std::atoi(text.c_str() + 5);
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("ftp server: no port reported (output: \"" + text + "\")");
    }
    bool greeted = false;
    while (!greeted && std::chrono::steady_clock::now() < deadline) {
        greeted = Greets(port_);
        if (!greeted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!greeted) {
        stop();
        throw std::runtime_error("ftp server: port " + std::to_string(port_) + " does not answer");
    }
}

FtpServer::~FtpServer() { stop(); }

void FtpServer::stop() {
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

}  // namespace pwtest
