/*
 * Launches the Python FTP script as a child process through ServerProcess, with a command line
 * built from FtpServerOptions. The constructor blocks until the server greets on the port the
 * child reported. The TLS folder, when the object makes its own, and the record file live in
 * TempDirs owned by the object, so they last as long as it does. records reads back the file the
 * script writes, and both stop and the destructor end the child through ServerProcess::Stop.
 */
#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

namespace pwtest {

namespace {

// ServerProcess passes argv[0] straight to posix_spawn, which does not search PATH, so the
// interpreter needs a full path.
constexpr const char* kPython = "/usr/bin/python3";

// True once a connection to 127.0.0.1:port is greeted with a 220 reply. The
// probe says QUIT unless the server records commands, whose record holds the
// program's commands only.
bool Greets(int port, bool quit) {
    // Reads until the first newline, an EOF or the 5 s deadline; only a reply that starts with
    // "220" counts. A failed socket or connect returns false, and the caller retries.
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
        const char quitCommand[] = "QUIT\r\n";
        if (quit) (void)!::send(fd, quitCommand, sizeof quitCommand - 1, MSG_NOSIGNAL);
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string SupportFilePath(const std::string& name) {
    // The support folder is found next to the path in PLUMWIRE_DEFAULT_TEST_DATA, which is fixed
    // when the tests are built.
    return pw::JoinPath(pw::ExtractFilePath(std::string(PLUMWIRE_DEFAULT_TEST_DATA)) + "support", name);
}

std::string FtpServerScriptPath() {
    // A non-empty PLUMWIRE_FTP_SERVER_SCRIPT overrides the script's location; an empty one is
    // ignored.
    if (const char* env = std::getenv("PLUMWIRE_FTP_SERVER_SCRIPT"); env != nullptr && *env != 0)
        return env;
    // The script sits beside this source file, in the support folder next to
    // the test data (__FILE__ may be relative when ccache rewrites paths).
    return SupportFilePath("ftp_server.py");
}

FtpServer::FtpServer(std::string root, FtpServerOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
    if (!pw::DirectoryExists(root_)) throw std::runtime_error("ftp server: no folder \"" + root_ + "\"");
    std::vector<std::string> arguments = {kPython, FtpServerScriptPath(), "--root", root_};
    // An empty user adds no --user or --password flag at all.
    if (!options_.user.empty()) {
        arguments.insert(arguments.end(), {"--user", options_.user, "--password", options_.password});
    }
    if (!options_.anonymous) arguments.push_back("--no-anonymous");
    if (options_.tls != FtpServerTls::None) {
        tlsDir_ = options_.tlsDir;
        // With no tlsDir given, the object makes its own folder; tlsDir_ then feeds certFile and
        // pinnedKey.
        if (tlsDir_.empty()) {
            ownTlsDir_ = std::make_unique<TempDir>();
            tlsDir_ = ownTlsDir_->path();
        }
        arguments.insert(arguments.end(),
                         {"--tls", options_.tls == FtpServerTls::Explicit ? "explicit" : "implicit",
                          "--tls-dir", tlsDir_});
    }
    // Zero or negative values add no flag, which leaves the loopback link as it is.
    if (options_.roundTripMs > 0)
        arguments.insert(arguments.end(), {"--round-trip-ms", std::to_string(options_.roundTripMs)});
    if (options_.bytesPerSecond > 0)
        arguments.insert(arguments.end(), {"--rate", std::to_string(options_.bytesPerSecond)});
    if (options_.maxConnectionsPerUser > 0)
        arguments.insert(arguments.end(), {"--max-per-user", std::to_string(options_.maxConnectionsPerUser)});
    if (options_.record) {
        // The record file's path is fixed before the child starts, because it goes on the command
        // line.
        recordDir_ = std::make_unique<TempDir>();
        arguments.insert(arguments.end(), {"--record", recordFile()});
    }
    // The server stops when its input closes, also if the test dies.
    process_.Start("ftp server", std::move(arguments));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool greeted = false;
    while (!greeted && std::chrono::steady_clock::now() < deadline) {
        // An implicit TLS server greets only after a handshake; it listens
        // once it has told its port.
        greeted = options_.tls == FtpServerTls::Implicit || Greets(port(), !options_.record);
        if (!greeted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!greeted) {
        // The child is stopped before the exception leaves the constructor.
        stop();
        throw std::runtime_error("ftp server: port " + std::to_string(port()) + " does not answer");
    }
}

FtpServer::~FtpServer() { stop(); }

std::string FtpServer::certFile() const { return tlsDir_.empty() ? "" : pw::JoinPath(tlsDir_, "cert.pem"); }

std::string FtpServer::pinnedKey() const {
    // Without TLS this returns an empty string; otherwise it returns the content of pin.txt in the
    // TLS folder as it stands.
    if (tlsDir_.empty()) return {};
    return pw::ReadFileBytes(pw::JoinPath(tlsDir_, "pin.txt"));
}

std::string FtpServer::recordFile() const { return recordDir_ ? recordDir_->file("record.txt") : ""; }

std::vector<std::string> FtpServer::records() const {
    std::vector<std::string> lines;
    if (!recordDir_ || !pw::FileExists(recordFile())) return lines;
    const std::string text = pw::ReadFileBytes(recordFile());
    size_t start = 0;
    // Only text ending in '\n' becomes a line, so a line the script is still writing is left out
    // until it is complete.
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void FtpServer::stop() { process_.Stop(); }

}  // namespace pwtest
