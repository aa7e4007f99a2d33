// The real program in the headless mode, run as a child process: its command
// line and exit statuses, one cycle against a local folder feed, SIGTERM
// during a posting run against a slow wire store, and stops at random points
// of cycles followed by restarts, after which every story is posted exactly
// once and every clip filed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_list_file.h"
#include "csv/csv_dataset.h"
#include "headless_child_process.h"
#include "platform/files.h"
#include "support/fake_ftp_server.h"
#include "support/temp_dir.h"
#include "support/wirestore_server.h"

namespace {

const std::string kProgram = PLUMWIRE_PROGRAM;

// A plain-text story in the agency's format (as in demo/feed): the routing
// line, the title line (the posted item's key words), the category and
// priority line, an empty line and the body.
std::string Story(const std::string& title) {
    std::string routing = "ZCZC 0100";
    routing.resize(88, ' ');
    return routing + "\r\n" + title + "\r\nVADNWS2 TEST STORY\r\n\r\n" + title +
           " happened today, and people talked about it at length.\r\nMore text follows.\r\nNNNN\r\n";
}

// "YYYY-MM-DD HH:MM:SS", then nothing or a space and the text.
bool IsStamped(const std::string& line) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (line.size() < shape.size() || (line.size() > shape.size() && line[shape.size()] != ' ')) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct ChildOutput {
    std::string out;
    std::string err;
};

// A program home, a local feed and the files the settings name.
class HeadlessProgram : public testing::Test {
protected:
    pwtest::TempDir home;
    pwtest::TempDir feed;

    std::map<std::string, std::string> Environment() const { return {{"PLUMWIRE_HOME", home.path()}}; }
    std::string TextList() const { return home.file("Qr4TextCacheList.csv"); }
    std::string AudioList() const { return home.file("Audio.nal"); }

    void WriteSettings(int wirestorePort, const std::string& extra = "") {
        home.write("plumwire.config", "[Plumwire]\r\nUseFtp=0\r\nBaseUrl=" + feed.path() +
                                          "/\r\nWireStorePort=" + std::to_string(wirestorePort) +
                                          "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nAudioFileXMLFileName=0\r\n"
                                          "AudioListName=" + AudioList() + "\r\n" + extra);
    }
    void MakeAudioList() {
        audiolist::NewListOptions options;
        options.capacity = 50;
        options.maxTotalSize = 100e6;
        options.maxClipSize = 20e6;
        audiolist::CreateEmptyAudioList(AudioList(), options);
    }
    // Stories first .. first + count - 1 and clips likewise.
    void AddStories(int first, int count) {
        for (int i = first; i < first + count; ++i) feed.write(StoryFile(i), Story(Title(i)));
    }
    void AddClips(int first, int count) {
        const std::string mp2 = pw::ReadFileBytes(pwtest::TestDataPath("audio/tone440_44k_mono.mp2"));
        for (int i = first; i < first + count; ++i) feed.write("clip" + std::to_string(i) + ".mp2", mp2);
    }
    void WriteFeed(int stories, int clips) {
        AddStories(0, stories);
        AddClips(0, clips);
    }
    static std::string StoryFile(int i) { return "story" + std::to_string(100 + i) + ".txt"; }
    static std::string Title(int i) { return "Headline" + std::to_string(100 + i); }

    // A feed of stories on the scripted FTP server: its listing and files.
    struct FtpStories {
        std::string listing;
        std::map<std::string, std::string> files;
    };
    static FtpStories MakeFtpStories(int count) {
        FtpStories feed;
        for (int i = 0; i < count; ++i) {
            const std::string text = Story(Title(i));
            feed.files[StoryFile(i)] = text;
            feed.listing +=
                "-rw-r--r--   1 ftp ftp " + std::to_string(text.size()) + " Jan 10 10:00 " + StoryFile(i) + "\r\n";
        }
        return feed;
    }
    // Settings for a feed on the scripted FTP server and the given store.
    void WriteFtpSettings(const FakeFtpServer& ftp, const pwtest::WireStoreServer& store) {
        home.write("plumwire.config", "[Plumwire]\r\nUseFtp=1\r\nHostAddress=" + ftp.hostAndPort() +
                                          "\r\nBaseUrl=/\r\nFtpUsePassiveMode=1\r\nDownloadAudio=0\r\n"
                                          // The scripted server serves one connection at a time.
                                          "FtpConnections=1\r\n"
                                          "WireStorePort=" + store.portText() +
                                          "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\n");
    }

