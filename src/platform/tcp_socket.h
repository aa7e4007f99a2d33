#pragma once
// TCP client sockets for the wire store clients: IPv4 name and service
// lookup, a non-blocking connect with a time-out, sends that wait for
// writability, and receives that wait for readability. Every wait is measured
// on the monotonic clock and is cut short by a stop request.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

class StopFlag;

// Fills an IPv4 socket address from a host (dotted address or host name; the
// first IPv4 address is taken) and a port (decimal number, or a TCP service
// name). A port of 0, an empty host or a failed lookup gives false.
bool ResolveIPv4(const std::string& host, const std::string& port, sockaddr_in& address);

// The port as a number: decimal, or the TCP service of that name; 0 when neither.
int ResolvePort(const std::string& port);

class TcpSocket {
public:
    using Clock = std::chrono::steady_clock;

    enum class ReceiveStatus {
        Data,     // bytes were received
        Closed,   // the peer has closed the connection (or reset it)
        TimedOut, // nothing arrived before the deadline
        Stopped,  // a stop was requested
        Failed,   // a socket error, or no socket
    };

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // The moment seconds from now; a negative count is taken as 0.
    static Clock::time_point DeadlineAfter(int seconds);

    bool IsOpen() const { return fd_ >= 0; }

    // Closes any open socket, then connects. Waits at most timeoutSeconds for
    // a pending connection; a refused connection is seen at once. Any failure
    // leaves the socket closed.
    bool Connect(const sockaddr_in& address, int timeoutSeconds, const StopFlag* stop);

    // Sends all of data. Each wait for writability lasts at most
    // timeoutSeconds; a socket that stays unwritable that long fails the send,
    // as do a send error and a closed peer. An empty text counts as sent.
    bool SendAll(std::string_view data, int timeoutSeconds, const StopFlag* stop);
    // The same, and the whole send ends by limit: a peer that takes a few
    // bytes per time-out cannot hold it longer.
    bool SendAll(std::string_view data, int timeoutSeconds, const StopFlag* stop, Clock::time_point limit);

    // Waits until readable or deadline, then takes at most capacity bytes.
    ReceiveStatus Receive(char* buffer, std::size_t capacity, std::size_t& received,
                          Clock::time_point deadline, const StopFlag* stop);

    // Shuts both directions down and closes.
    void Close();

private:
    enum class WaitResult { Ready, TimedOut, Stopped, Failed };
    WaitResult Wait(short events, Clock::time_point deadline, const StopFlag* stop);

    int fd_ = -1;
};

}  // namespace pw
