/*
 * Tests port and IPv4 address resolution, and TcpSocket's Connect, SendAll and Receive against a
 * loopback listener in the same process. Each Receive call returns one status (Data, Closed,
 * TimedOut, Stopped or Failed), bounded by its deadline and an optional StopFlag. SendAll fails
 * when its time-out passes or a stop is requested, and a failed Connect leaves no open socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/stop_flag.h"
#include "platform/tcp_socket.h"
#include "support/refusing_port.h"

namespace {

using pw::TcpSocket;

// A loopback listener in the test process; Accept gives the server side.
class Listener {
public:
    // Binds to port 0 on loopback so the system picks a free port, then reads the chosen port back
    // with getsockname.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        address_ = address;
    }
    ~Listener() { ::close(fd_); }
    const sockaddr_in& address() const { return address_; }
    int Accept() { return ::accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1;
    sockaddr_in address_{};
};

// Only whole decimal numbers from 1 to 65535 or known service names resolve. 0 means failure, so
// the text "0" and out-of-range or partly numeric input all give 0.
TEST(ResolvePort, DecimalOrServiceName) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"5505", 5505}, {"1", 1}, {"65535", 65535}, {"0", 0}, {"65536", 0},
        {"-1", 0},      {"", 0},  {"12ab", 0},     {"no-such-service-here", 0}};
    for (const auto& [text, port] : cases) EXPECT_EQ(pw::ResolvePort(text), port) << text;
    // Names come from /etc/services (Debian package netbase, in scripts/setup).
    const servent* entry = ::getservbyname("http", "tcp");
    ASSERT_NE(entry, nullptr) << "no service database: install netbase";
    // s_port is in network byte order, hence the ntohs.
    EXPECT_EQ(pw::ResolvePort("http"), ntohs(static_cast<std::uint16_t>(entry->s_port)));
    EXPECT_EQ(pw::ResolvePort("http"), 80);
    EXPECT_EQ(pw::ResolvePort("ftp"), 21);
}

TEST(ResolveIPv4, DottedAddressOrLocalHostName) {
    sockaddr_in address{};
    ASSERT_TRUE(pw::ResolveIPv4("127.0.0.1", "5505", address));
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(address.sin_port), 5505);
    ASSERT_TRUE(pw::ResolveIPv4("localhost", "80", address));
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    // Resolution fails for an empty host and for a port text that resolves to 0.
    EXPECT_FALSE(pw::ResolveIPv4("", "5505", address));
    EXPECT_FALSE(pw::ResolveIPv4("127.0.0.1", "0", address));
}

TEST(TcpSocket, RefusedConnectionFailsAndLeavesNoSocket) {
    // Bound and kept bound without listening: nothing can answer there.
    const pwtest::RefusingPort refusing;
    // The temporary Listener only supplies a loopback address, and its port is replaced by the
    // refusing one.
    sockaddr_in address = Listener().address();
    address.sin_port = htons(static_cast<std::uint16_t>(refusing.port()));
    TcpSocket socket;
    EXPECT_FALSE(socket.Connect(address, 5, nullptr));
    EXPECT_FALSE(socket.IsOpen());
}

// The peer never reads, so a 64 MiB block fills both sides' buffers. SendAll must then give up
// after its time-out of 1 instead of blocking.
TEST(TcpSocket, ASendThePeerNeverTakesFailsAfterTheTimeOut) {
    Listener listener;
    TcpSocket socket;
    ASSERT_TRUE(socket.Connect(listener.address(), 5, nullptr));
    const int peer = listener.Accept();  // accepts but never reads
    ASSERT_GE(peer, 0);
    const std::string block(64 * 1024 * 1024, 'x');
    EXPECT_FALSE(socket.SendAll(block, 1, nullptr));
    ::close(peer);
}

// The peer sends two bytes and closes at once. The first Receive returns the bytes, and the second
// sees the end of the stream.
TEST(TcpSocket, ReceiveReportsDataThenThePeerClosing) {
    Listener listener;
    TcpSocket socket;
    ASSERT_TRUE(socket.Connect(listener.address(), 5, nullptr));
    const int peer = listener.Accept();
    ASSERT_EQ(::send(peer, "hi", 2, 0), 2);
    ::close(peer);
    char buffer[16];
    std::size_t got = 0;
    const auto deadline = TcpSocket::Clock::now() + std::chrono::seconds(30);
    ASSERT_EQ(socket.Receive(buffer, sizeof buffer, got, deadline, nullptr),
              TcpSocket::ReceiveStatus::Data);
    EXPECT_EQ(std::string(buffer, got), "hi");
    // The peer has closed: no waiting out the deadline.
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, got, deadline, nullptr),
              TcpSocket::ReceiveStatus::Closed);
    EXPECT_TRUE(socket.SendAll("", 1, nullptr));  // an empty text counts as sent
}

// A 100 ms deadline with no data times out. A stop that is already requested wins over an
// hour-long deadline and also makes SendAll and SleepFor return false at once. After Close,
// Receive reports Failed.
TEST(TcpSocket, ReceiveEndsOnTheDeadlineOrAStopRequest) {
    Listener listener;
    TcpSocket socket;
    ASSERT_TRUE(socket.Connect(listener.address(), 5, nullptr));
    const int peer = listener.Accept();
    char buffer[16];
    std::size_t got = 0;
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, got,
                             TcpSocket::Clock::now() + std::chrono::milliseconds(100), nullptr),
              TcpSocket::ReceiveStatus::TimedOut);
    pw::StopFlag stop;
    stop.Request();
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, got,
                             TcpSocket::Clock::now() + std::chrono::hours(1), &stop),
              TcpSocket::ReceiveStatus::Stopped);
    EXPECT_FALSE(socket.SendAll("x", 3600, &stop));
    EXPECT_FALSE(stop.SleepFor(std::chrono::hours(1)));
    socket.Close();
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, got, TcpSocket::Clock::now(), nullptr),
              TcpSocket::ReceiveStatus::Failed);
    ::close(peer);
}

}  // namespace
