/*
 * Runs the post client against a test wire store that behaves or misbehaves in set ways; the
 * client sends one item to the store. Each attempt sends Reset, the item's fields, Text and
 * Post:Now, one line each, then QUIT. ResultCode gives the code of the step where the attempt
 * failed, or 0 for success. Values are escaped so that no field can start a line of its own. The
 * store keeps the received values, still escaped, in an item file that readItem parses into
 * key-value pairs. Further tests cover retries, the two stop requests, the end-of-run callback and
 * how failures around Post:Now are treated.
 */
#include <gtest/gtest.h>

#include <future>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "support/wirestore_server.h"
#include "wire/post_client.h"
#include "wire/wire_escape.h"
#include "wire_test_helpers.h"

namespace {

using pwtest::WireStoreServer;
using wiretest::QuickSettings;

std::int32_t Post(const TWireItemObject& item, const TWireServerSettings& settings) {
    // With false the client does not free itself, so a stack object is enough. WaitFor blocks
    // until the thread has ended, and then the result is read.
    TWirePostClient client(false, item, settings);
    client.Start();
    client.WaitFor();
    return client.ResultCode();
}

// The lines one connection sent, without the connection number.
std::vector<std::string> LinesOf(const WireStoreServer& server, const std::string& connection) {
    std::vector<std::string> lines;
    for (const std::string& line : server.receivedLines()) {
        // rfind from position 0 tests whether the line starts with the connection number followed
        // by a tab.
        if (line.rfind(connection + "\t", 0) == 0) lines.push_back(line.substr(connection.size() + 1));
    }
    return lines;
}

std::string Unescaped(const std::string& escaped) {
    std::string value;
    // A stored value that does not unescape fails the test and shows its raw text.
    EXPECT_TRUE(UnescapeWireValue(escaped, value)) << escaped;
    return value;
}

TEST(PostClient, AnUnfilledItemPostsPlaceholdersInProtocolOrder) {
    WireStoreServer server;
    TWireItemObject item;
    // Only the date and time are set. Empty text fields go out as '.', the unset codes as '?', and
    // the time 14:05:09 is sent as Time:14:05, with the seconds dropped.
    item.ItemDate = pw::EncodeDateTime(2026, 3, 7, 14, 5, 9, 0);
    ASSERT_EQ(Post(item, QuickSettings(server.portText())), 0);
    const std::vector<std::string> expected = {
        "Reset:",      "Category:?",      "Priority:?", "Service:.",  "Date:2026-03-07",
        "Time:14:05",  "Version:.",       "KeyWords:.", "Text:.",     "Post:Now",
        "QUIT:"};
    EXPECT_EQ(LinesOf(server, "1"), expected);
    ASSERT_EQ(server.itemFiles().size(), 1u);
}

TEST(PostClient, EveryByteValueArrivesAndUnescapesToTheOriginal) {
    WireStoreServer server;
    TWireItemObject item;
    // The text mixes every byte value with look-alike sequences such as a literal backslash-r,
    // percent signs and a final '.', and all of them must come back unchanged.
    std::string text = "Tab\there, CR\rLF\nCRLF\r\n \"quoted\" back\\slash 100% %41 ";
    for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
    text += "\\r\\n.";
    item.Text = text;
    item.KeyWords = ".Weather";
    item.Service = "VAD\x01\xe9";
    item.Version = "";
    item.Category = "B";
    item.Priority = "3";
    ASSERT_EQ(Post(item, wiretest::PatientSettings(server.portText())), 0);

    ASSERT_EQ(server.itemFiles().size(), 1u);
    auto stored = server.readItem(server.itemFiles()[0]);
    EXPECT_EQ(Unescaped(stored["Text"]), text);
    // A leading '.' is doubled on the wire and undone by unescaping. The plain codes B and 3 need
    // no escaping and are stored as they are.
    EXPECT_EQ(stored["KeyWords"], "..Weather");
    EXPECT_EQ(Unescaped(stored["KeyWords"]), ".Weather");
    EXPECT_EQ(Unescaped(stored["Service"]), "VAD\x01\xe9");
    EXPECT_EQ(Unescaped(stored["Version"]), "");
    EXPECT_EQ(stored["Category"], "B");
    EXPECT_EQ(stored["Priority"], "3");
    // One line per command: nothing in the story started a line of its own.
    EXPECT_EQ(LinesOf(server, "1").size(), 11u);
}

TEST(PostClient, ControlCharactersInCodesCannotInjectALine) {
    WireStoreServer server;
    TWireItemObject item;
    // CR and LF inside the codes are escaped like any other value, so 'Post:Now' stays text on the
    // Category line instead of becoming a command.
    item.Category = "B\r\nPost:Now";
    item.Priority = "\n";
    ASSERT_EQ(Post(item, QuickSettings(server.portText())), 0);
    const auto lines = LinesOf(server, "1");
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[1], "Category:B\\r\\nPost:Now");
    EXPECT_EQ(lines[2], "Priority:\\n");
}