    // Runs the program to its end; its exit status.
    int Run(std::vector<std::string> arguments, ChildOutput* output = nullptr);

    // How many stored items carry each key-words value.
    static std::map<std::string, int> PostedKeyWords(const pwtest::WireStoreServer& store) {
        std::map<std::string, int> out;
        for (const std::string& file : store.itemFiles()) ++out[store.readItem(file)["KeyWords"]];
        return out;
    }
    // How many clips of the audio list carry each name.
    std::map<std::string, int> FiledClips() const {
        apptest::ChildProcess tool;
        tool.Start({pwtest::ToolPath("audiolist"), "list", AudioList()});
        EXPECT_EQ(tool.Wait(), 0) << tool.Errors();
        std::map<std::string, int> out;
        bool inTable = false;
        for (const std::string& line : Lines(tool.Output())) {
            if (inTable) {
                // Id, then the name.
                const size_t start = line.find('\t') + 1;
                ++out[line.substr(start, line.find('\t', start) - start)];
            }
            if (line.rfind("Id\tName", 0) == 0) inTable = true;
        }
        return out;
    }
    // File name -> (posted, attempts) of a cache list.
    static std::map<std::string, std::pair<bool, int>> ListState(const std::string& path) {
        std::map<std::string, std::pair<bool, int>> out;
        TCsvDataSet ds;
        ds.SetFileName(path);
        ds.Open();
        for (ds.First(); !ds.Eof(); ds.Next())
            out[ds.FieldByName("File Name").AsString()] = {ds.FieldByName("Posted Date").AsFloat() != 0,
                                                           ds.FieldByName("Post Attempts").AsInteger()};
        return out;
    }
};

int HeadlessProgram::Run(std::vector<std::string> arguments, ChildOutput* output) {
    apptest::ChildProcess child;
    arguments.insert(arguments.begin(), kProgram);
    child.Start(arguments, Environment());
    const int status = child.Wait(120000);
    if (output != nullptr) *output = {child.Output(), child.Errors()};
    return status;
}

TEST_F(HeadlessProgram, HelpVersionAndWrongArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string inOutput;  // standard output
        std::string inErrors;  // standard error
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "--headless", ""},
        {{"--headless", "--help"}, 0, "Exit status:", ""},
        {{"--version"}, 0, "plumwire ", ""},
        {{"--headless", "--bogus"}, 64, "", "unknown argument \"--bogus\""},
        {{"--once"}, 64, "", "--once runs a cycle in the headless mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        ChildOutput output;
        EXPECT_EQ(Run(c.arguments, &output), c.status) << output.err;
        if (!c.inOutput.empty()) {
            EXPECT_NE(output.out.find(c.inOutput), std::string::npos) << output.out;
        }
        if (!c.inErrors.empty()) {
            EXPECT_NE(output.err.find(c.inErrors), std::string::npos) << output.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(output.out, "");
        }
    }
    // Nothing was started: no program file was made in the home.
    EXPECT_FALSE(pw::FileExists(home.file("plumwire.logfile")));
}

TEST_F(HeadlessProgram, MissingSettingsEndWithTheirStatusAndStampedLines) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{"--headless", "--once"}}) {
        SCOPED_TRACE(arguments.size());
        ChildOutput output;
        EXPECT_EQ(Run(arguments, &output), 78) << output.out << output.err;
        const std::vector<std::string> lines = Lines(output.out);
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) EXPECT_TRUE(IsStamped(line)) << line;
        EXPECT_NE(output.out.find(" Unable to replicate, \"" + home.file("plumwire.config") +
                                  "\" could not be accessed or is invalid!\n"),
                  std::string::npos)
            << output.out;
        EXPECT_NE(output.out.find(" Headless mode: exit status 78.\n"), std::string::npos) << output.out;
        // The settings are checked first: no cache folder, list or log file was made.
        const pw::FolderScan scan = pw::ScanFolder(home.path(), "*");
        ASSERT_TRUE(scan.ok);
        EXPECT_TRUE(scan.files.empty()) << scan.files.front().name;
        EXPECT_FALSE(pw::DirectoryExists(home.file("DataCache")));
    }
}

