#include "support/sshd_server.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/files.h"
#include "support/ftp_server.h"

namespace pwtest {

namespace {

// The key of an OpenSSH public key file: "<type> <base64>", without the comment.
std::string KeyOf(const std::string& publicKeyFile) {
    const std::string text = pw::ReadFileBytes(publicKeyFile);
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find_first_of(" \n", first + 1);
    if (second == std::string::npos) throw std::runtime_error("sshd: no key in " + publicKeyFile);
    return text.substr(0, second);
}

}  // namespace

SshdServer::SshdServer() {
    const passwd* pw = ::getpwuid(::getuid());
    if (pw == nullptr) throw std::runtime_error("sshd: the current user has no name");
    user_ = pw->pw_name;
    process_.Start("sshd", {"/usr/bin/python3", SupportFilePath("sshd_server.py"), "--dir", dir_.path()});
    const std::string hostPattern = "[" + host_ + "]:" + std::to_string(port());
    dir_.write("known_hosts", hostPattern + " " + KeyOf(dir_.file("host_key.pub")) + "\n");
    // The same type of key, another key: what a changed host key looks like.
    dir_.write("known_hosts.changed", hostPattern + " " + KeyOf(dir_.file("other_key.pub")) + "\n");
}

SshdServer::~SshdServer() { stop(); }

void SshdServer::stop() { process_.Stop(); }

std::string SshdServer::hostKeyFingerprint() const { return pw::ReadFileBytes(dir_.file("host_key.sha256")); }

std::string SshdServer::log() const {
    try {
        return pw::ReadFileBytes(dir_.file("sshd.log"));
    } catch (...) {
        return {};
    }
}

}  // namespace pwtest
