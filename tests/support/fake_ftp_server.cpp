/*
 * Runs a scripted FTP server on loopback on its own thread. The constructor binds a listener on a
 * free port and starts Serve, which polls it every 50 ms, accepts one control connection at a time
 * and runs Session on it until the client quits or hangs up, or Stop is called. Session splits the
 * input into CRLF lines, records each under mutex_ so Commands can read them from the test thread,
 * and answers a fixed set of verbs. EPSV or PASV opens a fresh data listener, which the next LIST,
 * NLST or RETR accepts once and closes. The public settings are read on the server thread without
 * locking.
 */
#include "support/fake_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// Binding port 0 lets the kernel pick a free port, which getsockname then reads back into port; a
// failed socket, bind or listen throws std::runtime_error.
int ListenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("fake ftp: socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error("fake ftp: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits up to timeoutMs for fd to become readable; false on time-out.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

// Loops because send may write only part of the data. It gives up silently on an error or a zero
// return, so a client that hung up cuts the reply short without an exception; MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void Reply(int fd, const std::string& line) { SendAll(fd, line + "\r\n"); }

}  // namespace

FakeFtpServer::FakeFtpServer() {
    listenFd_ = ListenLoopback(port_);
    // The listener is open before the thread starts, so Serve never polls a -1 descriptor.
    thread_ = std::thread([this] { Serve(); });
}

FakeFtpServer::~FakeFtpServer() { Stop(); }

// The thread is joined before the listener is closed because Serve polls listenFd_. A second call
// does nothing, since the thread is no longer joinable and listenFd_ is -1. The 50 ms waits notice
// stopping_ quickly, but a pending data accept can hold the join for up to 5 s.
void FakeFtpServer::Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

std::vector<std::string> FakeFtpServer::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void FakeFtpServer::Serve() {
    while (!stopping_) {
        if (!WaitReadable(listenFd_, 50)) continue;
        const int control = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0) continue;
        ++connections_;
        Session(control);
        ::close(control);
    }
}

