// wirestore: a wire store server for tests and demos.
//
//   wirestore --store DIR [--port N] [--address A] [--log FILE]
//             [--category "B - Business"]... [--priority "1 - Flash"]... [--queue NAME]...
//             [--at STEP=ACTION]... [--misbehave-connections N] [--delay-ms N]
//             [--close-after-bytes N] [--no-list-end] [--max-line N] [--watch-stdin]
//             [--no-store] [--store-first]
//
// It listens on A (default 127.0.0.1) port N (0, the default, picks a free
// port) and prints "PORT <n>" on its first output line. Each connection gets
// the two-line greeting and one reply line per command; "200" accepts. Every
// item taken with "Post:Now" is written as DIR/item-<nnnnnn>.txt, one line
// per field in the escaped form it arrived in ("Category:B" ...), renamed into
// place once complete. The info commands answer from the code lists (built-in
// ones unless given). --log appends every received line as "<conn>\t<line>".
//
// Misbehaviour for tests, at a STEP (a command keyword such as "Text",
// "Post:Now", "Show:Queues", or "greeting1"/"greeting2" for the greeting lines):
//   refuse[:CODE]  reply CODE (default 500) instead of acting
//   close          close the connection instead of replying
//   silent         never answer again on this connection
//   garbage        reply a line of binary garbage
//   overlong       reply a line of 6000 characters
//   bare           reply "200" with nothing after it (then CR LF)
//   delay:MS       wait MS milliseconds before replying
// --misbehave-connections N applies the misbehaviour to the first N
// connections only; --close-after-bytes hangs up after N bytes received on a
// connection; --no-list-end leaves out the empty line that ends a list;
// --watch-stdin exits when standard input closes; --no-store takes items
// without writing them (for measuring the protocol alone); --store-first
// stores the item before a misbehaviour at "Post:Now" (the store took it, the
// reply is lost) instead of misbehaving in its place.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "wire/wire_escape.h"

namespace {

struct Action {
    std::string kind;  // refuse, close, silent, garbage, overlong, bare, delay
    int value = 0;
};

struct Config {
    std::string address = "127.0.0.1";
    int port = 0;
    std::string store;
    std::string log;
    std::vector<std::string> categories;
    std::vector<std::string> priorities;
    std::vector<std::string> queues;
    std::vector<std::pair<std::string, Action>> actions;
    long misbehaveConnections = 0;  // 0: every connection
    int delayMs = 0;
    long long closeAfterBytes = -1;
    bool noListEnd = false;
    std::size_t maxLine = 4 * 1024 * 1024;
    bool watchStdin = false;
    bool noStore = false;
    bool storeFirst = false;
};

Config config;
std::atomic<long> connectionCount{0};
std::atomic<long> itemCount{0};
std::mutex logMutex;
std::ofstream logFile;  // open while --log is given; written under logMutex

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "wirestore: " << problem << "\n"
              << "usage: wirestore --store DIR [--port N] [--address A] [--log FILE]"
                 " [--category TEXT]... [--priority TEXT]... [--queue TEXT]..."
                 " [--at STEP=ACTION]... [--misbehave-connections N] [--delay-ms N]"
                 " [--close-after-bytes N] [--no-list-end] [--max-line N] [--watch-stdin] [--no-store]\n";
    std::exit(2);
}

long long ParseNumber(const std::string& text, const char* option) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0) {
        Usage(std::string("bad number for ") + option + ": " + text);
    }
    return value;
}

Action ParseAction(const std::string& text) {
    Action action;
    const auto colon = text.find(':');
    action.kind = text.substr(0, colon);
    if (colon != std::string::npos) action.value = static_cast<int>(ParseNumber(text.substr(colon + 1), "--at"));
    static const char* kinds[] = {"refuse", "close", "silent", "garbage", "overlong", "bare", "delay"};
    for (const char* kind : kinds) {
        if (action.kind == kind) {
            if (action.kind == "refuse" && colon == std::string::npos) action.value = 500;
            return action;
        }
    }
    Usage("unknown action: " + text);
}

void ParseArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) Usage("missing value for " + option);
            return argv[++i];
        };
        if (option == "--store") config.store = next();
        else if (option == "--port") config.port = static_cast<int>(ParseNumber(next(), "--port"));
        else if (option == "--address") config.address = next();
        else if (option == "--log") config.log = next();
        else if (option == "--category") config.categories.push_back(next());
        else if (option == "--priority") config.priorities.push_back(next());
        else if (option == "--queue") config.queues.push_back(next());
        else if (option == "--at") {
            const std::string spec = next();
            const auto eq = spec.find('=');
            if (eq == std::string::npos || eq == 0) Usage("--at wants STEP=ACTION");
            config.actions.emplace_back(spec.substr(0, eq), ParseAction(spec.substr(eq + 1)));
        } else if (option == "--misbehave-connections") {
            config.misbehaveConnections = static_cast<long>(ParseNumber(next(), "--misbehave-connections"));
        } else if (option == "--delay-ms") config.delayMs = static_cast<int>(ParseNumber(next(), "--delay-ms"));
        else if (option == "--close-after-bytes") config.closeAfterBytes = ParseNumber(next(), "--close-after-bytes");
        else if (option == "--no-list-end") config.noListEnd = true;
        else if (option == "--max-line") config.maxLine = static_cast<std::size_t>(ParseNumber(next(), "--max-line"));
        else if (option == "--watch-stdin") config.watchStdin = true;
        else if (option == "--no-store") config.noStore = true;
        else if (option == "--store-first") config.storeFirst = true;
        else Usage("unknown option " + option);
    }
    if (config.store.empty()) Usage("--store is required");
    if (config.port > 65535) Usage("port out of range");
    if (config.categories.empty()) {
        config.categories = {"B - Business", "E - Entertainment", "N - National",
                             "S - Sport", "W - World"};
    }
    if (config.priorities.empty()) config.priorities = {"1 - Flash", "2 - Urgent", "3 - Normal"};
    if (config.queues.empty()) config.queues = {"Wire", "Archive"};
}

// Does the command line belong to the step? "Text" matches "Text:...",
// "Post:Now" matches itself, "Show" matches every "Show:..." command.
bool MatchesStep(const std::string& line, const std::string& step) {
    if (line.size() < step.size()) return false;
    if (!pw::AnsiSameText(line.substr(0, step.size()), step)) return false;
    return line.size() == step.size() || line[step.size()] == ':' || step.back() == ':';
}

class Session {
public:
    Session(int fd, long number) : fd_(fd), number_(number) {
        misbehave_ = config.misbehaveConnections == 0 || number <= config.misbehaveConnections;
    }
    ~Session() { ::close(fd_); }

    void Run() {
        if (!Reply("greeting1", "Plumwire wire store (connection " + std::to_string(number_) + ")")) return;
        if (!Reply("greeting2", "200 Ready")) return;
        std::string line;
        while (ReadLine(line)) {
            LogLine(line);
            if (!Handle(line)) return;
        }
    }

private:
    const Action* ActionFor(const std::string& step) const {
        if (!misbehave_) return nullptr;
        for (const auto& [name, action] : config.actions) {
            if (MatchesStep(step, name)) return &action;
        }
        return nullptr;
    }

