// The FTP source against a real FTP server (pyftpdlib on 127.0.0.1), in
// passive and in active mode.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "replicate/file_dates.h"
#include "folder_names.h"
#include "ftp_text_settings.h"
#include "replicate/ftp_trace.h"
#include "replicate/replicate_ftp.h"
#include "scoped_tz.h"
#include "support/ftp_server.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"

namespace {

class ReplicateFtpTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        pw::ForceDirectories(dir.file("ftp/news/Audio"));
        server = std::make_unique<pwtest::FtpServer>(dir.file("ftp"));
        dest = dir.file("cache");
        SetTextPhaseSettings(r, *server, dest, GetParam());
        r.SetConnectTimeout(10);
        r.SetResponseTimeout(10);
        r.SetStallTimeout(10);
        r.OnCopyStartFile = [this](TCustomReplicateFiles&, const std::string& name, std::int64_t size,
                                   int, int, bool&) {
            copied.push_back(name + ":" + std::to_string(size));
        };
        r.OnDeleteFile = [this](TCustomReplicateFiles&, const std::string& name, bool&) {
            deleted.push_back(name);
        };
        r.OnReplicateCompleted = [this](TCustomReplicateFiles&, const std::string& msg, int) {
            message = msg;
        };
    }
    void Run() {
        copied.clear();
        deleted.clear();
        message.clear();
        r.Replicate();
    }

    pwtest::TempDir dir;
    std::unique_ptr<pwtest::FtpServer> server;
    std::string dest;
    TReplicateFtpToLocal r;
    std::vector<std::string> copied, deleted;
    std::string message;
};

TEST_P(ReplicateFtpTest, MirrorsTheFolderThenFindsItUnchanged) {
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");  // Berlin's rule, no zone data needed
    dir.write("ftp/news/a.txt", "alpha");
    dir.write("ftp/news/b c.txt", "bravo charlie");
    dir.write("ftp/news/empty.txt", "");
    dir.write("ftp/news/clip.mp2", "audio");
    // A recent time with odd seconds: the listing gives it to the minute, in UTC.
    const pw::TDateTime minute = std::floor((pw::NowUtc() - 2) * 1440) / 1440;
    pw::SetFileTimesUtc(dir.file("ftp/news/a.txt"), minute + 31.0 / 86400);

    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(message, "Replication completed, no problems reported.");
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"a.txt:5", "b c.txt:13", "empty.txt:0"}));
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt", "b c.txt", "empty.txt"}));
    EXPECT_EQ(dir.read("cache/b c.txt"), "bravo charlie");
    EXPECT_EQ(dir.read("cache/empty.txt"), "");
    // The copy carries the listed time (UTC minute, as local time).
    pw::FileInfo info;
    ASSERT_TRUE(pw::GetFileInfo(dest + "/a.txt", info));
    EXPECT_NEAR(info.lastWriteUtc, minute, 0.5 / 86400);

    // With dates compared too, the second run finds every pair equal.
    r.SetIgnoreDate(false);
    r.SetFtpIgnoreYear(false);
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(deleted.empty());
}

