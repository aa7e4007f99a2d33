#include "wire/wire_client_thread.h"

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

}  // namespace

TWireClientThread::TWireClientThread(bool freeOnTerminate)
    : freeOnTerminate_(freeOnTerminate), link_(std::make_shared<Link>()) {
    link_->client = this;
}

TWireClientThread::~TWireClientThread() {
    StopAndJoin();
    std::lock_guard lock(link_->mutex);
    link_->client = nullptr;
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

void TWireClientThread::Terminate() { stop_.Request(); }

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
