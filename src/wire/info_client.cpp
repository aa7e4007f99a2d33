/*
 * Runs on a worker thread: connects to the wire store, asks for up to three code lists and fills
 * the vectors the client was given. The flags constructor points the list pointers at the client's
 * own vectors, which the Take methods later move out. Execute repeats ConnectAndGreet followed by
 * Exchange until one attempt succeeds, the retries run out or a stop is requested. Exchange sends
 * each requested Show command and reads its reply lines through ReadList.
 */
#include "wire/info_client.h"

#include <algorithm>

TWireInfoClient::TWireInfoClient(bool freeOnTerminate, TStringList* queues,
                                 TStringList* priorities, TStringList* categories,
                                 const TWireServerSettings& settings)
    : TWireClientThread(freeOnTerminate, settings, kMaxLineLength),
      queues_(queues),
      priorities_(priorities),
      categories_(categories) {
    // Resolution happens once, at construction. When it fails, every attempt in Execute reports
    // kWireInfoNoConnection without connecting.
    resolved_ = pw::ResolveIPv4(address_, port_, socketAddress_);
}

TWireInfoClient::TWireInfoClient(bool freeOnTerminate, unsigned requests,
                                 const TWireServerSettings& settings)
    : TWireInfoClient(freeOnTerminate, (requests & kAskQueues) ? &ownQueues_ : nullptr,
                      (requests & kAskPriorities) ? &ownPriorities_ : nullptr,
                      (requests & kAskCategories) ? &ownCategories_ : nullptr, settings) {}

TWireInfoClient::~TWireInfoClient() { StopAndJoin(); }

// "200 OK" gives 200, while "20" or "2x0" gives 0, so a short or non-numeric reply line never
// counts as 200.
std::int32_t TWireInfoClient::ReplyCode(const std::string& line) {
    if (line.size() < 3) return 0;
    std::int32_t code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::int32_t TWireInfoClient::Command(const char* command) {
    std::string text = command;
    text += "\r\n";
    std::string line;
    if (!SendCommand(text, line)) return 0;
    return ReplyCode(line);
}

bool TWireInfoClient::ReadList(TStringList& list) {
    list.clear();
    std::string line;
    for (;;) {
        // A list cut short by a time-out, a closed connection or a line too
        // long fails; the lines read so far stay. Trailing blanks and CR go.
        if (ReadLine(line) != LineResult::Line) return false;
        std::size_t end = line.size();
        while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= 32) --end;
        // A line made only of blanks ends the list and is not stored; "B - Business \r" is stored
        // as "B - Business".
        if (end == 0) return true;
        if (list.size() >= kMaxListLines) return false;
        list.emplace_back(line, 0, end);
    }
}

std::int32_t TWireInfoClient::Exchange() {
    struct Request {
        const char* command;
        TStringList* list;
        std::int32_t failure;
    };
    // The requests always go in this order (categories, priorities, queues), whatever order the
    // constructor's arguments came in.
    const Request requests[] = {
        {"Show:Categories", categories_, kWireInfoCategoriesFailed},
        {"Show:Priorities", priorities_, kWireInfoPrioritiesFailed},
        {"Show:Queues", queues_, kWireInfoQueuesFailed},
    };
    std::int32_t status = kWireInfoOk;
    for (const Request& request : requests) {
        if (request.list == nullptr || stop_.Requested()) continue;
        if (Command(request.command) != 200 || !ReadList(*request.list)) {
            // A later failure overwrites an earlier one; a later success clears nothing.
            status = request.failure;
        }
    }
    // A stop skips the remaining requests and turns a status that would otherwise be OK into
    // kWireInfoNoConnection.
    if (stop_.Requested() && status == kWireInfoOk) status = kWireInfoNoConnection;
    Command("QUIT:");  // awaited and ignored
    return status;
}

std::int32_t TWireInfoClient::Execute() {
    static_assert(kWireInfoNoConnection == kNoConnection && kWireInfoNoGreeting == kNoGreeting &&
                  kWireInfoBadGreeting == kBadGreeting && kWireInfoOk == kGreeted);
    std::int32_t code = kWireInfoNotRun;
    // code starts at kWireInfoNotRun, so there is at least one attempt unless a stop is already
    // requested. A failed list (-16 to -18) is also negative and is retried. With retries_ at 2,
    // at most three attempts are made.
    for (std::int32_t attempt = 0; attempt <= retries_ && code < 0 && !stop_.Requested();) {
        code = resolved_ ? ConnectAndGreet(socketAddress_) : kWireInfoNoConnection;
        if (code == kGreeted) code = Exchange();
        SetResultCode(code);
        if (code == 0 || stop_.Requested()) break;
        socket_.Close();
        ++attempt;
        if (attempt <= retries_) {
            // When SleepFor returns false, the loop ends without another attempt and the last code
            // stands.
            if (!stop_.SleepFor(std::chrono::milliseconds(std::max(retryPauseMs_, 0)))) break;
        }
    }
    socket_.Close();
    return code;
}