TEST_P(ReplicateFtpTest, TheTraceMasksThePassword) {
    dir.write("ftp/news/a.txt", "story");
    pwtest::ScopedEnv trace("PLUMWIRE_FTP_TRACE", "1");
    // Standard error into a file for the run.
    const std::string traceFile = dir.file("trace.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    Run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(r.LastStatus(), 0);
    const std::string text = pw::ReadFileBytes(traceFile);
    EXPECT_NE(text.find("> USER " + server->user()), std::string::npos) << text;
    EXPECT_NE(text.find("> PASS ****"), std::string::npos) << text;
    EXPECT_EQ(text.find(server->password()), std::string::npos) << text;
}

TEST(FtpTrace, CredentialsNeverReachTheText) {
    const struct {
        const char* in;
        const char* out;
    } commands[] = {{"PASS secret\r\n", "PASS ****\r\n"}, {"pass secret\r\n", "PASS ****\r\n"},
                    {"PASS\r\n", "PASS ****\r\n"},          {"PASV\r\n", "PASV\r\n"},
                    {"USER news\r\n", "USER news\r\n"},      {"PASSWORD\r\n", "PASSWORD\r\n"}};
    for (const auto& c : commands) EXPECT_EQ(MaskFtpCommand(c.in), c.out) << c.in;
    const struct {
        const char* in;
        const char* out;
    } hosts[] = {{"ftp://news:secret@feed.example", "ftp://****@feed.example"},
                 {"news:s@cr@t@feed.example:21", "****@feed.example:21"},
                 {"sftp://feed.example", "sftp://feed.example"},
                 {"feed.example", "feed.example"}};
    for (const auto& c : hosts) EXPECT_EQ(HostWithoutCredentials(c.in), c.out) << c.in;

    // The failure message of such a host setting.
    pwtest::TempDir dest;
    TReplicateFtpToLocal r;
    r.SetServerName("ftp://news:secret@feed.example");
    r.SetDestinationPath(dest.path());
    r.Replicate();
    EXPECT_NE(r.LastStatus(), 0);
    EXPECT_NE(r.LastErrorText().find("\"ftp://****@feed.example\" is not a valid host"), std::string::npos)
        << r.LastErrorText();
}

TEST_P(ReplicateFtpTest, ChangedSizeIsFetchedAgainAndRemovedFilesAreDeleted) {
    dir.write("ftp/news/a.txt", "alpha");
    dir.write("ftp/news/b.txt", "bravo");
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    dir.write("ftp/news/a.txt", "alpha, second version");
    pw::DeleteFile(dir.file("ftp/news/b.txt"));
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(deleted, (std::vector<std::string>{"b.txt"}));  // a.txt is replaced by its new copy
    EXPECT_EQ(copied, std::vector<std::string>{"a.txt:21"});
    EXPECT_EQ(Names(dest), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dir.read("cache/a.txt"), "alpha, second version");
}

TEST_P(ReplicateFtpTest, ListingWithoutMatchingFilesLeavesTheCacheAlone) {
    dir.write("ftp/news/clip.mp2", "audio");
    dir.write("cache/old.txt", "cached");
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(message, "Replication completed, no problems reported.");
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(Names(dest), std::vector<std::string>{"old.txt"});
}

TEST_P(ReplicateFtpTest, FailedListingLeavesTheCacheAlone) {
    dir.write("ftp/news/a.txt", "alpha");
    dir.write("cache/old.txt", "cached");
    // The server goes away between opening the source and listing it.
    r.OnValidatedSource = [this](TCustomReplicateFiles&, bool&) { server->stop(); };
    Run();
    EXPECT_EQ(r.LastStatus(), -2);
    EXPECT_EQ(message, "Unknow error occured!");
    EXPECT_FALSE(r.LastErrorText().empty());
    EXPECT_EQ(Names(dest), std::vector<std::string>{"old.txt"});
}

TEST_P(ReplicateFtpTest, LoginAndAddressFailures) {
    dir.write("ftp/news/a.txt", "alpha");
    r.SetUserPassword("wrong");
    Run();
    EXPECT_EQ(r.LastStatus(), -17);
    EXPECT_EQ(message, "Unable to initialize FTP engine!");

    r.SetUserPassword(server->password());
    const pwtest::RefusingPort closed;
    r.SetServerName(closed.hostAndPort());
    Run();
    EXPECT_EQ(r.LastStatus(), -17);
    EXPECT_EQ(message, "Unable to initialize FTP engine!");

    r.SetServerName("not a host");
    Run();
    EXPECT_EQ(r.LastStatus(), -17);

    r.SetServerName(server->hostAndPort());
    r.SetSourcePath("/no-such-folder");
    Run();
    EXPECT_EQ(r.LastStatus(), -10);
    EXPECT_EQ(message, "The Source Path is Invalid!");
    EXPECT_FALSE(pw::DirectoryExists(dest));  // the destination is never reached
}

TEST_P(ReplicateFtpTest, AnonymousLoginAndPortSetting) {
    dir.write("ftp/news/a.txt", "alpha");
    // The main window's default login, and no user at all.
    for (const char* user : {"Anonymous", ""}) {
        pw::DeleteFile(dest + "/a.txt");
        r.SetUserName(user);
        r.SetUserPassword("");
        Run();
        EXPECT_EQ(r.LastStatus(), 0) << user << ": " << r.LastErrorText();
        EXPECT_EQ(Names(dest), std::vector<std::string>{"a.txt"});
    }
    // The port from the Port property when the host names none.
    pw::DeleteFile(dest + "/a.txt");
    r.SetServerName(server->host());
    r.SetPort(server->port());
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), std::vector<std::string>{"a.txt"});
}

