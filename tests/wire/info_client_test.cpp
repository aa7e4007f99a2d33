/*
 * Runs the info client against a test wire store that either answers well or misbehaves on
 * purpose; the client asks the store for its category, priority and queue lists. A client is built
 * with the lists to fill, started and waited for. ResultCode then gives the code of the last step
 * that failed, or 0 for success. The store logs every line it receives with its connection number,
 * so the tests can also check which commands were sent.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "support/wirestore_server.h"
#include "wire/info_client.h"
#include "wire_test_helpers.h"

namespace {

using pwtest::WireStoreServer;
using wiretest::QuickSettings;
using List = TWireInfoClient::TStringList;

struct Lists {
    // Every list starts as 'stale', so a test can see whether the client replaced it or left it
    // alone.
    List categories{"stale"};
    List priorities{"stale"};
    List queues{"stale"};
};

std::int32_t Ask(const TWireServerSettings& settings, Lists& lists, bool withQueues = true) {
    // A null queue list tells the client not to ask for queues.
    TWireInfoClient client(false, withQueues ? &lists.queues : nullptr, &lists.priorities,
                           &lists.categories, settings);
    client.Start();
    client.WaitFor();
    return client.ResultCode();
}

std::vector<std::string> CommandsSent(const WireStoreServer& server) {
    std::vector<std::string> lines;
    // Logged lines have the form '<connection>\t<command>', and only the part after the tab is
    // kept.
    for (const std::string& line : server.receivedLines()) lines.push_back(line.substr(line.find('\t') + 1));
    return lines;
}

TEST(InfoClient, FillsEveryRequestedListWithoutLineEnds) {
    WireStoreServer server({"--category", "B - Business", "--category", "S - Sport  ",
                            "--priority", "1 - Flash", "--queue", "Wire"});
    Lists lists;
    ASSERT_EQ(Ask(QuickSettings(server.portText()), lists), 0);
    // The trailing blanks of 'S - Sport  ' are gone from the stored line.
    EXPECT_EQ(lists.categories, (List{"B - Business", "S - Sport"}));
    EXPECT_EQ(lists.priorities, (List{"1 - Flash"}));
    EXPECT_EQ(lists.queues, (List{"Wire"}));
    EXPECT_EQ(CommandsSent(server),
              (std::vector<std::string>{"Show:Categories", "Show:Priorities", "Show:Queues", "QUIT:"}));
}

TEST(InfoClient, ListsNotAskedForAreNeverRequested) {
    WireStoreServer server;
    Lists lists;
    ASSERT_EQ(Ask(QuickSettings(server.portText()), lists, false), 0);
    // The queue list was never requested, so it still holds its initial value.
    EXPECT_EQ(lists.queues, (List{"stale"}));
    EXPECT_EQ(CommandsSent(server),
              (std::vector<std::string>{"Show:Categories", "Show:Priorities", "QUIT:"}));
}

struct InfoCase {
    std::string name;
    std::vector<std::string> arguments;
    std::int32_t code;
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name << " -> " << c.code; }

class InfoClientBrokenServer : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoClientBrokenServer, GivesTheRightCode) {
    const InfoCase& c = GetParam();
    WireStoreServer server(c.arguments);
    Lists lists;
    EXPECT_EQ(Ask(QuickSettings(server.portText()), lists), c.code);
}

// The codes by step are -4 for the first greeting, -5 for the second, and -16, -17 and -18 for
// categories, priorities and queues. A failure is kept through later successes but replaced by a
// later failure, so a connection closed at priorities ends with the queue code. A reply holding a
// bare code counts as success.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoClientBrokenServer,
    ::testing::Values(
        InfoCase{"NoGreeting", {"--at", "greeting1=silent"}, -4},
        InfoCase{"ClosesAtOnce", {"--at", "greeting1=close"}, -4},
        InfoCase{"SecondGreeting201", {"--at", "greeting2=refuse:201"}, -5},
        InfoCase{"NoSecondGreeting", {"--at", "greeting2=silent"}, -5},
        InfoCase{"CategoriesRefusedLaterSuccessesKeepIt", {"--at", "Show:Categories=refuse"}, -16},
        InfoCase{"PrioritiesRefused", {"--at", "Show:Priorities=refuse"}, -17},
        InfoCase{"QueuesRefused", {"--at", "Show:Queues=refuse"}, -18},
        InfoCase{"LaterFailureOverwrites",
                 {"--at", "Show:Categories=refuse", "--at", "Show:Queues=garbage"}, -18},
        InfoCase{"BareCodeCounts", {"--at", "Show:Priorities=bare"}, 0},
        InfoCase{"GarbageReply", {"--at", "Show:Priorities=garbage"}, -17},
        InfoCase{"OverlongReply", {"--at", "Show:Categories=overlong"}, -16},
        InfoCase{"HangsUpSoLaterRequestsFailToo", {"--at", "Show:Priorities=close"}, -18},
        InfoCase{"ReplyTooLate", {"--at", "Show:Queues=delay:2500"}, -18}),
    [](const auto& info) { return info.param.name; });

TEST(InfoClient, AListWithoutItsEndIsAFailureThatKeepsTheLinesRead) {
    WireStoreServer server({"--no-list-end", "--category", "B - Business", "--category", "W - World"});
    Lists lists;
    // Every list times out; the last failure stands.
    EXPECT_EQ(Ask(QuickSettings(server.portText()), lists), -18);
    EXPECT_EQ(lists.categories, (List{"B - Business", "W - World"}));
    // The next command was still sent after each time-out.
    EXPECT_EQ(CommandsSent(server).size(), 4u);
}

TEST(InfoClient, NoConnection) {
    wiretest::RefusingPort refusing;
    Lists lists;
    TWireServerSettings settings = QuickSettings(refusing.portText());
    // One retry with a short pause keeps the refused attempts quick. The post client, by contrast,
    // reports the unresolvable port below as -2.
    settings.Retries = 1;
    settings.RetryPauseMs = 10;
    EXPECT_EQ(Ask(settings, lists), -3);
    settings.Port = "0";  // unresolvable: also -3
    EXPECT_EQ(Ask(settings, lists), -3);
}

TEST(InfoClient, RetriesAfterAFailure) {
    // The store misbehaves only on its first connection, so the retry receives the full priority
    // list.
    WireStoreServer server({"--at", "Show:Priorities=refuse", "--misbehave-connections", "1"});
    TWireServerSettings settings = QuickSettings(server.portText());
    settings.Retries = 1;
    settings.RetryPauseMs = 10;
    Lists lists;
    EXPECT_EQ(Ask(settings, lists), 0);
    EXPECT_EQ(lists.priorities.size(), 3u);
}

TEST(InfoClient, ACreatorThatDetachesGetsNoCallbackAndTheClientStillFreesItself) {
    WireStoreServer server;
    wiretest::CallQueue queue;
    auto* lists = new Lists;  // outlives the client: the thread writes into it
    auto* client = new TWireInfoClient(true, nullptr, &lists->priorities, &lists->categories,
                                       QuickSettings(server.portText()));
    client->SetDispatcher([&queue](std::function<void()> call) { queue.Post(std::move(call)); });
    client->SetOnTerminate([](TWireClientThread&) { ADD_FAILURE() << "detached creator called"; });
    client->Start();
    // The creator no longer wants the answer.
    client->SetOnTerminate(nullptr);
    client->Terminate();
    // The dispatcher still receives the client's final call. Running it frees the client without
    // calling the cleared callback, and the lists are deleted only once the queue is empty.
    ASSERT_TRUE(queue.RunUntil([&] { return queue.Pending() > 0; }));
    ASSERT_TRUE(queue.RunUntil([&] { return queue.Pending() == 0; }));
    delete lists;
}

TEST(InfoClient, ReplyCodeReadsThreeCharacters) {
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"200\r\n", 200}, {"200 List\r\n", 200}, {"200", 200}, {"20", 0}, {"2x0", 0}, {"", 0}};
    // The first three characters must all be digits. Shorter or non-digit starts give 0, and
    // whatever follows the digits, CR and LF included, is ignored.
    for (const auto& [line, code] : cases) EXPECT_EQ(TWireInfoClient::ReplyCode(line), code) << line;
}

}  // namespace
