// The FTP source fetching several files at once from a distant server (the
// test server with round trips, a bandwidth cap and a per-user connection
// limit), and resuming downloads that were cut off.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "folder_names.h"
#include "ftp_text_settings.h"
#include "platform/files.h"
#include "replicate/replicate_ftp.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace {

std::string Content(int i, size_t size) {
    std::string text(size, 'a');
    for (size_t j = 0; j < size; ++j) text[j] = static_cast<char>('a' + (i * 7 + j * 13) % 26);
    return text;
}

class ReplicateFtpParallelTest : public ::testing::Test {
protected:
    void StartServer(pwtest::FtpServerOptions options) {
        pw::ForceDirectories(dir.file("ftp/news"));
        server = std::make_unique<pwtest::FtpServer>(dir.file("ftp"), std::move(options));
        dest = dir.file("cache");
        SetTextPhaseSettings(r, *server, dest, true);
        r.SetConnectTimeout(10);
        r.SetResponseTimeout(10);
        r.SetStallTimeout(10);
        r.OnCopyStartFile = [this](TCustomReplicateFiles&, const std::string& name, std::int64_t, int count,
                                   int index, bool&) {
            started.push_back(index);
            startCount = count;
            startedNames.push_back(name);
        };
        r.OnCopyedFile = [this](TCustomReplicateFiles&, const std::string& name, const TReplicateFileInfo&,
                                bool&) { copied.push_back(name); };
        r.OnCopyFileProg = [this](TCustomReplicateFiles&, double percent, bool&) { progress.push_back(percent); };
        r.OnFileProblem = [this](TCustomReplicateFiles&, const std::string& name, const std::string&) {
            problems.push_back(name);
        };
        r.OnNote = [this](TCustomReplicateFiles&, const std::string& text) { notes.push_back(text); };
    }
    void Write(int count, size_t size) {
        for (int i = 0; i < count; ++i) dir.write("ftp/news/s" + std::to_string(100 + i) + ".txt", Content(i, size));
    }
    void ExpectMirrored(int count, size_t size) {
        for (int i = 0; i < count; ++i) {
            const std::string name = "s" + std::to_string(100 + i) + ".txt";
            ASSERT_TRUE(pw::FileExists(dest + "/" + name)) << name;
            EXPECT_EQ(dir.read("cache/" + name), Content(i, size)) << name;
        }
    }
    void Run() {
        started.clear();
        startedNames.clear();
        copied.clear();
        progress.clear();
        problems.clear();
        notes.clear();
        r.Replicate();
    }

    pwtest::TempDir dir;
    std::unique_ptr<pwtest::FtpServer> server;
    std::string dest;
    TReplicateFtpToLocal r;
    std::vector<int> started;
    std::vector<std::string> startedNames, copied, problems, notes;
    std::vector<double> progress;
    int startCount = 0;
};

TEST_F(ReplicateFtpParallelTest, SeveralConnectionsMirrorEveryFileWithMeaningfulEvents) {
    StartServer(pwtest::FtpServerOptions::Wan(30));
    Write(12, 3000);
    r.SetConnections(4);
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(r.OutcomeText(), "Replication completed, no problems reported.");
    ExpectMirrored(12, 3000);
    // One "i of n" per file as its download starts, in order; every file
    // reported copied; the bar counts the run's bytes and never goes back.
    std::vector<int> expected(12);
    for (int i = 0; i < 12; ++i) expected[i] = i + 1;
    EXPECT_EQ(started, expected);
    EXPECT_EQ(startCount, 12);
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, startedNames);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
    EXPECT_TRUE(notes.empty());
    // Only the mirror is left: no part file.
    EXPECT_EQ(Names(dest).size(), 12u);

    Run();  // nothing changed
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_TRUE(started.empty());
}

TEST_F(ReplicateFtpParallelTest, AServerThatRefusesFurtherConnectionsLeavesTheRunWithTheOnesItTook) {
    auto options = pwtest::FtpServerOptions::Wan(10);
    options.maxConnectionsPerUser = 2;
    StartServer(options);
    Write(10, 2000);
    r.SetConnections(4);
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_TRUE(problems.empty());
    ExpectMirrored(10, 2000);
    ASSERT_EQ(notes.size(), 1u);  // said once
    EXPECT_NE(notes[0].find("The server refused connections beyond "), std::string::npos) << notes[0];
    std::vector<int> expected(10);
    for (int i = 0; i < 10; ++i) expected[i] = i + 1;
    EXPECT_EQ(started, expected);  // a file that waited for a connection is not started twice
}

