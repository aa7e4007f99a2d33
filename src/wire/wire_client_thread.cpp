#include "wire/wire_client_thread.h"

#include <algorithm>
#include <atomic>
#include <exception>

// What the dispatched call and the client share: the client while it lives,
// and its termination callback.
struct TWireClientThread::Link {
    std::mutex mutex;
    TWireClientThread* client = nullptr;
    TNotifyEvent onTerminate;
};

namespace {

// Runs the termination callback once, and frees a self-freeing client when
// the last copy of the dispatched call goes, whether it ran or was dropped.
class Finisher {
public:
    Finisher(std::function<void()> fire, std::function<void()> free)
        : fire_(std::move(fire)), free_(std::move(free)) {}
    ~Finisher() {
        if (free_) free_();
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    void Fire() {
        if (fire_) {
            auto fire = std::move(fire_);
            fire_ = nullptr;
            fire();
        }
    }

private:
    std::function<void()> fire_;
    std::function<void()> free_;
};

std::atomic<int> liveClients{0};

}  // namespace

int TWireClientThread::LiveCount() { return liveClients.load(); }

TWireClientThread::TWireClientThread(bool freeOnTerminate, const TWireServerSettings& settings,
                                     std::size_t lineLimit)
    : address_(settings.Address),
      port_(settings.Port),
      connectTimeout_(settings.ConnectTimeout),
      sendTimeout_(settings.SendTimeout),
      receiveTimeout_(settings.ReceiveTimeout),
      retries_(std::max<std::int32_t>(settings.Retries, 0)),
      retryPauseMs_(settings.RetryPauseMs),
      freeOnTerminate_(freeOnTerminate),
      link_(std::make_shared<Link>()),
      lineLimit_(lineLimit) {
    link_->client = this;
    received_.reserve(lineLimit_);
    ++liveClients;
}

TWireClientThread::~TWireClientThread() {
    StopAndJoin();
    {
        std::lock_guard lock(link_->mutex);
        link_->client = nullptr;
    }
    --liveClients;
}

void TWireClientThread::SetOnTerminate(TNotifyEvent callback) {
    std::lock_guard lock(link_->mutex);
    link_->onTerminate = std::move(callback);
}

void TWireClientThread::SetDispatcher(TDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

void TWireClientThread::Start() {
    std::lock_guard lock(startMutex_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Run(); });
}

void TWireClientThread::Terminate() {
    stop_.Request();
    noRetry_.Request();
}

void TWireClientThread::StopRetrying() { noRetry_.Request(); }

void TWireClientThread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TWireClientThread::StopAndJoin() {
    stop_.Request();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Freed by its own termination call (no dispatcher): nothing of the
        // object is used after this point.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void TWireClientThread::Run() {
    // Start holds this lock until thread_ is stored: a self-freeing client
    // must not end (and free itself) while Start is still writing into it.
    { std::lock_guard gate(startMutex_); }
    try {
        SetResultCode(Execute());
    } catch (...) {
        // No error leaves the thread; the code set so far stands.
    }

    std::shared_ptr<Link> link = link_;
    auto fire = [link] {
        TNotifyEvent callback;
        TWireClientThread* client = nullptr;
        {
            std::lock_guard lock(link->mutex);
            client = link->client;
            callback = link->onTerminate;
        }
        if (client != nullptr && callback) callback(*client);
    };
    std::function<void()> free;
    if (freeOnTerminate_) {
        free = [link] {
            TWireClientThread* client = nullptr;
            {
                std::lock_guard lock(link->mutex);
                client = link->client;
            }
            delete client;
        };
    }
    auto finisher = std::make_shared<Finisher>(std::move(fire), std::move(free));
    TDispatcher dispatcher = dispatcher_;
    if (dispatcher) {
        try {
            dispatcher([finisher] { finisher->Fire(); });
        } catch (...) {
        }
    } else {
        finisher->Fire();
    }
    // The last copy of the finisher may free this object: touch no member from here on.
}

std::int32_t TWireClientThread::ConnectAndGreet(const sockaddr_in& address) {
    const int connectSeconds = std::clamp(connectTimeout_, 0, kMaxAttemptSeconds);
    const int attemptSeconds = static_cast<int>(std::min<std::int64_t>(
        std::int64_t{connectSeconds} + std::max({sendTimeout_, receiveTimeout_, 0}), kMaxAttemptSeconds));
    attemptDeadline_ = pw::TcpSocket::DeadlineAfter(attemptSeconds);
    if (!socket_.Connect(address, connectSeconds, &stop_) || stop_.Requested()) {
        return kNoConnection;
    }
    {
        std::lock_guard lock(greetingMutex_);
        greeting_.clear();
    }
    received_.clear();
    std::string line;
    if (ReadLine(line) != LineResult::Line) return kNoGreeting;
    {
        std::lock_guard lock(greetingMutex_);
        greeting_ = line;
    }
    if (ReadLine(line) != LineResult::Line || line.compare(0, 3, "200") != 0) return kBadGreeting;
    return kGreeted;
}

std::string TWireClientThread::Greeting() const {
    std::lock_guard lock(greetingMutex_);
    return greeting_;
}

TWireClientThread::LineResult TWireClientThread::ReadLine(std::string& line) {
    const auto deadline = std::min(pw::TcpSocket::DeadlineAfter(receiveTimeout_), attemptDeadline_);
    char chunk[4096];
    std::size_t searched = 0;
    for (;;) {
        const auto lf = received_.find('\n', searched);
        if (lf != std::string::npos) {
            line.assign(received_, 0, lf);
            received_.erase(0, lf + 1);
            return LineResult::Line;
        }
        searched = received_.size();
        const std::size_t room = std::min(sizeof chunk, lineLimit_ - received_.size());
        if (room == 0) return LineResult::None;  // the line can never be completed
        std::size_t got = 0;
        if (socket_.Receive(chunk, room, got, deadline, &stop_) !=
            pw::TcpSocket::ReceiveStatus::Data) {
            return LineResult::None;  // time-out, closed peer, stop or error
        }
        received_.append(chunk, got);
    }
}

bool TWireClientThread::SendCommand(std::string_view commandLine, std::string& reply, bool* sent) {
    received_.clear();  // text that arrived earlier and was not read is dropped
    if (sent != nullptr) *sent = false;
    if (!socket_.SendAll(commandLine, sendTimeout_, &stop_, attemptDeadline_)) return false;
    if (sent != nullptr) *sent = true;
    return ReadLine(reply) == LineResult::Line;
}