TEST_F(HeadlessProgram, TermAndIntWhileWaitingForTheTimerEndAtOnce) {
    pwtest::WireStoreServer store;
    WriteSettings(store.port());
    for (const auto& [signalNumber, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                             std::pair{SIGQUIT, "SIGQUIT"}}) {
        SCOPED_TRACE(name);
        apptest::ChildProcess child;
        child.Start({kProgram, "--headless"}, Environment());
        ASSERT_TRUE(child.WaitForOutput(" Next replication in 5 minutes.\n")) << child.Output() << child.Errors();
        child.Signal(signalNumber);
        EXPECT_EQ(child.Wait(), 0) << child.Output() << child.Errors();
        EXPECT_NE(child.Output().find(std::string(name) + " received, stopping."), std::string::npos) << child.Output();
        EXPECT_EQ(child.Output().find("Starting text file replication"), std::string::npos);
    }
}

TEST_F(HeadlessProgram, HupReadsTheSettingsAgainAndKeepsRunning) {
    pwtest::WireStoreServer store;
    WriteSettings(store.port());
    apptest::ChildProcess child;
    child.Start({kProgram, "--headless"}, Environment());
    ASSERT_TRUE(child.WaitForOutput(" Next replication in 5 minutes.\n")) << child.Output() << child.Errors();
    child.Signal(SIGHUP);
    ASSERT_TRUE(child.WaitForOutput(" Settings read again from \"" + home.file("plumwire.config") + "\".\n"))
        << child.Output() << child.Errors();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.Output() << child.Errors();
    EXPECT_NE(child.Output().find("SIGTERM received, stopping."), std::string::npos) << child.Output();
}

TEST_F(HeadlessProgram, OnceRunsAWholeCycleAgainstALocalFeed) {
    pwtest::WireStoreServer store;
    MakeAudioList();
    WriteSettings(store.port());
    WriteFeed(3, 2);
    ChildOutput output;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    EXPECT_NE(output.out.find(" Posting to wire completed.\n"), std::string::npos) << output.out;

    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), 3u);
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords;
    const std::map<std::string, int> clips = FiledClips();
    EXPECT_EQ(clips, (std::map<std::string, int>{{"clip0", 1}, {"clip1", 1}}));
    for (const auto& [name, state] : ListState(TextList())) EXPECT_TRUE(state.first) << name;

    // A second run finds nothing new: nothing is posted or filed again.
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    EXPECT_NE(output.out.find("No text items need to be posted"), std::string::npos) << output.out;
    EXPECT_EQ(store.itemFiles().size(), 3u);
    EXPECT_EQ(FiledClips(), clips);
}

TEST_F(HeadlessProgram, OnceWithAClipThatCannotBeFiledEndsWithTheFailureStatus) {
    pwtest::WireStoreServer store;
    WriteSettings(store.port());  // no audio list was made
    WriteFeed(1, 1);
    ChildOutput output;
    EXPECT_EQ(Run({"--headless", "--once"}, &output), 1) << output.out << output.err;
    EXPECT_NE(output.out.find(" Failed to post audio file to Quoria! "), std::string::npos) << output.out;
    EXPECT_NE(output.out.find(" Headless mode: exit status 1.\n"), std::string::npos) << output.out;
    // The story was posted all the same.
    EXPECT_EQ(store.itemFiles().size(), 1u);
}

