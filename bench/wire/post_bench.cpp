// Stories posted per second to a local wirestore server, one connection per
// story as the program posts them. Three ways, for 2 KB and 200 KB stories:
//   PostClient   the program's TWirePostClient (thread, escaping, lock-step protocol)
//   BareLockstep the same exchange from a plain blocking client, text escaped
//                beforehand: the floor for the protocol's 11 round trips
//   BarePipelined every command written at once, replies read afterwards: the
//                minimum of one round trip per story
// Run with PLUMWIRE_TOOLS_DIR set, or from <build>/bench/wire.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/wirestore_server.h"
#include "wire/post_client.h"
#include "wire/wire_escape.h"

namespace {

// Items are taken but not written, so that disk flushes do not swamp the
// protocol; PostClientStored measures the same with every item stored.
pwtest::WireStoreServer& Server() {
    // Built on first use and never deleted, so one server serves every benchmark that calls
    // Server() for the whole run.
    static auto* server = new pwtest::WireStoreServer({"--max-line", "8388608", "--no-store"});
    return *server;
}

// A second server with the same line limit but without --no-store, used only by PostClientStored.
pwtest::WireStoreServer& StoringServer() {
    static auto* server = new pwtest::WireStoreServer({"--max-line", "8388608"});
    return *server;
}

// Repeats a 66-byte line until the text reaches size, then cuts it there. For 2048, 32 copies give
// 2112 bytes, and the last copy is cut to 2 bytes. The line carries quotes and CR LF pairs for the
// escaping to meet.
std::string StoryText(std::size_t size) {
    std::string text;
    const std::string line = "The council voted on Tuesday to close the old bridge, \"for now\".\r\n";
    while (text.size() < size) text += line;
    text.resize(size);
    return text;
}

TWireItemObject Item(std::size_t size) {
    TWireItemObject item;
    item.Category = "N";
    item.Priority = "3";
    item.KeyWords = "Bridge closed";
    item.Service = "VAD";
    item.Version = "1";
    item.Text = StoryText(size);
    return item;
}

// Each iteration builds a fresh TWirePostClient for the same item, starts it and waits for it, so
// the time per item covers the whole exchange on a new connection. Retries is 0, and a nonzero
// ResultCode marks the run failed.
void Post(benchmark::State& state, pwtest::WireStoreServer& server) {
    // The story is built once, outside the timed loop.
    const TWireItemObject item = Item(static_cast<std::size_t>(state.range(0)));
    TWireServerSettings settings;
    settings.Port = server.portText();
    settings.Retries = 0;
    for (auto _ : state) {
        TWirePostClient client(false, item, settings);
        client.Start();
        client.WaitFor();
        if (client.ResultCode() != 0) state.SkipWithError("post failed");
    }
    state.SetItemsProcessed(state.iterations());
    // Bytes count only story text, not commands, so bytes per second compare directly across the
    // benchmarks.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PostClient(benchmark::State& state) { Post(state, Server()); }
void PostClientStored(benchmark::State& state) { Post(state, StoringServer()); }

// A blocking TCP client to the loopback address that splits what it receives into lines.
class BareClient {
public:
    explicit BareClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect failed");
        }
    }
    ~BareClient() { ::close(fd_); }
    // send may take only part of the text, so it loops until every byte is out. MSG_NOSIGNAL makes
    // a closed peer an error return instead of SIGPIPE.
    void Send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t sent = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(sent);
        }
    }
    // Returns the text before the next '\n', keeping any '\r'. Bytes after it stay in buffer_ for
    // the next call, which matters when one recv brings several pipelined replies.
    std::string Line() {
        for (;;) {
            const auto lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) throw std::runtime_error("connection lost");
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

// The eleven commands of one post, from Reset to QUIT. Category and Priority go out as they are
// and the other values through EscapeWireValue, done once here rather than in the timed loop.
std::vector<std::string> Commands(const TWireItemObject& item) {
    return {"Reset:\r\n",
            "Category:" + item.Category + "\r\n",
            "Priority:" + item.Priority + "\r\n",
            "Service:" + EscapeWireValue(item.Service) + "\r\n",
            "Date:2026-01-01\r\n",
            "Time:12:00\r\n",
            "Version:" + EscapeWireValue(item.Version) + "\r\n",
            "KeyWords:" + EscapeWireValue(item.KeyWords) + "\r\n",
            "Text:" + EscapeWireValue(item.Text) + "\r\n",
            "Post:Now\r\n",
            "QUIT:\r\n"};
}

// A new connection per story. The two lines the server sends first are read unchecked, then each
// command waits for its own reply, which must start with 200.
void BareLockstep(benchmark::State& state) {
    const auto commands = Commands(Item(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        BareClient client(Server().port());
        client.Line();
        client.Line();
        for (const std::string& command : commands) {
            client.Send(command);
            if (client.Line().compare(0, 3, "200") != 0) state.SkipWithError("refused");
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// All commands are joined once and sent in one go. Then 13 lines are read: the two initial ones
// and one reply per command. The first line is not checked.
void BarePipelined(benchmark::State& state) {
    std::string all;
    for (const std::string& command : Commands(Item(static_cast<std::size_t>(state.range(0))))) {
        all += command;
    }
    for (auto _ : state) {
        BareClient client(Server().port());
        client.Send(all);
        for (int i = 0; i < 2 + 11; ++i) {
            if (client.Line().compare(0, 3, "200") != 0 && i > 0) state.SkipWithError("refused");
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Real time, because the work runs in the server and, for PostClient, the client's thread, which
// main-thread CPU time would miss.
BENCHMARK(PostClient)->Arg(2048)->Arg(204800)->UseRealTime();
BENCHMARK(PostClientStored)->Arg(2048)->Arg(204800)->UseRealTime();
BENCHMARK(BareLockstep)->Arg(2048)->Arg(204800)->UseRealTime();
BENCHMARK(BarePipelined)->Arg(2048)->Arg(204800)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
