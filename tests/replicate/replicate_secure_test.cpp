// The FTP source over encrypted links, against real servers on 127.0.0.1:
// pyftpdlib with TLS (explicit and implicit) and a self-signed certificate,
// and OpenSSH's sshd for SFTP, with keys made when the server starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "folder_names.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "replicate/ftp_data_mode.h"
#include "replicate/replicate_ftp.h"
#include "support/ftp_server.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SecureFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("feed/news/a.txt", "alpha");
        dir.write("feed/news/b.txt", "bravo!");
        dir.write("feed/news/c.mp2", "audio");
        dest = dir.file("cache");
        r.SetSourcePath(dir.file("feed/news"));
        r.SetSourceFileMask("*.txt");
        r.SetDestinationPath(dest);
        r.SetCreateDestPath(true);
        r.SetUseUTCTime(true);
        r.SetUsePassiveFtp(true);
        r.SetConnectTimeout(10);
        r.SetResponseTimeout(10);
        r.SetStallTimeout(10);
        r.OnCopyStartFile = [this](TCustomReplicateFiles&, const std::string& name, std::int64_t, int,
                                   int, bool&) { copied.push_back(name); };
    }

    // A first run mirrors the feed; a second one, with dates compared, finds
    // nothing to do.
    void ExpectMirrorsThenNothingToDo() {
        r.Replicate();
        ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
        std::sort(copied.begin(), copied.end());  // in the server's order
        EXPECT_EQ(copied, (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(dir.read("cache/b.txt"), "bravo!");
        copied.clear();
        r.SetIgnoreDate(false);
        r.Replicate();
        EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
        EXPECT_TRUE(copied.empty());
        EXPECT_TRUE(r.LastErrorText().empty());
    }

    // A run that must fail to log in, with a message that says why.
    void ExpectLoginFailure(const std::string& why) {
        r.Replicate();
        EXPECT_EQ(r.LastStatus(), -17);
        EXPECT_EQ(r.StatusText(r.LastStatus()), "Unable to initialize FTP engine!");
        EXPECT_TRUE(Contains(r.LastErrorText(), why)) << r.LastErrorText();
        EXPECT_TRUE(Names(dest).empty());
    }

    pwtest::TempDir dir;
    std::string dest;
    TReplicateFtpToLocal r;
    std::vector<std::string> copied;
};

// ---- FTP over TLS ----

struct TlsCase {
    const char* label;
    pwtest::FtpServerTls tls;
    TFtpSecurity security;
    const char* prefix;  // the host setting's way of saying the same
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.label; }

class FtpOverTls : public SecureFeedTest, public ::testing::WithParamInterface<TlsCase> {
protected:
    void SetUp() override {
        SecureFeedTest::SetUp();
        pwtest::FtpServerOptions options;
        options.tls = GetParam().tls;
        server = std::make_unique<pwtest::FtpServer>(dir.file("feed"), options);
        r.SetServerName(server->hostAndPort());
        r.SetSecurity(GetParam().security);
        r.SetUserName(server->user());
        r.SetUserPassword(server->password());
        r.SetSourcePath("/news");
    }

    std::unique_ptr<pwtest::FtpServer> server;
};

TEST_P(FtpOverTls, PinnedSelfSignedServer) {
    r.SetPinnedKey(server->pinnedKey());
    ExpectMirrorsThenNothingToDo();
}

TEST_P(FtpOverTls, ServerCertificateAsTheAuthority) {
    r.SetCaFile(server->certFile());
    ExpectMirrorsThenNothingToDo();
}

TEST_P(FtpOverTls, ChosenByThePrefixOfTheHostSetting) {
    r.SetSecurity(TFtpSecurity::None);
    r.SetServerName(std::string(GetParam().prefix) + server->hostAndPort());
    EXPECT_EQ(r.EffectiveSecurity(), GetParam().security);
    r.SetCaFile(server->certFile());
    ExpectMirrorsThenNothingToDo();
}

TEST_P(FtpOverTls, UntrustedCertificateIsRefused) {
    ExpectLoginFailure("certificate could not be verified");  // the system's store knows it not
}

TEST_P(FtpOverTls, AnotherPinnedKeyIsRefused) {
    r.SetPinnedKey("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    ExpectLoginFailure("does not match the pinned key");
}

TEST_P(FtpOverTls, WrongPasswordIsRefused) {
    r.SetCaFile(server->certFile());
    r.SetUserPassword("not the password");
    ExpectLoginFailure("refused the login: wrong user name or password");
}

// Active mode, the default: every file arrives (the server insists on TLS
// for data), over several connections at once. With a libcurl that cannot
// encrypt active data connections the run goes passive, and says so once.
TEST_P(FtpOverTls, ActiveModeArrivesEncrypted) {
    r.SetCaFile(server->certFile());
    r.SetUsePassiveFtp(false);
    r.SetConnections(2);
    std::vector<std::string> notes;
    r.OnNote = [&notes](TCustomReplicateFiles&, const std::string& text) { notes.push_back(text); };
    const unsigned curl = RunningCurlVersion();
    std::vector<std::string> expected;  // once in each of the two runs
    if (CurlLeavesActiveDataInClear(curl)) expected.assign(2, PassiveInsteadOfActiveNote(curl));
    ExpectMirrorsThenNothingToDo();
    EXPECT_EQ(notes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FtpOverTls,
    ::testing::Values(TlsCase{"Explicit", pwtest::FtpServerTls::Explicit, TFtpSecurity::ExplicitTls,
                              "ftpes://"},
                      TlsCase{"Implicit", pwtest::FtpServerTls::Implicit, TFtpSecurity::ImplicitTls,
                              "ftps://"}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.label); });

// A client and a server that disagree on TLS.
TEST_F(SecureFeedTest, TlsThatTheServerDoesNotSpeak) {
    pwtest::FtpServer plain(dir.file("feed"));
    r.SetServerName(plain.hostAndPort());
    r.SetUserName(plain.user());
    r.SetUserPassword(plain.password());
    r.SetSourcePath("/news");

    // Explicit TLS is required: a server without it is refused, and the
    // password never crosses the link in clear.
    r.SetSecurity(TFtpSecurity::ExplicitTls);
    ExpectLoginFailure("does not offer TLS");

    // Implicit TLS against a plain greeting: the handshake fails.
    r.SetSecurity(TFtpSecurity::ImplicitTls);
    ExpectLoginFailure("TLS handshake with the server failed");
}

TEST_F(SecureFeedTest, PlainFtpAgainstAServerThatRequiresTls) {
    pwtest::FtpServerOptions options;
    options.tls = pwtest::FtpServerTls::Explicit;
    pwtest::FtpServer server(dir.file("feed"), options);
    r.SetServerName(server.hostAndPort());
    r.SetUserName(server.user());
    r.SetUserPassword(server.password());
    r.SetSourcePath("/news");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -17);
    EXPECT_TRUE(Names(dest).empty());
}

// ---- SFTP ----

class SftpTest : public SecureFeedTest {
protected:
    void SetUp() override {
        SecureFeedTest::SetUp();
        server = std::make_unique<pwtest::SshdServer>();
        r.SetServerName(server->hostAndPort());
        r.SetSecurity(TFtpSecurity::Sftp);
        r.SetUserName(server->user());
        r.SetSshKeyFile(server->clientKey());
        r.SetKnownHostsFile(server->knownHostsFile());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "sshd log:\n" << server->log();
    }

    std::unique_ptr<pwtest::SshdServer> server;
};

TEST_F(SftpTest, MirrorsWithAKnownHostKey) { ExpectMirrorsThenNothingToDo(); }

TEST_F(SftpTest, ChosenByThePrefixOfTheHostSetting) {
    r.SetSecurity(TFtpSecurity::None);
    r.SetServerName("sftp://" + server->hostAndPort());
    EXPECT_EQ(r.EffectiveSecurity(), TFtpSecurity::Sftp);
    ExpectMirrorsThenNothingToDo();
}

TEST_F(SftpTest, MirrorsWithAPinnedFingerprint) {
    r.SetKnownHostsFile(dir.file("no such file"));  // not used with a pin
    r.SetPinnedKey(server->hostKeyFingerprint());
    ExpectMirrorsThenNothingToDo();
}

TEST_F(SftpTest, ListingDatesAreTakenFromTheServersLines) {
    // An old file lists with its date alone; dates stamped on the copies
    // make the next run find the pair equal (checked by the helper).
    pw::SetFileTimesUtc(dir.file("feed/news/a.txt"), pw::EncodeDateTime(2020, 1, 2, 3, 4, 5));
    r.Replicate();
    ASSERT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    pw::FileInfo a;
    ASSERT_TRUE(pw::GetFileInfo(dest + "/a.txt", a));
    EXPECT_EQ(a.lastWriteUtc, pw::EncodeDateTime(2020, 1, 2, 0, 0, 0));
}

TEST_F(SftpTest, MissingSourceFolder) {
    r.SetSourcePath(dir.file("feed/nowhere"));
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -10);
    EXPECT_EQ(r.StatusText(-10), "The Source Path is Invalid!");
}