TEST_F(HeadlessProgram, TermDuringAPostingRunLetsTheStoryInFlightFinishAndLosesNothing) {
    // Every reply of the wire store waits: one story takes a while to post.
    pwtest::WireStoreServer store({"--delay-ms", "100"});
    WriteSettings(store.port(), "DownloadAudio=0\r\n");
    const int stories = 5;
    WriteFeed(stories, 0);

    apptest::ChildProcess child;
    child.Start({kProgram, "--headless", "--once"}, Environment());
    ASSERT_TRUE(child.WaitForOutput(" Posting item \"")) << child.Output() << child.Errors();
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGTERM);
    const int status = child.Wait();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
    std::printf("SIGTERM to exit during a posting run (100 ms per reply): %lld ms\n", static_cast<long long>(ms));
    EXPECT_EQ(status, 0) << child.Output() << child.Errors();
    const std::string out = child.Output();
    EXPECT_NE(out.find(" to wire store, 4 remaining.\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Posting to wire items aborted.\n"), std::string::npos) << out;

    // The list holds what the store holds: the story in flight is posted,
    // the others wait with no attempt counted.
    const auto list = ListState(TextList());
    ASSERT_EQ(list.size(), static_cast<size_t>(stories));
    size_t postedInList = 0;
    for (const auto& [name, state] : list) {
        postedInList += state.first ? 1 : 0;
        if (!state.first) {
            EXPECT_EQ(state.second, 0) << name;
        }
    }
    EXPECT_EQ(postedInList, store.itemFiles().size());
    EXPECT_GE(postedInList, 1u);
    EXPECT_LT(postedInList, static_cast<size_t>(stories));

    // A restart posts the rest, each once.
    ChildOutput output;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), static_cast<size_t>(stories)) << output.out;
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords;
}

TEST_F(HeadlessProgram, TermWhileTheWireStoreHangsEndsAfterTheAttemptInFlightWithoutRetrying) {
    // The store takes the connection and the first story, then never answers.
    pwtest::WireStoreServer store({"--at", "Post:Now=silent"});
    WriteSettings(store.port(), "DownloadAudio=0\r\n");
    WriteFeed(3, 0);

    apptest::ChildProcess child;
    child.Start({kProgram, "--headless", "--once"}, Environment());
    ASSERT_TRUE(child.WaitForOutput(" Posting item \"")) << child.Output() << child.Errors();
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGTERM);
    const int status = child.Wait(60000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
    std::printf("SIGTERM to exit while the wire store hangs (5 s time-outs): %lld ms\n", static_cast<long long>(ms));
    // The attempt in flight runs into its 5 s time-out and the awaited QUIT
    // into another; no further attempt (after a 10 s pause) follows the stop:
    // the store saw one connection.
    std::set<std::string> connections;
    for (const std::string& line : store.receivedLines()) connections.insert(line.substr(0, line.find('\t')));
    EXPECT_EQ(connections.size(), 1u) << child.Output();
    EXPECT_EQ(status, 1) << child.Output() << child.Errors();
    EXPECT_TRUE(store.itemFiles().empty());
    const auto list = ListState(TextList());
    ASSERT_EQ(list.size(), 3u);
    int attempts = 0;
    int unconfirmed = 0;
    for (const auto& [name, state] : list) {
        EXPECT_FALSE(state.first) << name;
        if (state.second == 254)
            ++unconfirmed;
        else
            attempts += state.second;
    }
    // The story in flight had "Post:Now" sent and no reply: the store may
    // hold it, so it is unconfirmed and never sent again by itself. The
    // others were never tried.
    EXPECT_EQ(unconfirmed, 1) << child.Output();
    EXPECT_EQ(attempts, 0) << child.Output();
}

TEST_F(HeadlessProgram, TermDuringTheReplicationAbortsItAndARestartCompletesIt) {
    pwtest::WireStoreServer store;
    // An FTP feed whose second story stalls half-way: SIGTERM always comes
    // while the replication is under way.
    const int stories = 20;
    const auto [listing, files] = MakeFtpStories(stories);
    const auto writeSettings = [&](const FakeFtpServer& ftp) { WriteFtpSettings(ftp, store); };
    {
        FakeFtpServer stalling;
        stalling.Listing = listing;
        stalling.Files = files;
        stalling.RetrBehaviour[StoryFile(1)] = FakeFtpServer::ERetr::StallHalfway;
        writeSettings(stalling);
        apptest::ChildProcess child;
        child.Start({kProgram, "--headless", "--once"}, Environment());
        ASSERT_TRUE(child.WaitForOutput(" Downloading 2 of 20 ")) << child.Output() << child.Errors();
        child.Signal(SIGTERM);
        const int status = child.Wait();
        const std::string out = child.Output();
        // The aborted replication is the cycle's failure; nothing is posted.
        EXPECT_EQ(status, 1) << out << child.Errors();
        EXPECT_NE(out.find(" Headless mode: SIGTERM received, stopping as the Stop button does...\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find(" The replication was aborted!\n"), std::string::npos) << out;
        EXPECT_EQ(out.find(" Replication completed"), std::string::npos) << out;
        EXPECT_EQ(out.find(" Downloading 3 of 20 "), std::string::npos) << out;
        EXPECT_EQ(out.find(" Posting item \""), std::string::npos) << out;
        EXPECT_TRUE(store.itemFiles().empty());
    }

    FakeFtpServer normal;
    normal.Listing = listing;
    normal.Files = files;
    writeSettings(normal);
    ChildOutput output;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), static_cast<size_t>(stories)) << output.out;
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords;
}

