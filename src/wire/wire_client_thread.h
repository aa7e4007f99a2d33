#pragma once
// The worker-thread frame shared by the wire store clients: created
// suspended, started once, asked to stop through a flag that cuts every wait
// short, and reporting one result code through a termination callback.
//
// The callback reaches the caller's thread through a dispatcher the caller
// supplies (the program passes one that makes a queued call into its event
// loop); without a dispatcher it runs on the worker thread. A client made with
// freeOnTerminate deletes itself once the dispatched call has run, or when the
// dispatcher drops the call without running it.
//
// It also holds what both clients need for one connection: the server
// settings, the socket, the greeting and line reading. Each client keeps its
// own rules for retrying.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/stop_flag.h"
#include "platform/tcp_socket.h"
#include "wire/wire_item.h"

class TWireClientThread {
public:
    using TNotifyEvent = std::function<void(TWireClientThread& sender)>;
    using TDispatcher = std::function<void(std::function<void()> call)>;

    virtual ~TWireClientThread();
    TWireClientThread(const TWireClientThread&) = delete;
    TWireClientThread& operator=(const TWireClientThread&) = delete;

    // May be set before Start, and cleared at any time from the caller's
    // thread when the answer is no longer wanted.
    void SetOnTerminate(TNotifyEvent callback);
    void SetDispatcher(TDispatcher dispatcher);  // before Start

    void Start();      // resumes the suspended thread; a second call does nothing
    void Terminate();  // asks the thread to stop: no further attempt, waits end at once
    // Lets the attempt in flight finish (its outcome stands) but makes no
    // further attempt and ends a pause before one at once.
    void StopRetrying();
    void WaitFor();    // waits for the thread body to end (never from the callback)

    // -1 until the thread has run; then its outcome (also its exit value).
    std::int32_t ResultCode() const { return resultCode_.load(std::memory_order_acquire); }
    bool Terminated() const { return stop_.Requested(); }

    // Test hook: how many clients of either kind exist in the process (made
    // and not yet destroyed), so a test can see a self-freeing client go.
    static int LiveCount();

protected:
    // lineLimit: the most received, not yet read bytes held while a line is
    // awaited; a line that does not fit in it is never completed.
    TWireClientThread(bool freeOnTerminate, const TWireServerSettings& settings,
                      std::size_t lineLimit);

    // The thread body; returns the result code.
    virtual std::int32_t Execute() = 0;
    // Stops and joins the thread; derived destructors call it first, so that
    // Execute never runs on a half-destroyed object.
    void StopAndJoin();
    void SetResultCode(std::int32_t code) { resultCode_.store(code, std::memory_order_release); }
    // Whether another attempt may be made.
    bool RetryAllowed() const { return !stop_.Requested() && !noRetry_.Requested(); }
    // The pause before another attempt; false when a stop or StopRetrying cut it short.
    bool PauseBeforeRetry(std::chrono::milliseconds pause) { return noRetry_.SleepFor(pause) && !stop_.Requested(); }

    // Result codes of one connection attempt, the same in both clients.
    static constexpr std::int32_t kGreeted = 0;
    static constexpr std::int32_t kNoConnection = -3;  // no connection within ConnectTimeout
    static constexpr std::int32_t kNoGreeting = -4;    // no first greeting line
    static constexpr std::int32_t kBadGreeting = -5;   // no second greeting line, or not "200"

    // Connects, then reads the two greeting lines; the first is kept as the
    // greeting. Gives kGreeted or the failure code. It starts the attempt's
    // deadline: the connection, the greeting and every command after it up to
    // the next ConnectAndGreet end within ConnectTimeout + the longer of
    // SendTimeout and ReceiveTimeout, and never later than kMaxAttemptSeconds,
    // whatever the per-line time-outs would allow. A store that answers each
    // line just in time cannot hold a story for a dozen time-outs.
    std::int32_t ConnectAndGreet(const sockaddr_in& address);
    static constexpr int kMaxAttemptSeconds = 540;
    // The first line the server sent on the last connection.
    std::string Greeting() const;

    enum class LineResult { Line, None };
    // Reads one line without its LF (a CR before the LF stays). A time-out
    // (ReceiveTimeout from the call on), a closed peer, a stop, an error or a
    // line longer than the line limit gives None.
    LineResult ReadLine(std::string& line);
    // Drops any text received and not read, sends the command line (which
    // ends in CR LF), then reads the reply line; false when either fails.
    // sent, when given, tells whether the whole line left before a failure.
    bool SendCommand(std::string_view commandLine, std::string& reply, bool* sent = nullptr);

    pw::StopFlag stop_;
    pw::StopFlag noRetry_;  // set by StopRetrying and by Terminate
    pw::TcpSocket socket_;

    // Copies of the server settings.
    const std::string address_;
    const std::string port_;
    const std::int32_t connectTimeout_;
    const std::int32_t sendTimeout_;
    const std::int32_t receiveTimeout_;
    const std::int32_t retries_;  // never below 0: at least one attempt
    const std::int32_t retryPauseMs_;

private:
    struct Link;
    void Run();

    const bool freeOnTerminate_;
    std::atomic<std::int32_t> resultCode_{-1};
    std::shared_ptr<Link> link_;
    TDispatcher dispatcher_;
    std::thread thread_;
    std::mutex startMutex_;
    bool started_ = false;

    const std::size_t lineLimit_;
    std::string received_;  // received, not yet read; at most lineLimit_ bytes
    pw::TcpSocket::Clock::time_point attemptDeadline_ = pw::TcpSocket::Clock::time_point::max();
    std::string greeting_;
    mutable std::mutex greetingMutex_;
};
