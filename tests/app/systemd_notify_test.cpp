// The headless mode as systemd sees it: the notifications on a socket the
// test names in NOTIFY_SOCKET (READY, STATUS after a cycle, WATCHDOG while
// idle, STOPPING), nothing without it, and the journal's line priorities.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/headless_runner.h"
#include "app/journal_priority.h"
#include "app/systemd_notifier.h"
#include "app_fixture.h"
#include "support/wirestore_server.h"

namespace {

// A datagram socket in a temporary folder, as systemd's notification socket.
class NotifySocket {
public:
    // The socket is non-blocking so that Drain's recv returns at once when no datagram is waiting.
    // Bound() is false if either socket() or bind() failed, and every test asserts it.
    NotifySocket() {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_ = dir_.file("notify");
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }
    // Every message received so far, added to messages.
    void Drain(std::vector<std::string>& messages) const {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) messages.emplace_back(buffer, size_t(n));
    }

private:
    pwtest::TempDir dir_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

// rfind starting at position 0 can only match at the very start, so this checks for a prefix
// without scanning the rest.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Returns -1 when no message starts with prefix. Passing from lets a search start at an earlier
// match, so the order of messages can be checked.
int IndexOf(const std::vector<std::string>& messages, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < messages.size(); ++i)
        if (StartsWith(messages[i], prefix)) return static_cast<int>(i);
    return -1;
}

class SystemdNotifyTest : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    pwtest::WireStoreServer wirestore;
    std::ostringstream out;
    // The feed folder is the base URL, with a trailing slash, and FTP and audio download are
    // switched off. The lines end in CR LF.
    void WriteSettings() {
        WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + wirestore.portText() +
                    "\r\nDownloadAudio=0\r\n");
    }
};

// WATCHDOG_PID is this process's own id, so the 200000 microsecond watchdog applies to the runner
// in this process.
TEST_F(SystemdNotifyTest, ReadyStatusWatchdogAndStoppingReachTheSocket) {
    NotifySocket socket;
    ASSERT_TRUE(socket.Bound());
    const std::string pid = std::to_string(::getpid());
    pwtest::ScopedEnv notify("NOTIFY_SOCKET", socket.Path().c_str());
    pwtest::ScopedEnv watchdog("WATCHDOG_USEC", "200000");
    pwtest::ScopedEnv watchdogPid("WATCHDOG_PID", pid.c_str());
    WriteSettings();
    feed.write("s1.txt", "\x01" "ZCZC\r\nA Story\r\nStory happened today, and people talked about it.\r\nNNNN\r\n");

    THeadlessOptions options;
    options.Headless = true;
    THeadlessRunner runner(options, out);
    runner.Start();
    // The runner is still running after Start, and by then STATUS has been sent ahead of READY=1.
    ASSERT_FALSE(runner.Finished()) << out.str();
    std::vector<std::string> messages;
    socket.Drain(messages);
    ASSERT_GE(messages.size(), 2u);
    // The next cycle is expected 300 seconds after now, and no cycle has run yet.
    EXPECT_EQ(messages[0], "STATUS=No cycle yet | Next cycle " +
                               QDateTime::currentDateTime().addSecs(300).toString("HH:mm").toStdString() +
                               " | Today 0 stories, 0 clips, 0 failures | No new story since " +
                               QDateTime::currentDateTime().toString("HH:mm").toStdString())
        << "the status is made when the watch starts (the minute may turn in between)";
    EXPECT_EQ(messages[1], "READY=1");

    // A cycle: its status follows; while idle the event loop keeps the watchdog fed.
    runner.Engine().RunCycle();
    ASSERT_TRUE(apptest::WaitUntil([&] {
        socket.Drain(messages);
        const int status = IndexOf(messages, "STATUS=Last cycle ");
        return status >= 0 && IndexOf(messages, "WATCHDOG=1", size_t(status)) >= 0;
    }, 20000)) << out.str();
    const int status = IndexOf(messages, "STATUS=Last cycle ");
    EXPECT_NE(messages[size_t(status)].find(": 1 story, 0 clips posted | Next cycle "), std::string::npos)
        << messages[size_t(status)];

    // Once the stop is requested, STOPPING=1 is the last datagram sent.
    runner.RequestStop("SIGTERM");
    ASSERT_TRUE(runner.Finished());
    socket.Drain(messages);
    EXPECT_EQ(messages.back(), "STOPPING=1");
}