TEST_F(HeadlessProgram, StopsAtRandomPointsAndRestartsPostEveryStoryAndFileEveryClipOnce) {
    pwtest::WireStoreServer store({"--delay-ms", "20"});
    MakeAudioList();
    WriteSettings(store.port());
    int stories = 0;
    int clips = 0;

    // Eight runs. Before each, the agency delivers two stories and, every
    // other time, a clip; each run is stopped at a random point: a random
    // pause after a randomly chosen step has begun (start-up, story or audio
    // replication, filing, posting), unless it ends before.
    const unsigned seed = 20240314;
    std::mt19937 random(seed);
    const std::vector<std::string> steps = {"",  // the start
                                            " Starting text file replication at ",
                                            " Starting audio file replication at ", " Posting audio \"",
                                            " Posting item \""};
    std::uniform_int_distribution<size_t> stepAt(0, steps.size() - 1);
    std::uniform_int_distribution<int> pauseMs(0, 60);
    int stoppedRuns = 0;
    std::string history;
    for (int run = 0; run < 8; ++run) {
        AddStories(stories, 2);
        stories += 2;
        if (run % 2 == 0) AddClips(clips++, 1);
        apptest::ChildProcess child;
        child.Start({kProgram, "--headless", "--once"}, Environment());
        const std::string& step = steps[stepAt(random)];
        const int pause = pauseMs(random);
        while (!child.HasExited() && child.Output().find(step) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        const bool signalled = !child.HasExited();
        if (signalled) child.Signal(SIGTERM);
        const int status = child.Wait();
        // The line the stop was taken after says where in the cycle it came.
        std::string where;
        const std::vector<std::string> lines = Lines(child.Output());
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i].find("SIGTERM received") != std::string::npos) where = lines[i - 1].substr(19);
        history += "run " + std::to_string(run) + ": " + std::to_string(pause) + " ms after \"" +
                   (step.empty() ? std::string("the start") : step) + "\", status " + std::to_string(status) +
                   (signalled ? ", stopped after \"" + where + "\"" : ", ended before the stop") + "\n";
        // A stop during the replication counts as a failed replication.
        ASSERT_TRUE(status == 0 || status == 1) << history << child.Output() << child.Errors();
        stoppedRuns += signalled ? 1 : 0;
    }
    // One run without a stop finishes whatever is left.
    ChildOutput output;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << history << output.out << output.err;
    std::printf("seed %u, %d stopped runs:\n%s", seed, stoppedRuns, history.c_str());
    EXPECT_GT(stoppedRuns, 0) << history;

    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), static_cast<size_t>(stories)) << history;
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords << "\n" << history;
    const std::map<std::string, int> filed = FiledClips();
    EXPECT_EQ(filed.size(), static_cast<size_t>(clips)) << history;
    for (const auto& [name, count] : filed) EXPECT_EQ(count, 1) << name << "\n" << history;
    for (const auto& [name, state] : ListState(TextList())) EXPECT_TRUE(state.first) << name;
    for (const auto& [name, state] : ListState(home.file("Qr4AudioCacheList.csv"))) EXPECT_TRUE(state.first) << name;
}

// ---- exactly once: one program per home, a story that brings the program
// down, post again from the command line, and kills at random instants.

// Stored copies by story title (the key words' first word).
std::map<std::string, int> CopiesByTitle(const pwtest::WireStoreServer& store) {
    std::map<std::string, int> out;
    for (const std::string& file : store.itemFiles()) {
        const std::string keyWords = store.readItem(file)["KeyWords"];
        ++out[keyWords.substr(0, keyWords.find(' '))];
    }
    return out;
}

