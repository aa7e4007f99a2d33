#include "wire/post_client.h"

#include <algorithm>
#include <charconv>

#include "platform/formatsettings.h"
#include "wire/wire_escape.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Category and priority codes are sent as they stand (one printable
// character after mapping); a control byte in them is written in its escaped
// form so that it can never break the command line.
std::string CodeValue(const std::string& code) {
    std::string out;
    for (const char ch : code) {
        if (static_cast<unsigned char>(ch) < 32) {
            out += EscapeWireValue(std::string_view(&ch, 1));
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

TWirePostClient::TWirePostClient(bool freeOnTerminate, const TWireItemObject& item,
                                 const TWireServerSettings& settings)
    : TWireClientThread(freeOnTerminate, settings, kReceiveBufferSize - 1),
      category_(CodeValue(item.Category)),
      priority_(CodeValue(item.Priority)),
      keyWords_(EscapeWireValue(item.KeyWords)),
      version_(EscapeWireValue(item.Version)),
      service_(EscapeWireValue(item.Service)),
      text_(EscapeWireValue(std::string_view(item.Text).substr(
          0, std::min(item.Text.size(), kMaxTextLength)))),
      dateText_(pw::DateToStr(item.ItemDate)),
      timeText_(pw::FormatDateTime("hh:nn", item.ItemDate)) {
    // The command buffer holds the longest command line whole: "Text:" with
    // an escaped text can be three times the cut text, more than the
    // classic 393210 bytes, and the other values are not cut at all.
    std::size_t longest = 0;
    for (const std::string* value : {&category_, &priority_, &keyWords_, &version_, &service_,
                                     &text_, &dateText_, &timeText_}) {
        longest = std::max(longest, value->size());
    }
    commandBuffer_.reserve(std::max(kCommandBufferSize, longest + 16));
}

TWirePostClient::~TWirePostClient() { StopAndJoin(); }

std::int32_t TWirePostClient::ReplyCode(std::string_view line) {
    const std::string_view word = line.substr(0, line.find(' '));
    std::int32_t code = 0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (!word.empty() && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, code);
    if (word.empty() || ec != std::errc() || ptr != last) return 0;
    return code;
}

std::int32_t TWirePostClient::Command(std::string_view keyword, std::string_view value) {
    commandBuffer_.clear();
    commandBuffer_.append(keyword);
    commandBuffer_.append(value);
    commandBuffer_.append(kLineEnd);
    std::string line;
    if (!SendCommand(commandBuffer_, line)) return 0;
    return ReplyCode(line);
}

std::int32_t TWirePostClient::PostItem() {
    struct Step {
        std::string_view keyword;
        const std::string* value;
        std::int32_t failure;
    };
    static const std::string kEmpty;
    const Step steps[] = {
        {"Reset:", &kEmpty, -16},       {"Category:", &category_, -17},
        {"Priority:", &priority_, -18}, {"Service:", &service_, -19},
        {"Date:", &dateText_, -20},     {"Time:", &timeText_, -21},
        {"Version:", &version_, -22},   {"KeyWords:", &keyWords_, -23},
        {"Text:", &text_, -24},         {"Post:Now", &kEmpty, -25},
    };
    std::int32_t code = 0;
    for (const Step& step : steps) {
        if (step.failure == kWirePostNowFailed) {
            // From here on a failure may come after the store took the story:
            // only a reply other than 200 says for sure that it did not.
            if (beforePostNow_ && !beforePostNow_()) {
                code = kWirePostNowFailed;
                break;
            }
            std::string reply;
            bool sent = false;
            if (!SendCommand("Post:Now\r\n", reply, &sent)) {
                // A line that never left whole cannot have been acted on.
                code = sent ? kWirePostUnconfirmed : kWirePostNowFailed;
            } else if (ReplyCode(reply) != 200) {
                code = kWirePostNowFailed;
            }
            break;
        }
        if (Command(step.keyword, *step.value) != 200) {
            code = step.failure;
            break;
        }
    }
    Command("QUIT:", "");  // awaited, not judged
    return code;
}

std::int32_t TWirePostClient::Execute() {
    static_assert(kWirePostNoConnection == kNoConnection && kWirePostNoGreeting == kNoGreeting &&
                  kWirePostBadGreeting == kBadGreeting && kWirePostOk == kGreeted);
    SetResultCode(kWirePostUnresolved);
    if (!pw::ResolveIPv4(address_, port_, socketAddress_)) return kWirePostUnresolved;

    std::int32_t code = kWirePostUnresolved;
    for (std::int32_t attempt = 0; !stop_.Requested() && attempt <= retries_ && code < 0;) {
        code = ConnectAndGreet(socketAddress_);
        if (code == kGreeted) code = PostItem();
        SetResultCode(code);
        // An unconfirmed story is never sent again: the store may hold it.
        if (code == 0 || code == kWirePostUnconfirmed || !RetryAllowed()) break;
        socket_.Close();
        ++attempt;
        if (attempt <= retries_ && code < kWirePostNoConnection) {
            // A pause before trying again after the server turned the story
            // down; a refused connection is retried at once.
            if (!PauseBeforeRetry(std::chrono::milliseconds(std::max(retryPauseMs_, 0)))) break;
        }
    }
    socket_.Close();
    return code;
}