TEST_F(SystemdNotifyTest, WithoutNotifySocketNothingIsSentAndNoWatchdogRuns) {
    NotifySocket socket;
    ASSERT_TRUE(socket.Bound());
    const std::string pid = std::to_string(::getpid());
    // The watchdog asked for, but no socket named: nothing.
    pwtest::ScopedEnv notify("NOTIFY_SOCKET", "");
    pwtest::ScopedEnv watchdog("WATCHDOG_USEC", "200000");
    pwtest::ScopedEnv watchdogPid("WATCHDOG_PID", pid.c_str());
    TSystemdNotifier notifier;
    EXPECT_FALSE(notifier.Active());
    EXPECT_EQ(notifier.WatchdogIntervalMs(), 0);
    notifier.Ready();
    std::vector<std::string> messages;
    socket.Drain(messages);
    EXPECT_TRUE(messages.empty());
}

// Lines are classed by their wording, and an empty line is info. The host writes a prefix only
// after SetJournalPriorities(true): "<4>" for a warning, "<3>" for an error and "<6>" for info.
// The time text "T" comes from the lambda, and an empty line leaves just "T".
TEST(JournalPriorities, LinesArePrefixedByTheirWordingOnlyWhenTheJournalListens) {
    struct Case {
        const char* line;
        int priority;
    };
    const std::vector<Case> cases = {
        {"Starting text file replication at 2026-03-02 09:00:00", kLogInfo},
        {"Posted item \"a.txt\" to wire store, 0 remaining.", kLogInfo},
        {"Unable to posted item \"a.txt\" to wire store! Error code: -3", kLogError},
        {"Failed to post audio file to Quoria! bad", kLogError},
        {"The Source Path is Invalid!", kLogError},
        {"Error: out of memory", kLogError},
        {"Alarm: 3 cycles in a row have failed.", kLogWarning},
        {"Alarm ended: a cycle succeeded.", kLogNotice},
        {"Skipped \"x\": The file changed less than 5 seconds ago", kLogWarning},
        {"", kLogInfo},
    };
    for (const Case& c : cases) EXPECT_EQ(LogLinePriority(c.line), c.priority) << c.line;

    std::ostringstream out;
    THeadlessHost host(out, [] { return std::string("T"); });
    host.WriteLogLine("Alarm: 3 cycles in a row have failed.");
    host.SetJournalPriorities(true);
    host.WriteLogLine("Alarm: 3 cycles in a row have failed.");
    host.WriteLogLine("The Source Path is Invalid!");
    host.WriteLogLine("");
    EXPECT_EQ(out.str(), "T Alarm: 3 cycles in a row have failed.\n<4>T Alarm: 3 cycles in a row have failed.\n"
                         "<3>T The Source Path is Invalid!\n<6>T\n");
}

// JOURNAL_STREAM must equal this stream's "device:inode" exactly. Another inode, an empty value,
// text that isn't a number, or trailing characters are all rejected.
TEST(JournalPriorities, TheStreamIsTheJournalOnlyWhenDeviceAndInodeMatch) {
    pwtest::TempDir dir;
    const int fd = ::open(dir.write("stream", "").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::string match = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
             {match, true}, {other, false}, {"", false}, {"garbage", false}, {match + "x", false}}) {
        pwtest::ScopedEnv journal("JOURNAL_STREAM", value.c_str());
        EXPECT_EQ(StreamIsJournal(fd), expected) << value;
    }
    ::close(fd);
}

}  // namespace
