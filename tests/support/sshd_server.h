#pragma once
// Starts OpenSSH's sshd (through tests/support/sshd_server.py) on 127.0.0.1 on
// a free port as an SFTP-only server for the current user, with a host key
// and client keys made at start; and stops it again. Logins by key only;
// listing times are UTC.

#include <memory>
#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace pwtest {

class SshdServer {
public:
    // Throws std::runtime_error when sshd does not start.
    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    const std::string& host() const { return host_; }  // "127.0.0.1"
    int port() const { return process_.port(); }
    std::string hostAndPort() const { return host_ + ":" + std::to_string(port()); }
    // The user the tests run as, the one user who may log in.
    const std::string& user() const { return user_; }

    // The private key that may log in (its ".pub" beside it), and one that may not.
    std::string clientKey() const { return dir_.file("client_key"); }
    std::string otherKey() const { return dir_.file("other_key"); }
    // The host key's fingerprint, "SHA256:<base64>" as "ssh-keygen -l" shows it.
    std::string hostKeyFingerprint() const;
    // Known-hosts files: one that holds this server's host key, and one that
    // holds another key for the same host and port (a changed key).
    std::string knownHostsFile() const { return dir_.file("known_hosts"); }
    std::string changedKnownHostsFile() const { return dir_.file("known_hosts.changed"); }
    // sshd's log, for a test's failure message.
    std::string log() const;

    // Stops sshd (also done by the destructor); idempotent.
    void stop();

private:
    TempDir dir_;
    std::string host_ = "127.0.0.1";
    std::string user_;
    ServerProcess process_;
};

}  // namespace pwtest