TEST_F(HeadlessProgram, ASecondProgramOnTheHomeIsRefusedNamingTheHolder) {
    pwtest::WireStoreServer store;
    WriteSettings(store.port());
    WriteFeed(2, 0);
    apptest::ChildProcess first;
    first.Start({kProgram, "--headless"}, Environment());
    ASSERT_TRUE(first.WaitForOutput(" Next replication in 5 minutes.\n")) << first.Output() << first.Errors();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--headless", "--once"}, std::vector<std::string>{"--headless"},
          std::vector<std::string>{"--forget-posted"}}) {
        SCOPED_TRACE(arguments.back());
        ChildOutput output;
        EXPECT_EQ(Run(arguments, &output), 75) << output.out << output.err;
        EXPECT_NE(output.err.find("is in use by another Plumwire program (pid " + std::to_string(first.pid()) + ")"),
                  std::string::npos)
            << output.err;
    }
    EXPECT_TRUE(store.itemFiles().empty());
    // The lock goes with its holder, however it ends: no stale lock after a kill.
    first.Signal(SIGKILL);
    first.Wait();
    ChildOutput output;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    EXPECT_EQ(store.itemFiles().size(), 2u);
}

TEST_F(HeadlessProgram, AStoryThatBringsTheProgramDownIsTriedThreeTimesThenLeft) {
    pwtest::WireStoreServer store;
    WriteSettings(store.port(), "DownloadAudio=0\r\n");
    WriteFeed(2, 0);
    const std::map<std::string, std::string> crash = {{"PLUMWIRE_HOME", home.path()},
                                                      {"PLUMWIRE_TEST_CRASH_STORY", StoryFile(0)}};
    std::string outputs;
    int crashes = 0;
    for (int run = 0; run < 5; ++run) {
        apptest::ChildProcess child;
        child.Start({kProgram, "--headless", "--once"}, crash);
        const int status = child.Wait(120000);
        outputs += child.Output();
        if (status == 128 + SIGABRT) ++crashes;
        else
            EXPECT_EQ(status, 0) << child.Output() << child.Errors();
    }
    EXPECT_EQ(crashes, 3) << outputs;
    EXPECT_NE(outputs.find("The program stopped while item \"" + StoryFile(0) +
                           "\" was being read and prepared; attempt 3 of 3 is counted. It will not be tried again."),
              std::string::npos)
        << outputs;
    EXPECT_EQ(CopiesByTitle(store), (std::map<std::string, int>{{Title(1), 1}}));
    EXPECT_EQ(ListState(TextList())[StoryFile(0)], std::make_pair(false, 3));
}

TEST_F(HeadlessProgram, RepostMarksStoriesForTheNextCycleAndRefusesUnknownNames) {
    // The store takes the first story and its reply is lost: unconfirmed.
    pwtest::WireStoreServer store({"--store-first", "--at", "Post:Now=silent", "--misbehave-connections", "1"});
    WriteSettings(store.port(), "DownloadAudio=0\r\nDataTimeout=1\r\n");
    WriteFeed(1, 0);
    ChildOutput output;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 1) << output.out << output.err;
    EXPECT_NE(output.out.find(" Item \"" + StoryFile(0) + "\" is unconfirmed: "), std::string::npos) << output.out;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    EXPECT_EQ(store.itemFiles().size(), 1u);

    ASSERT_EQ(Run({"--repost", StoryFile(0), "nothere.txt"}, &output), 64) << output.out << output.err;
    EXPECT_NE(output.err.find("\"nothere.txt\" is not in the list of text files"), std::string::npos) << output.err;
    ASSERT_EQ(Run({"--repost"}, &output), 64) << output.err;
    ASSERT_EQ(Run({"--repost", StoryFile(0)}, &output), 0) << output.out << output.err;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    EXPECT_EQ(CopiesByTitle(store), (std::map<std::string, int>{{Title(0), 2}}));
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    EXPECT_EQ(store.itemFiles().size(), 2u);
}