TEST(PostClient, TextIsCutToItsFirst256000Characters) {
    WireStoreServer server;
    TWireItemObject item;
    item.Text.reserve(300000);
    // i % 251 cycles through the byte values 0 to 250. Of the 300000 bytes, only the first 256000
    // are sent.
    for (int i = 0; i < 300000; ++i) item.Text += static_cast<char>(i % 251);
    ASSERT_EQ(Post(item, wiretest::PatientSettings(server.portText())), 0);
    auto stored = server.readItem(server.itemFiles().at(0));
    EXPECT_EQ(Unescaped(stored["Text"]), item.Text.substr(0, 256000));
}

TEST(PostClient, WorstCaseEscapedTextIsSentWhole) {
    // 256000 bytes that each escape to three characters: longer than the
    // classic command buffer, which must never be written past.
    WireStoreServer server;
    TWireItemObject item;
    item.Text.assign(256000, '\x01');
    item.KeyWords.assign(400000, '\xff');  // values other than the text are not cut
    ASSERT_EQ(Post(item, wiretest::PatientSettings(server.portText())), 0);
    auto stored = server.readItem(server.itemFiles().at(0));
    // Each 0x01 byte becomes a three-character percent escape, so 256000 of them store as 768000
    // characters.
    EXPECT_EQ(stored["Text"].size(), 3u * 256000);
    EXPECT_EQ(Unescaped(stored["Text"]), item.Text);
    EXPECT_EQ(Unescaped(stored["KeyWords"]), item.KeyWords);
}

struct RefusedStep {
    const char* step;
    std::int32_t code;
};
void PrintTo(const RefusedStep& c, std::ostream* os) { *os << c.step << " -> " << c.code; }

class PostClientRefusedCommand : public ::testing::TestWithParam<RefusedStep> {};

TEST_P(PostClientRefusedCommand, GivesTheStepsCodeAndStillQuits) {
    const RefusedStep& c = GetParam();
    WireStoreServer server({"--at", std::string(c.step) + "=refuse"});
    EXPECT_EQ(Post(TWireItemObject(), QuickSettings(server.portText())), c.code);
    const auto lines = LinesOf(server, "1");
    ASSERT_GE(lines.size(), 2u);
    // After a refused command the client still sends QUIT, so the refused command is the
    // next-to-last line, and no item is stored.
    EXPECT_EQ(lines[lines.size() - 2].rfind(c.step, 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "QUIT:");
    EXPECT_TRUE(server.itemFiles().empty());
}

// Each step has its own code in protocol order, from -16 for Reset to -25 for Post:Now.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, PostClientRefusedCommand,
    ::testing::Values(RefusedStep{"Reset", -16}, RefusedStep{"Category", -17},
                      RefusedStep{"Priority", -18}, RefusedStep{"Service", -19},
                      RefusedStep{"Date", -20}, RefusedStep{"Time", -21},
                      RefusedStep{"Version", -22}, RefusedStep{"KeyWords", -23},
                      RefusedStep{"Text", -24}, RefusedStep{"Post:Now", -25}),
    [](const auto& info) {
        // Parameter names may hold only letters, digits and underscores, so the colon of Post:Now
        // is removed.
        std::string name = info.param.step;
        std::erase(name, ':');
        return name;
    });

struct Misbehaviour {
    std::string name;
    std::vector<std::string> arguments;
    std::int32_t code;
};
void PrintTo(const Misbehaviour& c, std::ostream* os) { *os << c.name << " -> " << c.code; }

