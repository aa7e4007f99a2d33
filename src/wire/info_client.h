#pragma once
// TWireInfoClient: the worker thread that asks the wire store for its lists
// of category codes, priority codes and queues ("Show:Categories",
// "Show:Priorities", "Show:Queues") and fills the lists its creator passed.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wire/wire_client_thread.h"
#include "wire/wire_item.h"

enum : std::int32_t {
    kWireInfoOk = 0,
    kWireInfoNotRun = -1,
    kWireInfoNoConnection = -3,     // also when the address was not resolved
    kWireInfoNoGreeting = -4,
    kWireInfoBadGreeting = -5,
    kWireInfoCategoriesFailed = -16,
    kWireInfoPrioritiesFailed = -17,
    kWireInfoQueuesFailed = -18,
};

class TWireInfoClient final : public TWireClientThread {
public:
    using TStringList = std::vector<std::string>;

    // Longest reply line and longest list taken from a server; more fails the list.
    static constexpr std::size_t kMaxLineLength = 8192;
    static constexpr std::size_t kMaxListLines = 10000;

    // Each list is optional (nullptr: not asked for). The lists are filled by
    // the thread; the creator reads them only once the thread has ended.
    TWireInfoClient(bool freeOnTerminate, TStringList* queues, TStringList* priorities,
                    TStringList* categories, const TWireServerSettings& settings);

    // The lists to ask for when the client keeps them itself.
    enum TInfoRequest : unsigned { kAskCategories = 1, kAskPriorities = 2, kAskQueues = 4 };
    // The client fills lists of its own (requests: a combination of the
    // flags above); the creator takes them over in the termination callback.
    // A creator that goes away before then leaves nothing the thread writes into.
    TWireInfoClient(bool freeOnTerminate, unsigned requests, const TWireServerSettings& settings);
    ~TWireInfoClient() override;

    // The client's own lists, handed over once the thread has ended (in the
    // termination callback); empty for the pointer form and for lists not asked for.
    TStringList TakeCategories() { return std::move(ownCategories_); }
    TStringList TakePriorities() { return std::move(ownPriorities_); }
    TStringList TakeQueues() { return std::move(ownQueues_); }

    // The reply code of a reply line: its first three characters as a decimal number, else 0.
    static std::int32_t ReplyCode(const std::string& line);

protected:
    std::int32_t Execute() override;

private:
    std::int32_t Command(const char* command);
    bool ReadList(TStringList& list);
    std::int32_t Exchange();

    TStringList ownQueues_;
    TStringList ownPriorities_;
    TStringList ownCategories_;
    TStringList* queues_;
    TStringList* priorities_;
    TStringList* categories_;
    bool resolved_ = false;
    sockaddr_in socketAddress_{};
};
