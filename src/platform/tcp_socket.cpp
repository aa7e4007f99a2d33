/*
 * Resolves IPv4 addresses and ports, and runs a non-blocking TCP client socket whose every wait
 * goes through Wait. Wait polls in slices of at most 50 ms, checks the stop flag before each
 * slice, and makes one last zero-time poll once the deadline has passed. Connect, SendAll and
 * Receive each call Wait before the system call that could block, then map its result to their
 * own. Connect closes any open socket first and closes it again on each failure, so fd_ is -1
 * whenever it returns false.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/stop_flag.h"

namespace pw {

namespace {

// Waits are cut into slices so that a stop request is noticed quickly.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(50);

}  // namespace

// A full decimal string counts only within 1 to 65535: "8080" gives 8080, while "0" and "70000"
// give 0. Text with trailing characters, such as "80x", goes on to the service lookup instead.
int ResolvePort(const std::string& port) {
    int value = 0;
    const char* first = port.data();
    const char* last = port.data() + port.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (!port.empty() && ec == std::errc() && ptr == last) {
        return (value > 0 && value <= 65535) ? value : 0;
    }
    if (port.empty()) return 0;
    // A service name: looked up in the local services database only.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_NUMERICHOST with the loopback literal keeps the host part from any name lookup, so only
    // the service name is resolved.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo("127.0.0.1", port.c_str(), &hints, &result) != 0 || result == nullptr) {
        return 0;
    }
    int found = 0;
    if (result->ai_addr != nullptr && result->ai_family == AF_INET) {
        // The port comes back in network byte order and is converted to a plain number here.
        found = ntohs(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_port);
    }
    freeaddrinfo(result);
    return found;
}

bool ResolveIPv4(const std::string& host, const std::string& port, sockaddr_in& address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    const int portNumber = ResolvePort(port);
    // The port is checked before the host, so an unusable port fails without a name lookup; the
    // address is then left zeroed except for its family.
    if (portNumber == 0 || host.empty()) return false;
    address.sin_port = htons(static_cast<std::uint16_t>(portNumber));
    // A dotted IPv4 literal is used as it is; only other text goes to getaddrinfo.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    bool found = false;
    // The first IPv4 entry wins; the family check also guards the cast to sockaddr_in.
    for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            address.sin_addr = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

TcpSocket::Clock::time_point TcpSocket::DeadlineAfter(int seconds) {
    // A negative count is clamped to 0, giving a deadline of now, which Wait turns into a single
    // non-blocking poll.
    return Clock::now() + std::chrono::seconds(std::max(seconds, 0));
}

TcpSocket::~TcpSocket() { Close(); }

void TcpSocket::Close() {
    // Calling Close again, or on a socket that was never opened, does nothing.
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

TcpSocket::WaitResult TcpSocket::Wait(short events, Clock::time_point deadline,
                                      const StopFlag* stop) {
    if (fd_ < 0) return WaitResult::Failed;
    for (;;) {
        // Because the flag is checked before every slice, a stop request is seen within about one
        // 50 ms slice.
        if (stop != nullptr && stop->Requested()) return WaitResult::Stopped;
        const auto now = Clock::now();
        if (now >= deadline) {
            // One last look without waiting, so that a zero time-out still
            // sees a socket that is ready already.
            pollfd probe{fd_, events, 0};
            const int ready = ::poll(&probe, 1, 0);
            if (ready > 0) return WaitResult::Ready;
            return ready < 0 && errno != EINTR ? WaitResult::Failed : WaitResult::TimedOut;
        }
        // Slices are rounded up to whole milliseconds. With 0.3 ms left the poll lasts 1 ms rather
        // than 0, so the loop does not spin before the deadline.
        const auto slice = std::min<Clock::duration>(deadline - now, kStopCheckInterval);
        const int ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(slice).count());
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, ms);
        if (ready > 0) return WaitResult::Ready;  // also on POLLERR/POLLHUP: the call tells
        // EINTR just starts another slice; the deadline is an absolute time, so interruptions do
        // not extend it.
        if (ready < 0 && errno != EINTR) return WaitResult::Failed;
    }
}

bool TcpSocket::Connect(const sockaddr_in& address, int timeoutSeconds, const StopFlag* stop) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) return false;
    // A non-blocking connect can still complete at once, for example to a local address.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // EINPROGRESS and EINTR leave the connection pending; the socket turns writable when it either
    // succeeds or fails.
    if (errno != EINPROGRESS && errno != EINTR) {
        Close();
        return false;
    }
    if (Wait(POLLOUT, DeadlineAfter(timeoutSeconds), stop) != WaitResult::Ready) {
        Close();
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Writability alone does not mean success, since a refused connection also becomes writable.
    // SO_ERROR tells the two apart.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        Close();
        return false;
    }
    return true;
}

bool TcpSocket::SendAll(std::string_view data, int timeoutSeconds, const StopFlag* stop) {
    // With no overall limit, only each single wait is bounded.
    return SendAll(data, timeoutSeconds, stop, Clock::time_point::max());
}

bool TcpSocket::SendAll(std::string_view data, int timeoutSeconds, const StopFlag* stop, Clock::time_point limit) {
    if (fd_ < 0) return false;
    while (!data.empty()) {
        // The per-wait deadline is recomputed on each pass and capped by limit. With a 10 s
        // time-out and limit 3 s away, the wait lasts at most 3 s.
        if (Wait(POLLOUT, std::min(DeadlineAfter(timeoutSeconds), limit), stop) != WaitResult::Ready) return false;
        // MSG_NOSIGNAL makes a closed peer fail the send with EPIPE instead of raising SIGPIPE.
        const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        if (sent == 0) return false;
        // A partial send drops only the bytes that went, and the loop waits again for the rest.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

TcpSocket::ReceiveStatus TcpSocket::Receive(char* buffer, std::size_t capacity,
                                            std::size_t& received, Clock::time_point deadline,
                                            const StopFlag* stop) {
    received = 0;
    if (fd_ < 0) return ReceiveStatus::Failed;
    for (;;) {
        switch (Wait(POLLIN, deadline, stop)) {
            case WaitResult::Ready: break;
            case WaitResult::TimedOut: return ReceiveStatus::TimedOut;
            case WaitResult::Stopped: return ReceiveStatus::Stopped;
            case WaitResult::Failed: return ReceiveStatus::Failed;
        }
        // Zero capacity fails even on a ready socket, because recv into no room would return 0 and
        // be read as Closed.
        if (capacity == 0) return ReceiveStatus::Failed;
        const ssize_t got = ::recv(fd_, buffer, capacity, 0);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return ReceiveStatus::Data;
        }
        if (got == 0) return ReceiveStatus::Closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        // A reset or broken pipe is reported as the peer closing, not as a socket failure.
        if (errno == ECONNRESET || errno == EPIPE) return ReceiveStatus::Closed;
        return ReceiveStatus::Failed;
    }
}

}  // namespace pw