class PostClientBrokenServer : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(PostClientBrokenServer, FailsWithTheRightCodeWithinItsTimeOuts) {
    const Misbehaviour& c = GetParam();
    WireStoreServer server(c.arguments);
    TWireItemObject item;
    // 200000 bytes of text make the item long enough that cutting the connection after 100000
    // received bytes falls inside the Text line, which gives -24.
    item.Text.assign(200000, 'x');
    EXPECT_EQ(Post(item, QuickSettings(server.portText())), c.code);
}

// A reply holding only a code is refused at Reset (-16) but accepted as the second greeting. A
// greeting longer than the client's buffer fails with the same -4 as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostClientBrokenServer,
    ::testing::Values(
        Misbehaviour{"NoGreeting", {"--at", "greeting1=silent"}, -4},
        Misbehaviour{"ClosesBeforeGreeting", {"--at", "greeting1=close"}, -4},
        Misbehaviour{"GreetingLongerThanTheBuffer", {"--at", "greeting1=overlong"}, -4},
        Misbehaviour{"NoSecondGreeting", {"--at", "greeting2=silent"}, -5},
        Misbehaviour{"SecondGreeting201", {"--at", "greeting2=refuse:201"}, -5},
        Misbehaviour{"SecondGreetingGarbage", {"--at", "greeting2=garbage"}, -5},
        Misbehaviour{"ClosesAfterFirstGreeting", {"--at", "greeting2=close"}, -5},
        Misbehaviour{"BareCodeCountsAsNoCode", {"--at", "Reset=bare"}, -16},
        Misbehaviour{"GarbageReply", {"--at", "Time=garbage"}, -21},
        Misbehaviour{"NeverAnswersTheText", {"--at", "Text=silent"}, -24},
        Misbehaviour{"ReplyLongerThanTheBuffer", {"--at", "Text=overlong"}, -24},
        Misbehaviour{"HangsUpWithoutReply", {"--at", "Version=close"}, -22},
        Misbehaviour{"HangsUpMidStory", {"--close-after-bytes", "100000"}, -24},
        Misbehaviour{"ReplyTooLate", {"--at", "Category=delay:2500"}, -17},
        Misbehaviour{"SlowButInTime", {"--delay-ms", "50"}, 0},
        Misbehaviour{"BareSecondGreetingIsFine", {"--at", "greeting2=bare"}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(PostClient, UnresolvableAddressOrPort) {
    WireStoreServer server;
    // Port 0, an unknown service name, an empty port, a number above 65535 and an empty address
    // all give -2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1", "0"}, {"127.0.0.1", "no-such-service-here"}, {"127.0.0.1", ""},
        {"127.0.0.1", "70000"}, {"", server.portText()}};
    for (const auto& [address, port] : cases) {
        TWireServerSettings settings = QuickSettings(port);
        settings.Address = address;
        EXPECT_EQ(Post(TWireItemObject(), settings), -2) << address << " / " << port;
    }
}

// (Service names for the port are resolved by pw::ResolvePort; its own test
// checks them against the system's service database.)
TEST(PostClient, AHostNameIsLookedUp) {
    WireStoreServer server;
    TWireServerSettings settings = QuickSettings(server.portText());
    settings.Address = "localhost";
    EXPECT_EQ(Post(TWireItemObject(), settings), 0);
    EXPECT_EQ(TWirePostClient::ReplyCode("200 OK"), 200);
}

TEST(PostClient, RefusedConnectionIsRetriedAndFails) {
    wiretest::RefusingPort refusing;
    TWireServerSettings settings = QuickSettings(refusing.portText());
    settings.Retries = 3;
    settings.RetryPauseMs = 600000;  // never taken after a refused connection
    // The result is -3 after the retries. The test only finishes promptly because the long pause
    // is skipped.
    EXPECT_EQ(Post(TWireItemObject(), settings), -3);
}

TEST(PostClient, AFailedAttemptIsRetriedWholeFromReset) {
    WireStoreServer server({"--at", "Time=refuse", "--misbehave-connections", "1"});
    TWireServerSettings settings = QuickSettings(server.portText());
    settings.Retries = 1;
    settings.RetryPauseMs = 10;
    TWireItemObject item;
    item.Text = "Story";
    EXPECT_EQ(Post(item, settings), 0);
    // The first connection ended with QUIT after the refused Time. The second starts again from
    // Reset and sends all 11 lines, and the stored item records that it came through connection 2.
    EXPECT_EQ(LinesOf(server, "1").back(), "QUIT:");
    EXPECT_EQ(LinesOf(server, "2").front(), "Reset:");
    EXPECT_EQ(LinesOf(server, "2").size(), 11u);
    ASSERT_EQ(server.itemFiles().size(), 1u);
    EXPECT_EQ(server.readItem(server.itemFiles()[0])["Connection"], "2");
}

TEST(PostClient, ANegativeRetryCountStillMakesOneAttempt) {
    WireStoreServer server;
    TWireServerSettings settings = QuickSettings(server.portText());
    settings.Retries = -1;
    EXPECT_EQ(Post(TWireItemObject(), settings), 0);
}

TEST(PostClient, WithoutRetriesTheFirstFailureStands) {
    WireStoreServer server({"--at", "Time=refuse", "--misbehave-connections", "1"});
    // These settings allow no second attempt, so the refusal at Time on the first connection
    // stands as -21.
    EXPECT_EQ(Post(TWireItemObject(), QuickSettings(server.portText())), -21);
}

TEST(PostClient, TerminateCutsTheRetryPauseAndTheWaitsShort) {
    // A server that never answers, long time-outs and a long pause: only the
    // stop request can end the client early.
    WireStoreServer server({"--at", "greeting2=silent"});
    TWireServerSettings settings = QuickSettings(server.portText());
    settings.ReceiveTimeout = 600;
    settings.Retries = 100;
    settings.RetryPauseMs = 600000;
    TWirePostClient client(false, TWireItemObject(), settings);
    client.Start();
    client.Terminate();
    client.WaitFor();
    // The stop can land in any step, so the result is only required to be negative.
    EXPECT_LT(client.ResultCode(), 0);
}

TEST(PostClient, StopRetryingLetsTheAttemptInFlightFinishAndMakesNoOther) {
    // Every connection is refused at "Time:": the first attempt fails, and
    // a long pause would come before the next.
    WireStoreServer server({"--at", "Time=refuse", "--delay-ms", "300"});
    TWireServerSettings settings = QuickSettings(server.portText());
    settings.Retries = 5;
    settings.RetryPauseMs = 600000;
    TWirePostClient client(false, TWireItemObject(), settings);
    client.Start();
    client.StopRetrying();  // during the first attempt, which still runs to its end
    client.WaitFor();
    // -21 is the code of the refused Time step, and a single Reset in the whole log shows that no
    // second connection was made.
    EXPECT_EQ(client.ResultCode(), -21);
    int connections = 0;
    for (const std::string& line : server.receivedLines())
        if (line.find("\tReset:") != std::string::npos) ++connections;
    EXPECT_EQ(connections, 1);
}

TEST(PostClient, AnAttemptEndsByItsDeadlineHoweverPromptlyEachLineComes) {
    // Each reply comes 0.8 s late, inside the 2 s per line; the attempt's
    // deadline (2 s to connect + 2 s) ends the story long before its twelfth line.
    WireStoreServer server({"--delay-ms", "800"});
    TWireServerSettings settings = QuickSettings(server.portText());
    settings.SendTimeout = 2;
    settings.ReceiveTimeout = 2;
    const std::int32_t code = Post(TWireItemObject(), settings);
    // At 0.8 s per reply, the 4-second deadline lets about five replies through, so the attempt
    // stops before Post:Now. Requiring -4 or below excludes the -2 and -3 of resolving and
    // connecting.
    EXPECT_LE(code, -4) << "the greeting or a command must have run out of time";
    EXPECT_TRUE(server.itemFiles().empty());
    for (const std::string& line : server.receivedLines()) EXPECT_EQ(line.find("Post:Now"), std::string::npos) << line;
}

TEST(PostClient, StopRetryingBeforeTheFirstAttemptStillMakesIt) {
    WireStoreServer server;
    TWireServerSettings settings = QuickSettings(server.portText());
    TWirePostClient client(false, TWireItemObject(), settings);
    // StopRetrying only withholds further attempts, so when it is set before Start the first
    // attempt still runs and stores the item.
    client.StopRetrying();
    client.Start();
    client.WaitFor();
    EXPECT_EQ(client.ResultCode(), 0);
    EXPECT_EQ(server.itemFiles().size(), 1u);
}

TEST(PostClient, DestroyingARunningClientStopsIt) {
    WireStoreServer server({"--at", "Text=silent"});
    TWireServerSettings settings = QuickSettings(server.portText());
    // Far beyond the deadline below, and short enough that a destructor that
    // does wait for it fails the test in a minute rather than ten.
    settings.ReceiveTimeout = 60;
    const int liveBefore = TWireClientThread::LiveCount();
    auto client = std::make_unique<TWirePostClient>(false, TWireItemObject(), settings);
    client->Start();
    // The client has sent its item and waits up to 60 s for the silent store's reply.
    ASSERT_TRUE(wiretest::WaitUntil([&] {
        for (const std::string& line : server.receivedLines())
            if (line.find("\tText") != std::string::npos || line.find("\tEnd") != std::string::npos) return true;
        return false;
    })) << "the item never reached the store";
    // Destroying it ends the wait at once: within seconds, not the reply's time-out.
    auto destroyed = std::async(std::launch::async, [&client] { client.reset(); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the destructor waits for the reply";
    // LiveCount back at its earlier value shows that the thread stopped and the object is gone.
    // Nothing was stored because the store never answered Text.
    EXPECT_EQ(TWireClientThread::LiveCount(), liveBefore);
    EXPECT_TRUE(server.itemFiles().empty());
}

TEST(PostClient, TerminationCallbackRunsOnTheCallersThreadThenTheClientFreesItself) {
    WireStoreServer server;
    wiretest::CallQueue queue;
    const auto mainThread = std::this_thread::get_id();
    bool called = false;
    std::int32_t code = 99;
    std::thread::id callbackThread;
    const int liveBefore = TWireClientThread::LiveCount();
    // With true the client frees itself. The dispatcher hands its end-of-run call to the queue,
    // which this thread runs, so the callback sees the main thread's id.
    auto* client = new TWirePostClient(true, TWireItemObject(), QuickSettings(server.portText()));
    client->SetDispatcher([&queue](std::function<void()> call) { queue.Post(std::move(call)); });
    client->SetOnTerminate([&](TWireClientThread& sender) {
        called = true;
        code = sender.ResultCode();
        callbackThread = std::this_thread::get_id();
    });
    client->Start();
    // Queued calls run on this thread until the callback has been called.
    ASSERT_TRUE(queue.RunUntil([&] { return called; }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(callbackThread, mainThread);
    // The client frees itself once the call has run and its thread let go.
    EXPECT_TRUE(wiretest::WaitUntil([&] { return TWireClientThread::LiveCount() == liveBefore; }))
        << TWireClientThread::LiveCount() - liveBefore << " client(s) still alive";
}

TEST(PostClient, AClientWhoseCallIsDroppedStillFreesItself) {
    wiretest::RefusingPort refusing;
    std::atomic<bool> dispatched{false};
    const int liveBefore = TWireClientThread::LiveCount();
    auto* client = new TWirePostClient(true, TWireItemObject(), QuickSettings(refusing.portText()));
    // Clearing the call destroys it unrun, as a dispatcher would do when its receiver is gone. The
    // client must be freed anyway, and its callback must not run.
    client->SetDispatcher([&dispatched](std::function<void()> call) {
        call = nullptr;  // the receiver is gone: the call is dropped unrun
        dispatched = true;
    });
    client->SetOnTerminate([](TWireClientThread&) { ADD_FAILURE() << "dropped call ran"; });
    client->Start();
    EXPECT_TRUE(wiretest::WaitUntil([&] { return dispatched.load(); }));
    EXPECT_TRUE(wiretest::WaitUntil([&] { return TWireClientThread::LiveCount() == liveBefore; }))
        << "the client whose call was dropped is still alive";
}

TEST(PostClient, SeveralClientsAtOnceAreAllStored) {
    WireStoreServer server;
    std::vector<std::unique_ptr<TWirePostClient>> clients;
    // Four clients run at once, each with its own keywords and 50000 bytes of one letter, and each
    // must succeed.
    for (int i = 0; i < 4; ++i) {
        TWireItemObject item;
        item.KeyWords = "Story " + std::to_string(i);
        item.Text.assign(50000, static_cast<char>('a' + i));
        clients.push_back(
            std::make_unique<TWirePostClient>(false, item, wiretest::PatientSettings(server.portText())));
    }
    for (auto& client : clients) client->Start();
    for (auto& client : clients) {
        client->WaitFor();
        EXPECT_EQ(client->ResultCode(), 0);
    }
    EXPECT_EQ(server.itemFiles().size(), 4u);
}

TEST(PostClientReplyCode, ReadsTheFirstWordAsADecimalNumber) {
    // The first space-delimited word must be a whole decimal number. '200\r' fails because of the
    // CR, a leading space or the letter O gives 0, and a minus sign is accepted.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"200 OK\r", 200}, {"200", 200}, {"200\r", 0}, {" 200 OK", 0},
        {"500 Refused", 500}, {"2OO OK", 0}, {"", 0}, {"-5 x", -5}};
    for (const auto& [line, code] : cases) EXPECT_EQ(TWirePostClient::ReplyCode(line), code) << line;
}

}  // namespace

namespace {

// How failures around "Post:Now" are told apart: before it was sent whole a
// retry is safe; after it, without a reply, the store may hold the story and
// it is never sent again.
struct PostNowCase {
    std::string name;
    std::vector<std::string> arguments;
    std::int32_t code;
    size_t postNowSent;  // "Post:Now" lines the store received
    size_t stored;       // items the store holds
};
void PrintTo(const PostNowCase& c, std::ostream* os) { *os << c.name << " -> " << c.code; }

class PostClientAroundPostNow : public ::testing::TestWithParam<PostNowCase> {};

TEST_P(PostClientAroundPostNow, RetriesOnlyWhatCannotHaveReachedTheStore) {
    const PostNowCase& c = GetParam();
    WireStoreServer server(c.arguments);
    TWireServerSettings settings = QuickSettings(server.portText());
    // With three attempts allowed, a count of one Post:Now shows that the client never sent it
    // again.
    settings.Retries = 2;  // three attempts allowed
    EXPECT_EQ(Post(TWireItemObject(), settings), c.code);
    size_t postNow = 0;
    for (const std::string& line : server.receivedLines())
        if (line.size() > 9 && line.substr(line.find('\t') + 1) == "Post:Now") ++postNow;
    EXPECT_EQ(postNow, c.postNowSent);
    EXPECT_EQ(server.itemFiles().size(), c.stored);
}

// --store-first makes the store keep the item before it fails to answer. Whenever Post:Now went
// out whole and no reply came, whether silent, closed or late, the result is kWirePostUnconfirmed
// and Post:Now is sent once, even when nothing was stored. A refusal is an ordinary failure that
// is retried on every attempt. Failures before Post:Now give their step's code, and Post:Now is
// never sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostClientAroundPostNow,
    ::testing::Values(
        PostNowCase{"StoredThenSilent", {"--store-first", "--at", "Post:Now=silent"}, kWirePostUnconfirmed, 1, 1},
        PostNowCase{"StoredThenHangsUp", {"--store-first", "--at", "Post:Now=close"}, kWirePostUnconfirmed, 1, 1},
        PostNowCase{"StoredButAnswersLate", {"--at", "Post:Now=delay:2500"}, kWirePostUnconfirmed, 1, 1},
        PostNowCase{"NotStoredAndSilent", {"--at", "Post:Now=silent"}, kWirePostUnconfirmed, 1, 0},
        PostNowCase{"RefusedIsAnOrdinaryFailure", {"--at", "Post:Now=refuse"}, kWirePostNowFailed, 3, 0},
        PostNowCase{"SilentBeforePostNowIsRetried", {"--at", "Text=silent"}, -24, 0, 0},
        PostNowCase{"HangUpBeforePostNowIsRetried", {"--at", "KeyWords=close"}, -23, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(PostClient, NothingIsCommittedWhenTheCallerCannotRecordIt) {
    WireStoreServer server;
    int calls = 0;
    TWirePostClient client(false, TWireItemObject(), QuickSettings(server.portText()));
    // The callback runs just before Post:Now would be sent. Returning false ends the run with
    // kWirePostNowFailed without sending it, and the callback was called once.
    client.SetBeforePostNow([&calls] {
        ++calls;
        return false;
    });
    client.Start();
    client.WaitFor();
    EXPECT_EQ(client.ResultCode(), kWirePostNowFailed);
    EXPECT_EQ(calls, 1);
    for (const std::string& line : server.receivedLines()) EXPECT_EQ(line.find("Post:Now"), std::string::npos);
    EXPECT_TRUE(server.itemFiles().empty());
}

}  // namespace