TEST_F(HeadlessProgram, KilledAtRandomInstantsItStillPostsEveryStoryAndFilesEveryClipOnce) {
    // Every reply waits a little so that posting takes a good share of a run.
    pwtest::WireStoreServer store({"--delay-ms", "5"});
    MakeAudioList();
    WriteSettings(store.port(), "DataTimeout=2\r\n");
    int stories = 0;
    int clips = 0;
    const unsigned seed = 19190719;
    std::mt19937 random(seed);
    // Where the kills came: the last line the run wrote before it.
    std::map<std::string, int> phases;
    const auto phaseOf = [](const std::string& out) {
        const std::vector<std::pair<std::string, std::string>> marks = {
            {" Posting to wire completed.", "after posting"},
            {" Posted item \"", "posting"},
            {" Posting item \"", "posting"},
            {" Posting audio \"", "filing"},
            {" Starting audio file replication", "audio download"},
            {" Downloading ", "story download"},
            {" Starting text file replication", "replication start"},
        };
        size_t best = std::string::npos;
        std::string phase = "start-up";
        for (const auto& [mark, name] : marks) {
            const size_t at = out.rfind(mark);
            if (at != std::string::npos && (best == std::string::npos || at > best)) {
                best = at;
                phase = name;
            }
        }
        return phase;
    };
    int kills = 0;
    int runMs = 1000;  // the length of an unkilled run, learned as they come
    for (int round = 0; kills < 100 && round < 400; ++round) {
        if (round % 4 == 0) {
            AddStories(stories, 5);
            stories += 5;
            AddClips(clips++, 1);
        }
        apptest::ChildProcess child;
        const auto started = std::chrono::steady_clock::now();
        child.Start({kProgram, "--headless", "--once"}, Environment());
        const int killAfterMs = std::uniform_int_distribution<int>(0, runMs)(random);
        while (!child.HasExited() && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(killAfterMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A program may end on its own between the look and the kill: that run counts as unkilled.
        if (!child.HasExited()) child.Signal(SIGKILL);
        const int endStatus = child.Wait();
        if (endStatus == 128 + SIGKILL) {
            ++kills;
            ++phases[phaseOf(child.Output())];
        } else {
            const int status = endStatus;
            ASSERT_TRUE(status == 0 || status == 1) << child.Output() << child.Errors();
            runMs = std::max(400, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - started)
                                                       .count()));
        }
    }
    // Runs without a kill finish whatever is left.
    ChildOutput output;
    for (int run = 0; run < 2; ++run) Run({"--headless", "--once"}, &output);
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;

    std::string where;
    for (const auto& [phase, count] : phases) where += phase + ": " + std::to_string(count) + "\n";
    std::printf("seed %u, %d kills (%d stories, %d clips), by phase:\n%s", seed, kills, stories, clips, where.c_str());
    EXPECT_EQ(kills, 100);
    // Posting takes most of a run, so kills land there on any machine; how
    // many land in the short filing step depends on the machine's speed (the
    // printed split shows it), so it is not asserted.
    EXPECT_GT(phases["posting"], 0) << where;

    // Every story once; one recorded unconfirmed at most once.
    const auto list = ListState(TextList());
    const std::map<std::string, int> posted = CopiesByTitle(store);
    int unconfirmed = 0;
    for (int i = 0; i < stories; ++i) {
        const auto state = list.at(StoryFile(i));
        const auto found = posted.find(Title(i));
        const int copies = found == posted.end() ? 0 : found->second;
        if (state.second == 254) {
            ++unconfirmed;
            EXPECT_LE(copies, 1) << StoryFile(i) << "\n" << where;
        } else {
            EXPECT_TRUE(state.first) << StoryFile(i);
            EXPECT_EQ(copies, 1) << StoryFile(i) << "\n" << where;
        }
    }
    std::printf("%d stories unconfirmed\n", unconfirmed);
    const std::map<std::string, int> filed = FiledClips();
    EXPECT_EQ(filed.size(), static_cast<size_t>(clips)) << where;
    for (const auto& [name, count] : filed) EXPECT_EQ(count, 1) << name << "\n" << where;
}

TEST_F(HeadlessProgram, AStandardOutputReaderThatGoesAwayLosesNothing) {
    pwtest::WireStoreServer store;
    MakeAudioList();
    WriteSettings(store.port());
    WriteFeed(3, 1);
    // The reader of the program's output ends before the program writes a
    // line: every write meets a closed pipe. The shell reports the program's
    // own status (141 had SIGPIPE ended it).
    apptest::ChildProcess shell;
    shell.Start({"/bin/bash", "-c", "\"$0\" --headless --once | true; echo \"status ${PIPESTATUS[0]}\" >&2", kProgram},
                Environment());
    ASSERT_EQ(shell.Wait(120000), 0) << shell.Errors();
    EXPECT_NE(shell.Errors().find("status 0\n"), std::string::npos) << shell.Errors();
    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), 3u);
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords;
    EXPECT_EQ(FiledClips(), (std::map<std::string, int>{{"clip0", 1}}));
    for (const auto& [name, state] : ListState(TextList())) EXPECT_TRUE(state.first) << name;
}

