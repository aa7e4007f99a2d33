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

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/stop_flag.h"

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
    void WaitFor();    // waits for the thread body to end (never from the callback)

    // -1 until the thread has run; then its outcome (also its exit value).
    std::int32_t ResultCode() const { return resultCode_.load(std::memory_order_acquire); }
    bool Terminated() const { return stop_.Requested(); }

protected:
    explicit TWireClientThread(bool freeOnTerminate);

    // The thread body; returns the result code.
    virtual std::int32_t Execute() = 0;
    // Stops and joins the thread; derived destructors call it first, so that
    // Execute never runs on a half-destroyed object.
    void StopAndJoin();
    void SetResultCode(std::int32_t code) { resultCode_.store(code, std::memory_order_release); }

    pw::StopFlag stop_;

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
};
