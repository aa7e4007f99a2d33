#pragma once
// Starts a real FTP server (pyftpdlib, through tests/support/ftp_server.py) on
// 127.0.0.1 on a free port, serving one folder with a user and password and,
// unless switched off, anonymous access; and stops it again. The constructor
// returns once the server has greeted a test connection. Passive and active
// data connections both work; listing times are UTC. It can speak FTP over
// TLS (explicit, required for the login and every transfer, or implicit) with
// a self-signed certificate made when it starts, and it can stand for a
// distant server (FtpServerOptions::Wan): round trips, a bandwidth cap, a
// limit of connections per user.

#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace pwtest {

enum class FtpServerTls { None, Explicit, Implicit };

struct FtpServerOptions {
    std::string user = "plumwire";
    std::string password = "wire-secret";
    bool anonymous = true;
    FtpServerTls tls = FtpServerTls::None;
    // Where the certificate is made (or taken from, when cert.pem and key.pem
    // are there); a folder of the server's own when empty.
    std::string tlsDir;
    // A distant agency (all 0: loopback as it is). Each reply on the control
    // connection, and each data connection, waits one round trip first; a
    // data connection carries at most bytesPerSecond; a login beyond
    // maxConnectionsPerUser connections of one user is answered "421".
    int roundTripMs = 0;
    long bytesPerSecond = 0;
    int maxConnectionsPerUser = 0;
    // Record every command and data connection and whether it went over TLS
    // (see FtpServer::records).
    bool record = false;

    // The options of an agency a round trip of roundTripMs away.
    static FtpServerOptions Wan(int roundTripMs = 30) {
        FtpServerOptions options;
        options.roundTripMs = roundTripMs;
        return options;
    }
};

class FtpServer {
public:
    // root must exist; throws std::runtime_error when the server does not start.
    explicit FtpServer(std::string root, FtpServerOptions options = {});
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    const std::string& host() const { return host_; }  // "127.0.0.1"
    int port() const { return process_.port(); }
    std::string hostAndPort() const { return host_ + ":" + std::to_string(port()); }
    const std::string& root() const { return root_; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    // TLS only: the self-signed certificate (PEM; it is its own authority,
    // made out to 127.0.0.1 and localhost) and the pin of its public key,
    // "sha256//<base64>".
    std::string certFile() const;
    std::string pinnedKey() const;

    // With FtpServerOptions::record, what crossed the link so far, a line
    // each: "command tls|clear NAME" for every command read (the name only)
    // and "data tls|clear BYTES" for every data connection once it closed.
    std::vector<std::string> records() const;

    // Stops the server (also done by the destructor); idempotent.
    void stop();
    // The server's process (for benchmarks that count its CPU time).
    pid_t pid() const { return process_.pid(); }

private:
    std::string recordFile() const;

    std::unique_ptr<TempDir> ownTlsDir_;
    std::unique_ptr<TempDir> recordDir_;
    std::string tlsDir_;
    std::string root_;
    FtpServerOptions options_;
    std::string host_ = "127.0.0.1";
    ServerProcess process_;
};

// A file of tests/support (the helper scripts).
std::string SupportFilePath(const std::string& name);

// The python script the launcher runs.
std::string FtpServerScriptPath();

}  // namespace pwtest