TEST_F(HeadlessProgram, LeftoversOfAKillAreIgnoredAndTheNextRunCompletes) {
    pwtest::WireStoreServer store;
    // An FTP feed whose third story stalls half-way: the program is killed
    // with the story's part file in the cache.
    const int stories = 5;
    const auto [listing, files] = MakeFtpStories(stories);
    const auto writeSettings = [&](const FakeFtpServer& ftp) { WriteFtpSettings(ftp, store); };
    const std::string cache = home.file("DataCache");
    const auto leftovers = [&] {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(cache, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && files.count(name) == 0) names.push_back(name);
        }
        return names;
    };
    {
        FakeFtpServer stalling;
        stalling.Listing = listing;
        stalling.Files = files;
        stalling.RetrBehaviour[StoryFile(2)] = FakeFtpServer::ERetr::StallHalfway;
        writeSettings(stalling);
        apptest::ChildProcess child;
        child.Start({kProgram, "--headless", "--once"}, Environment());
        ASSERT_TRUE(child.WaitForOutput(" Downloading 3 of 5 ")) << child.Output() << child.Errors();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (leftovers().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        child.Signal(SIGKILL);
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    }
    // What the kill left: the story's part file, and (planted) the temporary
    // of a list save cut short.
    ASSERT_FALSE(leftovers().empty()) << "no part file was left";
    home.write("Qr4TextCacheList.csv.tmp-K1LLed", "\"File Name:s:255\",\"File Da");

    FakeFtpServer normal;
    normal.Listing = listing;
    normal.Files = files;
    writeSettings(normal);
    ChildOutput output;
    ASSERT_EQ(Run({"--headless", "--once"}, &output), 0) << output.out << output.err;
    // Every story arrived whole and was posted once; the list names the stories only.
    for (const auto& [name, text] : files) EXPECT_EQ(home.read("DataCache/" + name), text) << name;
    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), static_cast<size_t>(stories));
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords;
    const auto list = ListState(TextList());
    EXPECT_EQ(list.size(), static_cast<size_t>(stories));
    for (const auto& [name, state] : list) {
        EXPECT_EQ(files.count(name), 1u) << name;
        EXPECT_TRUE(state.first) << name;
    }
    for (const std::string& name : leftovers()) std::printf("left in the cache after the restart: %s\n", name.c_str());
}

TEST_F(HeadlessProgram, ASecondSignalWhileStoppingIsLoggedAndChangesNothing) {
    // The store never answers the post: the stop waits for the attempt's time-out.
    pwtest::WireStoreServer store({"--at", "Post:Now=silent"});
    WriteSettings(store.port(), "DownloadAudio=0\r\n");
    WriteFeed(2, 0);
    apptest::ChildProcess child;
    child.Start({kProgram, "--headless", "--once"}, Environment());
    ASSERT_TRUE(child.WaitForOutput(" Posting item \"")) << child.Output() << child.Errors();
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.WaitForOutput(" Headless mode: SIGTERM received, stopping as the Stop button does...\n"))
        << child.Output();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitForOutput(" Headless mode: SIGINT received again, still stopping...\n")) << child.Output();
    // The program ends as after one signal: the story in flight had "Post:Now"
    // sent and no reply, so it is unconfirmed; no retry; the other is untouched.
    EXPECT_EQ(child.Wait(), 1) << child.Output() << child.Errors();
    EXPECT_NE(child.Output().find(" Posting to wire items aborted.\n"), std::string::npos) << child.Output();
    EXPECT_TRUE(store.itemFiles().empty());
    int unconfirmed = 0;
    for (const auto& [name, state] : ListState(TextList())) {
        EXPECT_FALSE(state.first) << name;
        if (state.second == 254)
            ++unconfirmed;
        else
            EXPECT_EQ(state.second, 0) << name;
    }
    EXPECT_EQ(unconfirmed, 1) << child.Output();
}

}  // namespace