void FakeFtpServer::Session(int control) {
    // With NeverGreet, incoming bytes are read and discarded without any reply until the peer
    // closes or Stop is called.
    if (NeverGreet) {
        while (!stopping_) {
            if (WaitReadable(control, 50)) {
                char sink[256];
                if (::recv(control, sink, sizeof sink, 0) <= 0) return;
            }
        }
        return;
    }
    Reply(control, "220 Fake server ready.");
    std::string buffer;
    int dataListen = -1;
    // Keeps at most one data listener per session. It is closed on every new EPSV or PASV, after
    // one accept, and when the session ends.
    auto closeDataListen = [&] {
        if (dataListen >= 0) ::close(dataListen);
        dataListen = -1;
    };
    // Accepts the passive data connection the client opens.
    auto acceptData = [&]() -> int {
        // Returns -1 when no passive command came first or when the client does not connect within
        // 5 s. Because the listener closes after one accept, each transfer needs its own EPSV or
        // PASV.
        if (dataListen < 0 || !WaitReadable(dataListen, 5000)) return -1;
        const int fd = ::accept4(dataListen, nullptr, nullptr, SOCK_CLOEXEC);
        closeDataListen();
        return fd;
    };
    // Lookup order: the exact name in Files, then AnyFileContent when it is non-empty, otherwise
    // false (550). An entry in Files with empty content still counts as found.
    auto fileFor = [&](const std::string& name, std::string& content) {
        const auto it = Files.find(name);
        if (it != Files.end()) {
            content = it->second;
            return true;
        }
        if (!AnyFileContent.empty()) {
            content = AnyFileContent;
            return true;
        }
        return false;
    };

    while (!stopping_) {
        // Only CRLF ends a line, so a bare LF stays in the buffer. A recv that returns 0 or fails
        // ends the session.
        const size_t eol = buffer.find("\r\n");
        if (eol == std::string::npos) {
            if (!WaitReadable(control, 50)) continue;
            char chunk[1024];
            const ssize_t n = ::recv(control, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        const std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(line);
        }
        // The verb is the text before the first space, compared case-sensitively; the argument is
        // the rest, so "RETR my file.txt" asks for "my file.txt".
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);

        if (verb == "USER") {
            Reply(control, "331 Password please.");
        } else if (verb == "PASS") {
            Reply(control, "230 Logged in.");
        } else if (verb == "PWD") {
            Reply(control, "257 \"/\" is the current directory.");
        } else if (verb == "CWD") {
            Reply(control, "250 OK.");
        } else if (verb == "TYPE") {
            Reply(control, "200 Type set.");
        } else if (verb == "EPSV" || verb == "PASV") {
            closeDataListen();
            int dataPort = 0;
            dataListen = ListenLoopback(dataPort);
            if (verb == "EPSV")
                Reply(control, "229 Entering extended passive mode (|||" + std::to_string(dataPort) + "|).");
            else
                Reply(control, "227 Entering passive mode (127,0,0,1," + std::to_string(dataPort / 256) +
                                   "," + std::to_string(dataPort % 256) + ").");
        } else if (verb == "SIZE") {
            std::string content;
            if (fileFor(arg, content))
                Reply(control, "213 " + std::to_string(content.size()));
            else
                Reply(control, "550 No such file.");
        } else if (verb == "LIST" || verb == "NLST") {
            // 150 goes out before the accept, and 226 follows even when no data connection
            // arrived.
            Reply(control, "150 Here comes the listing.");
            const int data = acceptData();
            if (data >= 0) {
                SendAll(data, Listing);
                ::close(data);
            }
            Reply(control, "226 Listing sent.");
        } else if (verb == "RETR") {
            std::string content;
            if (!fileFor(arg, content)) {
                Reply(control, "550 No such file.");
                continue;
            }
            const auto behaviour = RetrBehaviour.count(arg) ? RetrBehaviour.at(arg) : ERetr::Normal;
            Reply(control, "150 Opening data connection.");
            const int data = acceptData();
            if (data < 0) {
                Reply(control, "425 No data connection.");
                continue;
            }
            if (behaviour == ERetr::Normal) {
                SendAll(data, content);
                ::close(data);
                Reply(control, "226 Transfer complete.");
                continue;
            }
            // Integer division sends the first half, rounded down: 5 bytes send 2. BreakHalfway,
            // ShortButOk and StallHalfway all send this.
            SendAll(data, content.substr(0, content.size() / 2));
            if (behaviour == ERetr::StallHalfway) {
                // Hold both connections open until the client gives up.
                while (!stopping_) {
                    // The loop ends when the client closes the data connection or the control
                    // connection. MSG_PEEK leaves any command on the control socket unread for the
                    // main loop.
                    pollfd fds[2] = {{data, POLLIN, 0}, {control, POLLIN, 0}};
                    if (::poll(fds, 2, 50) > 0) {
                        char sink[256];
                        if ((fds[0].revents & (POLLIN | POLLHUP)) && ::recv(data, sink, sizeof sink, 0) <= 0)
                            break;
                        if ((fds[1].revents & (POLLIN | POLLHUP)) &&
                            ::recv(control, sink, sizeof sink, MSG_PEEK) <= 0)
                            break;
                    }
                }
                ::close(data);
                // No final reply is sent; the session goes back to reading commands.
                continue;
            }
            ::close(data);
            // ShortButOk lands here and claims success with 226 after half the file.
            Reply(control, behaviour == ERetr::BreakHalfway ? "426 Connection closed; transfer aborted."
                                                            : "226 Transfer complete.");
        } else if (verb == "QUIT") {
            Reply(control, "221 Bye.");
            break;
        } else {
            Reply(control, "502 Not implemented.");
        }
    }
    // Only the data listener is closed here; Serve closes the control socket.
    closeDataListen();
}