TEST_P(ReplicateFtpTest, ProxyFromTheEnvironmentOnlyWithSystemDefaults) {
    dir.write("ftp/news/a.txt", "alpha");
    const pwtest::RefusingPort closed;
    const std::string deadProxy = "http://" + closed.hostAndPort();
    pwtest::ScopedEnv ftpProxy("ftp_proxy", deadProxy.c_str());
    pwtest::ScopedEnv allProxy("all_proxy", deadProxy.c_str());
    pwtest::ScopedEnv noProxy("no_proxy", nullptr);
    pwtest::ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    r.SetUseSystemDefaults(true);
    pw::DeleteFile(dest + "/a.txt");
    Run();
    EXPECT_EQ(r.LastStatus(), -17);
}

TEST_P(ReplicateFtpTest, ProgressAndAbortAfterTheCurrentBlock) {
    dir.write("ftp/news/small.txt", "12345");
    std::vector<double> progress;
    r.OnCopyFileProg = [&](TCustomReplicateFiles&, double p, bool&) { progress.push_back(p); };
    Run();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(progress, (std::vector<double>{0, 0, 100, 100}));

    dir.write("ftp/news/big.txt", std::string(4 << 20, 'x'));
    progress.clear();
    int afterAbort = 0;
    bool aborted = false;
    r.OnCopyFileProg = [&](TCustomReplicateFiles&, double p, bool& abort) {
        if (aborted) ++afterAbort;
        progress.push_back(p);
        if (p > 0 && p < 100) abort = aborted = true;
    };
    Run();
    EXPECT_EQ(r.LastStatus(), -1);
    EXPECT_EQ(message, "The replication was aborted!");
    EXPECT_EQ(afterAbort, 0);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_GT(progress[2], 0);
    EXPECT_LT(progress[2], 100);
    // Nothing lands under the final name; what arrived waits in a part file,
    // and the next run resumes it.
    auto names = Names(dest);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".plumwire-r", 0), 0u) << names[0];
    EXPECT_EQ(names[1], "small.txt");
    r.OnCopyFileProg = nullptr;
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"big.txt", "small.txt"}));
    EXPECT_EQ(dir.read("cache/big.txt"), std::string(4 << 20, 'x'));
}

TEST_P(ReplicateFtpTest, AnErrorFromAProgressHandlerPassesThroughTheTransfer) {
    dir.write("ftp/news/big.txt", std::string(1 << 20, 'x'));
    r.OnCopyFileProg = [](TCustomReplicateFiles&, double p, bool&) {
        if (p > 0 && p < 100) throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(r.Replicate(), std::runtime_error);
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_TRUE(Names(dest).empty());
    // The connection was closed with the run: the next run works.
    r.OnCopyFileProg = nullptr;
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), std::vector<std::string>{"big.txt"});
}

TEST_P(ReplicateFtpTest, WriteFailureIsReportedAndLeavesNoFile) {
    dir.write("ftp/news/big.txt", std::string(1 << 20, 'x'));
    dir.write("cache/big.txt", "old");
    // Files of this process may not grow past 64 KiB: the write fails part-way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Run();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // A problem of this file: the run completes, the old copy stays, and no
    // part file is left.
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(message, "Replication completed with 1 problem.");
    EXPECT_EQ(Names(dest), std::vector<std::string>{"big.txt"});
    EXPECT_EQ(dir.read("cache/big.txt"), "old");
}

TEST_P(ReplicateFtpTest, DestinationThatCannotBeReplaced) {
    dir.write("ftp/news/a.txt", "alpha");
    pw::ForceDirectories(dest + "/a.txt");  // a folder holds the name
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(message, "Replication completed with 1 problem.");
    EXPECT_TRUE(Names(dest).empty());
}

TEST_P(ReplicateFtpTest, SourceFolderAtTheRoot) {
    dir.write("ftp/root.txt", "at the root");
    r.SetSourcePath("/");
    Run();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), std::vector<std::string>{"root.txt"});
    EXPECT_EQ(r.StatusText(-16), "Unable to initialize internet tools engine!");
    EXPECT_EQ(r.StatusText(-18), "An error occured while reading from the source file!");
    EXPECT_EQ(r.StatusText(-19), "An error occured while writting to the destination file!");
    EXPECT_EQ(r.StatusText(-20), "Unable to create the destination file!");
    EXPECT_EQ(r.StatusText(-2), "Unknow error occured!");
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplicateFtpTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Passive" : "Active");
                         });

}  // namespace
