// The FTP source against a scripted server: hostile listings, transfers that
// break or stall, a server that never answers, and the one connection a run
// uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_ftp_server.h"
#include "folder_names.h"
#include "platform/files.h"
#include "replicate/replicate_ftp.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> Retrieved(const FakeFtpServer& server) {
    std::vector<std::string> names;
    for (const std::string& c : server.Commands())
        if (c.rfind("RETR ", 0) == 0) names.push_back(c.substr(5));
    return names;
}

class ReplicateFtpFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dest = dir.file("box/cache");
        r.SetServerName(server.hostAndPort());
        r.SetUserName("feed");
        r.SetUserPassword("secret");
        r.SetSourcePath("/");
        r.SetSourceFileMask("*.*");
        r.SetDestinationPath(dest);
        r.SetCreateDestPath(true);
        r.SetIgnoreDate(true);
        r.SetUsePassiveFtp(true);
        r.SetConnectTimeout(5);
        r.SetResponseTimeout(5);
        r.SetStallTimeout(5);
        r.OnSkippedFile = [this](TCustomReplicateFiles&, const std::string& name, const std::string&) {
            skipped.push_back(name);
        };
        r.OnReplicateCompleted = [this](TCustomReplicateFiles&, const std::string& msg, int) {
            message = msg;
        };
    }

    pwtest::TempDir dir;
    FakeFtpServer server;
    std::string dest;
    TReplicateFtpToLocal r;
    std::vector<std::string> skipped;
    std::string message;
};

TEST_F(ReplicateFtpFakeTest, HostileNamesNeverLeaveTheDestination) {
    const std::string outside = dir.file("box/outside.txt");  // an absolute name
    server.Listing =
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ../escape.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ../../escape2.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 " + outside + "\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 sub/inner.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ..\\windows.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ..\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 .\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ctl\x01name.txt\r\n"
        "03-15-05  02:30PM                    5 ..\\dos.txt\r\n"
        "lrwxrwxrwx   1 o g 5 Mar 15 14:30 link.txt -> /etc/passwd\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 good.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 GOOD.TXT\r\n";
    server.AnyFileContent = "EVIL!";
    dir.write("box/keep.txt", "mine");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(Names(dir.file("box")), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(dir.read("box/keep.txt"), "mine");
    EXPECT_EQ(Retrieved(server), std::vector<std::string>{"good.txt"});
    // The link is refused while listing, the names afterwards.
    EXPECT_EQ(skipped, (std::vector<std::string>{"link.txt", "../escape.txt", "../../escape2.txt",
                                                 outside, "sub/inner.txt", "..\\windows.txt", "..",
                                                 ".", "ctl\\x01name.txt", "..\\dos.txt", "GOOD.TXT"}));
}

TEST_F(ReplicateFtpFakeTest, AListingOfOnlyUnusableNamesLeavesTheCacheAlone) {
    server.Listing = "-rw-r--r--   1 o g 5 Mar 15 14:30 ../escape.txt\r\n";
    server.AnyFileContent = "EVIL!";
    dir.write("box/cache/cached.txt", "kept");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(Names(dest), std::vector<std::string>{"cached.txt"});
    EXPECT_TRUE(Retrieved(server).empty());
}

TEST_F(ReplicateFtpFakeTest, OneConnectionServesTheListingAndEveryDownload) {
    server.Listing =
        "-rw-r--r--   1 o g 1 Mar 15 14:30 a.txt\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 b.txt\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 c.txt\r\n";
    server.Files = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(server.Connections(), 1);
    int binary = 0;
    for (const std::string& c : server.Commands()) binary += c == "TYPE I";
    EXPECT_EQ(binary, 1);
}

struct BrokenCase {
    const char* label;
    FakeFtpServer::ERetr behaviour;
};

class ReplicateFtpBrokenTransfer : public ReplicateFtpFakeTest,
                                   public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(ReplicateFtpBrokenTransfer, IsAFailedReadAndLeavesNoFile) {
    r.SetStallTimeout(1);
    server.Listing =
        "-rw-r--r--   1 o g 1 Mar 15 14:30 a.txt\r\n"
        "-rw-r--r--   1 o g 200000 Mar 15 14:30 broken.txt\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 z.txt\r\n";
    server.Files = {{"a.txt", "a"}, {"broken.txt", std::string(200000, 'b')}, {"z.txt", "z"}};
    server.RetrBehaviour["broken.txt"] = GetParam().behaviour;
    dir.write("box/cache/broken.txt", "the old copy");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -18);
    EXPECT_EQ(message, "An error occured while reading from the source file!");
    // The old copy was deleted for replacement; the short new one never
    // appears under its name, and the run stops there.
    EXPECT_EQ(Names(dest), std::vector<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplicateFtpBrokenTransfer,
    ::testing::Values(BrokenCase{"BreakHalfway", FakeFtpServer::ERetr::BreakHalfway},
                      BrokenCase{"ShortButOk", FakeFtpServer::ERetr::ShortButOk},
                      BrokenCase{"StallHalfway", FakeFtpServer::ERetr::StallHalfway}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.label); });

TEST_F(ReplicateFtpFakeTest, SilentServerEndsTheRunWithItsError) {
    server.NeverGreet = true;
    r.SetConnectTimeout(1);
    r.SetResponseTimeout(1);
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -17);
    EXPECT_EQ(message, "Unable to initialize FTP engine!");
    EXPECT_FALSE(r.LastErrorText().empty());
}

}  // namespace
