#pragma once
// TWirePostClient: the worker thread that posts one story to the wire store
// over the line protocol (greeting, "Reset:" ... "Post:Now", "QUIT:") and
// reports one result code. It copies everything it sends when constructed, so
// the caller may reuse the item and the settings at once.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "wire/wire_client_thread.h"
#include "wire/wire_item.h"

// Result codes of the post client.
enum : std::int32_t {
    kWirePostOk = 0,
    kWirePostNotRun = -1,          // the client did not run
    kWirePostUnresolved = -2,      // address or port unresolvable
    kWirePostNoConnection = -3,    // no connection within ConnectTimeout
    kWirePostNoGreeting = -4,      // no greeting line
    kWirePostBadGreeting = -5,     // no second greeting line, or not "200"
    kWirePostResetFailed = -16,    // first command code; -16 ... -25 by command
    kWirePostNowFailed = -25,      // "Post:Now" refused (a reply other than 200)
    // "Post:Now" was sent whole but no reply came (time-out, closed
    // connection): the store may or may not hold the story. Never retried.
    kWirePostUnconfirmed = -26,
};

class TWirePostClient final : public TWireClientThread {
public:
    // Text is cut to its first kMaxTextLength characters before escaping.
    static constexpr std::size_t kMaxTextLength = 256000;
    // Received, not yet consumed text: at most kReceiveBufferSize - 1 bytes.
    static constexpr std::size_t kReceiveBufferSize = 4096;
    // The smallest command buffer; it grows to the longest command's size.
    static constexpr std::size_t kCommandBufferSize = 393210;

    TWirePostClient(bool freeOnTerminate, const TWireItemObject& item,
                    const TWireServerSettings& settings);
    ~TWirePostClient() override;

    // The first line the server sent on the last connection.
    using TWireClientThread::Greeting;

    // Runs on the post thread just before "Post:Now" is sent: the caller
    // records durably that the story may reach the store. When it answers
    // false, "Post:Now" is not sent and the attempt fails with
    // kWirePostNowFailed. Set before Start.
    void SetBeforePostNow(std::function<bool()> callback) { beforePostNow_ = std::move(callback); }

    // The reply code of a reply line: the text before the first space as a
    // decimal integer; 0 when it is not one.
    static std::int32_t ReplyCode(std::string_view line);

protected:
    std::int32_t Execute() override;

private:
    std::int32_t Command(std::string_view keyword, std::string_view value);
    std::int32_t PostItem();

    // Copies made by the constructor.
    std::string category_;
    std::string priority_;
    std::string keyWords_;  // escaped
    std::string version_;   // escaped
    std::string service_;   // escaped
    std::string text_;      // cut, then escaped
    std::string dateText_;
    std::string timeText_;

    std::function<bool()> beforePostNow_;
    sockaddr_in socketAddress_{};
    std::string commandBuffer_;  // reserved once for the longest command
};