TEST_F(ReplicateFtpParallelTest, AFileTheServerRefusesIsAProblemWhileTheOthersArrive) {
    StartServer(pwtest::FtpServerOptions::Wan(5));
    Write(6, 1000);
    r.SetConnections(3);
    // s102.txt goes away between the listing and its RETR: the server answers 550.
    const std::string file = dir.file("ftp/news/s102.txt");
    const std::string away = dir.file("ftp/s102.txt");
    const auto recordStart = r.OnCopyStartFile;
    r.OnCopyStartFile = [&](TCustomReplicateFiles& sender, const std::string& name, std::int64_t size, int count,
                            int index, bool& abort) {
        recordStart(sender, name, size, count, index, abort);
        if (name == "s102.txt") {
            ASSERT_EQ(std::rename(file.c_str(), away.c_str()), 0);
        }
    };
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(problems, std::vector<std::string>{"s102.txt"});
    EXPECT_EQ(r.OutcomeText(), "Replication completed with 1 problem.");
    EXPECT_EQ(copied.size(), 5u);
    EXPECT_FALSE(pw::FileExists(dest + "/s102.txt"));
    r.OnCopyStartFile = recordStart;
    ASSERT_EQ(std::rename(away.c_str(), file.c_str()), 0);
    Run();  // back again: fetched in the next run
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(startedNames, std::vector<std::string>{"s102.txt"});
    ExpectMirrored(6, 1000);
}

TEST_F(ReplicateFtpParallelTest, StopEndsTheRunAndKeepsWhatArrivedForTheNextRun) {
    auto options = pwtest::FtpServerOptions::Wan(5);
    options.bytesPerSecond = 256 * 1024;
    StartServer(options);
    Write(4, 1 << 20);
    r.SetConnections(4);
    int waits = 0;
    r.OnWaiting = [&](TCustomReplicateFiles&, bool& abort) { abort = ++waits >= 5; };  // after about half a second
    Run();
    EXPECT_EQ(r.LastStatus(), -1);
    EXPECT_TRUE(copied.empty());
    for (const std::string& name : Names(dest)) EXPECT_EQ(name.rfind(".plumwire-r", 0), 0u) << name;
    r.OnWaiting = nullptr;
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    ExpectMirrored(4, 1 << 20);
    EXPECT_EQ(Names(dest).size(), 4u);  // the part files were taken up
}

// A 5 MB file cut off at random points over several runs arrives byte for
// byte; a part file of an older version of the file is not resumed.
TEST_F(ReplicateFtpParallelTest, CutOffDownloadsResumeUntilTheFileIsWhole) {
    StartServer({});
    const std::string big = Content(3, 5 << 20);
    dir.write("ftp/news/big.txt", big);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uint64_t partSize = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        const double done = partSize * 100.0 / big.size();
        const double cut = done + (100 - done) * std::uniform_real_distribution<double>(0.1, 0.6)(random);
        r.OnCopyFileProg = [cut](TCustomReplicateFiles&, double percent, bool& abort) {
            if (percent >= cut) abort = true;
        };
        Run();
        EXPECT_EQ(r.LastStatus(), -1);
        const auto names = Names(dest);
        ASSERT_EQ(names.size(), 1u);
        const std::uint64_t now = std::filesystem::file_size(dest + "/" + names[0]);
        EXPECT_GT(now, partSize);  // it went on from where it was
        EXPECT_LT(now, big.size());
        partSize = now;
    }
    r.OnCopyFileProg = nullptr;
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(dir.read("cache/big.txt"), big);
    EXPECT_EQ(Names(dest), std::vector<std::string>{"big.txt"});

    // A new version, cut off, then changed again: the part file of the old
    // version is dropped and the newest arrives whole.
    const std::string second = Content(5, 3 << 20);
    dir.write("ftp/news/big.txt", second);
    r.OnCopyFileProg = [](TCustomReplicateFiles&, double percent, bool& abort) { abort = percent > 50; };
    Run();
    EXPECT_EQ(r.LastStatus(), -1);
    const std::string third = Content(7, 4 << 20);
    dir.write("ftp/news/big.txt", third);
    r.OnCopyFileProg = nullptr;
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(dir.read("cache/big.txt"), third);
    EXPECT_EQ(Names(dest), std::vector<std::string>{"big.txt"});
}

}  // namespace