    bool SendRaw(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t sent = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                if (sent < 0 && errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // Sends the reply for a step, or what the step's misbehaviour asks for.
    // Returns false when the connection is to end. extra follows the reply
    // line (list lines) when the reply is sent as asked.
    bool Reply(const std::string& step, const std::string& reply, const std::string& extra = {},
               bool* replied = nullptr) {
        if (replied) *replied = false;
        if (misbehave_ && config.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(config.delayMs));
        }
        const Action* action = ActionFor(step);
        if (action == nullptr) {
            if (replied) *replied = true;
            return SendRaw(reply + "\r\n" + extra);
        }
        if (action->kind == "delay") {
            std::this_thread::sleep_for(std::chrono::milliseconds(action->value));
            if (replied) *replied = true;
            return SendRaw(reply + "\r\n" + extra);
        }
        if (action->kind == "refuse") return SendRaw(std::to_string(action->value) + " Refused\r\n");
        if (action->kind == "close") return false;
        if (action->kind == "silent") {
            char sink[4096];
            while (::recv(fd_, sink, sizeof sink, 0) > 0) {
            }
            return false;
        }
        if (action->kind == "garbage") return SendRaw("\x01\x02\xff garbage \x7f\r\n");
        if (action->kind == "overlong") return SendRaw(std::string(6000, 'x') + "\r\n");
        if (action->kind == "bare") {
            if (replied) *replied = true;
            return SendRaw(reply.substr(0, 3) + "\r\n" + extra);
        }
        return false;
    }

    bool ReadLine(std::string& line) {
        for (;;) {
            const auto lf = buffer_.find('\n', searched_);
            if (lf != std::string::npos) {
                line.assign(buffer_, 0, lf);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer_.erase(0, lf + 1);
                searched_ = 0;
                return true;
            }
            searched_ = buffer_.size();
            if (buffer_.size() > config.maxLine) {
                SendRaw("500 Line too long\r\n");
                return false;
            }
            char chunk[65536];
            std::size_t want = sizeof chunk;
            if (config.closeAfterBytes >= 0 && misbehave_) {
                const long long left = config.closeAfterBytes - receivedBytes_;
                if (left <= 0) return false;  // hang up mid-story
                want = std::min<std::size_t>(want, static_cast<std::size_t>(left));
            }
            const ssize_t got = ::recv(fd_, chunk, want, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            receivedBytes_ += got;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void LogLine(const std::string& line) {
        if (!logFile.is_open()) return;
        std::lock_guard lock(logMutex);
        logFile << number_ << '\t' << line << '\n';
        logFile.flush();  // readable at once by whoever watches the log
    }

    bool StoreItem(long& number) {
        number = ++itemCount;
        char name[32];
        std::snprintf(name, sizeof name, "item-%06ld.txt", number);
        std::string data;
        for (const char* key : {"Category", "Priority", "Service", "Date", "Time", "Version",
                                "KeyWords", "Text"}) {
            const auto it = fields_.find(key);
            if (it == fields_.end()) continue;
            data += key;
            data += ':';
            data += it->second;
            data += '\n';
        }
        data += "Connection:" + std::to_string(number_) + "\n";
        if (config.noStore) return true;
        try {
            pw::WriteFileAtomically(pw::JoinPath(config.store, name), data, 0644);
        } catch (...) {
            return false;
        }
        return true;
    }

    bool SendList(const std::string& step, const std::vector<std::string>& list) {
        std::string body;
        for (const std::string& entry : list) body += entry + "\r\n";
        if (!config.noListEnd || !misbehave_) body += "\r\n";
        return Reply(step, "200 List follows", body);
    }

    bool Handle(const std::string& line) {
        const auto colon = line.find(':');
        const std::string keyword = line.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        if (colon == std::string::npos) return Reply(line, "500 Unknown command");

        if (pw::AnsiSameText(keyword, "Reset")) {
            bool replied = false;
            const bool ok = Reply(line, "200 Reset", {}, &replied);
            if (replied) fields_.clear();
            return ok;
        }
        static const char* plain[] = {"Category", "Priority", "Date", "Time"};
        static const char* escaped[] = {"Service", "Version", "KeyWords", "Text"};
        for (const char* key : plain) {
            if (pw::AnsiSameText(keyword, key)) {
                bool replied = false;
                const bool ok = Reply(line, "200 " + std::string(key) + " set", {}, &replied);
                if (replied) fields_[key] = value;
                return ok;
            }
        }
        for (const char* key : escaped) {
            if (pw::AnsiSameText(keyword, key)) {
                std::string decoded;
                if (!UnescapeWireValue(value, decoded)) return Reply(line, "501 Badly escaped value");
                bool replied = false;
                const bool ok = Reply(line, "200 " + std::string(key) + " set", {}, &replied);
                if (replied) fields_[key] = value;
                return ok;
            }
        }
        if (pw::AnsiSameText(line, "Post:Now")) {
            const Action* action = ActionFor(line);
            if (action != nullptr && action->kind != "delay" && !config.storeFirst) return Reply(line, "200 Stored");
            if (fields_.count("Text") == 0) return Reply(line, "503 Nothing to post");
            long number = 0;
            if (!StoreItem(number)) return Reply(line, "550 Store failed");
            return Reply(line, "200 Stored item " + std::to_string(number));
        }
        if (pw::AnsiSameText(keyword, "QUIT")) {
            Reply(line, "200 Bye");
            return false;
        }
        if (pw::AnsiSameText(line, "Show:Categories")) return SendList(line, config.categories);
        if (pw::AnsiSameText(line, "Show:Priorities")) return SendList(line, config.priorities);
        if (pw::AnsiSameText(line, "Show:Queues")) return SendList(line, config.queues);
        return Reply(line, "500 Unknown command");
    }

    int fd_;
    long number_;
    bool misbehave_ = false;
    std::string buffer_;
    std::size_t searched_ = 0;
    long long receivedBytes_ = 0;
    std::map<std::string, std::string> fields_;
};

}  // namespace

int main(int argc, char** argv) {
    ParseArguments(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    if (!config.log.empty()) logFile.open(config.log, std::ios::binary | std::ios::app);
    if (!pw::ForceDirectories(config.store)) {
        std::cerr << "wirestore: cannot create the store folder " << config.store << "\n";
        return 1;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        std::perror("wirestore: socket");
        return 1;
    }
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(config.port));
    if (inet_pton(AF_INET, config.address.c_str(), &address.sin_addr) != 1) {
        std::cerr << "wirestore: not a dotted IPv4 address: " << config.address << "\n";
        return 1;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("wirestore: bind/listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("PORT %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    if (config.watchStdin) {
        std::thread([] {
            char sink[256];
            while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
            }
            std::_Exit(0);
        }).detach();
    }

    bool starved = false;  // the last accept found no descriptor free
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: the connection waits in the
                // backlog while sessions end and free theirs. Retrying at once
                // would only spin.
                if (!starved) std::perror("wirestore: accept (waiting for a descriptor)");
                starved = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            std::perror("wirestore: accept");
            return 1;
        }
        starved = false;
        // One short reply per command: do not hold replies back for acknowledgements.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const long number = ++connectionCount;
        std::thread([fd, number] {
            Session session(fd, number);
            session.Run();
        }).detach();
    }
}
