#include "wire/info_client.h"

#include <algorithm>

TWireInfoClient::TWireInfoClient(bool freeOnTerminate, TStringList* queues,
                                 TStringList* priorities, TStringList* categories,
                                 const TWireServerSettings& settings)
    : TWireClientThread(freeOnTerminate),
      queues_(queues),
      priorities_(priorities),
      categories_(categories),
      address_(settings.Address),
      port_(settings.Port),
      connectTimeout_(settings.ConnectTimeout),
      sendTimeout_(settings.SendTimeout),
      receiveTimeout_(settings.ReceiveTimeout),
      retries_(std::max<std::int32_t>(settings.Retries, 0)),  // at least one attempt
      retryPauseMs_(settings.RetryPauseMs) {
    resolved_ = pw::ResolveIPv4(address_, port_, socketAddress_);
}

TWireInfoClient::~TWireInfoClient() { StopAndJoin(); }

std::int32_t TWireInfoClient::ReplyCode(const std::string& line) {
    if (line.size() < 3) return 0;
    std::int32_t code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

TWireInfoClient::LineResult TWireInfoClient::ReadLine(std::string& line) {
    const auto deadline = pw::TcpSocket::Clock::now() +
                          std::chrono::seconds(std::max<std::int32_t>(receiveTimeout_, 0));
    char chunk[4096];
    std::size_t searched = 0;
    for (;;) {
        const auto lf = received_.find('\n', searched);
        if (lf != std::string::npos) {
            line.assign(received_, 0, lf + 1);  // the line keeps its LF
            received_.erase(0, lf + 1);
            return LineResult::Line;
        }
        searched = received_.size();
        if (received_.size() >= kMaxLineLength) return LineResult::None;  // overlong line
        std::size_t got = 0;
        const std::size_t room = std::min(sizeof chunk, kMaxLineLength - received_.size());
        if (socket_.Receive(chunk, room, got, deadline, &stop_) !=
            pw::TcpSocket::ReceiveStatus::Data) {
            return LineResult::None;  // time-out, closed peer, stop or error
        }
        received_.append(chunk, got);
    }
}

std::int32_t TWireInfoClient::Command(const char* command) {
    received_.clear();
    std::string text = command;
    text += "\r\n";
    if (!socket_.SendAll(text, sendTimeout_, &stop_)) return 0;
    std::string line;
    if (ReadLine(line) != LineResult::Line) return 0;
    return ReplyCode(line);
}

bool TWireInfoClient::ReadList(TStringList& list) {
    list.clear();
    std::string line;
    for (;;) {
        // A list cut short by a time-out, a closed connection or a line too
        // long fails; the lines read so far stay.
        if (ReadLine(line) != LineResult::Line) return false;
        std::size_t end = line.size();
        while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= 32) --end;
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
    if (stop_.Requested() && status == kWireInfoOk) status = kWireInfoNoConnection;
    Command("QUIT:");  // awaited and ignored
    return status;
}

std::int32_t TWireInfoClient::Execute() {
    SetResultCode(kWireInfoNotRun);
    std::int32_t code = kWireInfoNotRun;
    for (std::int32_t attempt = 0; attempt <= retries_ && code < 0 && !stop_.Requested();) {
        if (!resolved_ || !socket_.Connect(socketAddress_, connectTimeout_, &stop_) ||
            stop_.Requested()) {
            code = kWireInfoNoConnection;
        } else {
            greeting_.clear();
            received_.clear();
            std::string line;
            if (ReadLine(line) != LineResult::Line) {
                code = kWireInfoNoGreeting;
            } else {
                greeting_ = line;
                if (ReadLine(line) != LineResult::Line || line.compare(0, 3, "200") != 0) {
                    code = kWireInfoBadGreeting;
                } else {
                    code = Exchange();
                }
            }
        }
        SetResultCode(code);
        if (code == 0 || stop_.Requested()) break;
        socket_.Close();
        ++attempt;
        if (attempt <= retries_) {
            if (!stop_.SleepFor(std::chrono::milliseconds(std::max(retryPauseMs_, 0)))) break;
        }
    }
    socket_.Close();
    return code;
}