struct SftpFailureCase {
    const char* label;
    void (*set)(TReplicateFtpToLocal& r, const pwtest::SshdServer& server, const pwtest::TempDir& dir);
    const char* why;
};

void PrintTo(const SftpFailureCase& c, std::ostream* os) { *os << c.label; }

class SftpFailure : public SftpTest, public ::testing::WithParamInterface<SftpFailureCase> {};

TEST_P(SftpFailure, IsALoginFailureThatSaysWhy) {
    GetParam().set(r, *server, dir);
    ExpectLoginFailure(GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SftpFailure,
    ::testing::Values(
        SftpFailureCase{"UnknownHostKey",
                        [](TReplicateFtpToLocal& r, const pwtest::SshdServer&, const pwtest::TempDir& d) {
                            r.SetKnownHostsFile(d.write("empty_known_hosts", ""));
                        },
                        "host key is unknown"},
        SftpFailureCase{"ChangedHostKey",
                        [](TReplicateFtpToLocal& r, const pwtest::SshdServer& s, const pwtest::TempDir&) {
                            r.SetKnownHostsFile(s.changedKnownHostsFile());
                        },
                        "host key differs from the one in the known-hosts file"},
        SftpFailureCase{"NoKnownHostsFile",
                        [](TReplicateFtpToLocal& r, const pwtest::SshdServer&, const pwtest::TempDir& d) {
                            r.SetKnownHostsFile(d.file("missing_known_hosts"));
                        },
                        "cannot be read"},
        SftpFailureCase{"AnotherPinnedFingerprint",
                        [](TReplicateFtpToLocal& r, const pwtest::SshdServer&, const pwtest::TempDir&) {
                            r.SetPinnedKey("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
                        },
                        "does not match the pinned fingerprint"},
        SftpFailureCase{"KeyNotAuthorised",
                        [](TReplicateFtpToLocal& r, const pwtest::SshdServer& s, const pwtest::TempDir&) {
                            r.SetSshKeyFile(s.otherKey());
                        },
                        "refused the login"},
        // sshd here takes keys only, so every password is a wrong one.
        SftpFailureCase{"WrongPassword",
                        [](TReplicateFtpToLocal& r, const pwtest::SshdServer&, const pwtest::TempDir&) {
                            r.SetSshKeyFile("");
                            r.SetUserPassword("not the password");
                        },
                        "refused the login"}),
    [](const ::testing::TestParamInfo<SftpFailureCase>& info) { return std::string(info.param.label); });

}  // namespace
