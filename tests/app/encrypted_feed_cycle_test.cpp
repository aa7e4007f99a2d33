// Encrypted feeds driven through the settings file and a whole cycle: each
// way of connecting (implicit and explicit TLS, SFTP)
// with each way of trusting the server (CA file, key pin, known-hosts file,
// fingerprint pin, key file), and the servers that must be refused. The
// password never crosses the link in clear: the scripted server, which speaks
// no TLS, must never see it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/capture_engine.h"
#include "app_fixture.h"
#include "platform/files.h"
#include "replicate/ftp_data_mode.h"
#include "settings/scramble.h"
#include "support/fake_ftp_server.h"
#include "support/ftp_server.h"
#include "support/sshd_server.h"
#include "support/wirestore_server.h"

namespace {

std::string Story(const std::string& title) {
    return "\x01" "ZCZC\r\nA " + title + "\r\n" + title + " happened today, and people talked about it at length.\r\n"
           "More text follows for the body of the story.\r\nNNNN\r\n";
}

class EncryptedFeedCycle : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    pwtest::WireStoreServer store;
    apptest::RecordingView view;

    // Runs one cycle with these feed settings; true when the story arrived.
    bool CycleArrives(const std::string& feedSettings) {
        pw::DeleteFile(TextCache() + "secure.txt");
        pw::DeleteFile(home.file("Qr4TextCacheList.csv"));
        WriteConfig(feedSettings + "DownloadAudio=0\r\nWireStorePort=" + store.portText() + "\r\n");
        view = apptest::RecordingView();
        TCaptureEngine engine(&view);
        engine.StartUp();
        EXPECT_TRUE(apptest::RunCycle(engine, view));
        return pw::FileExists(TextCache() + "secure.txt");
    }
    std::string Shown() const {
        std::string text;
        for (const std::string& line : view.all) text += "  | " + line + "\n";
        return text;
    }
    static std::string FtpLogin(const pwtest::FtpServer& ftp, int security, bool passive) {
        return "HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nUserAccount=" + ftp.user() +
               "\r\nUserKey=" + ScrambleText(ftp.user(), ftp.password()) + "\r\nFtpSecurity=" +
               std::to_string(security) + "\r\nFtpUsePassiveMode=" + (passive ? "1" : "0") + "\r\n";
    }
};

TEST_F(EncryptedFeedCycle, FtpOverTlsThroughTheSettings) {
    feed.write("secure.txt", Story("Secure"));
    // A certificate its own authority, made out to another host than 127.0.0.1.
    pwtest::TempDir otherName;
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other.example "
                             "-addext subjectAltName=DNS:other.example -keyout " + otherName.file("key.pem") +
                             " -out " + otherName.file("cert.pem") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    struct Case {
        const char* name;
        pwtest::FtpServerTls tls;
        std::string tlsDir;  // the server's certificate; its own when empty
        int security;
        bool passive;
        std::function<std::string(const pwtest::FtpServer&)> trust;
        bool arrives;
    };
    const auto caFile = [](const pwtest::FtpServer& s) { return "FtpCaFile=" + s.certFile() + "\r\n"; };
    const auto keyPin = [](const pwtest::FtpServer& s) { return "FtpPinnedKey=" + s.pinnedKey() + "\r\n"; };
    const std::vector<Case> cases = {
        {"implicit TLS, CA file", pwtest::FtpServerTls::Implicit, "", 2, true, caFile, true},
        {"implicit TLS, key pin", pwtest::FtpServerTls::Implicit, "", 2, true, keyPin, true},
        {"explicit TLS, key pin", pwtest::FtpServerTls::Explicit, "", 1, true, keyPin, true},
        {"explicit TLS, another key pinned", pwtest::FtpServerTls::Explicit, "", 1, true,
         [](const pwtest::FtpServer&) {
             return std::string("FtpPinnedKey=sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n");
         },
         false},
        {"explicit TLS, trusted certificate made out to another host", pwtest::FtpServerTls::Explicit,
         otherName.path(), 1, true, caFile, false},
        {"implicit TLS, trusted certificate made out to another host", pwtest::FtpServerTls::Implicit,
         otherName.path(), 2, true, caFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pwtest::FtpServerOptions options;
        options.tls = c.tls;
        options.tlsDir = c.tlsDir;
        options.anonymous = false;
        pwtest::FtpServer ftp(feed.path(), options);
        EXPECT_EQ(CycleArrives(FtpLogin(ftp, c.security, c.passive) + c.trust(ftp)), c.arrives) << Shown();
        if (c.arrives) {
            EXPECT_GE(view.Find("Replication completed, no problems reported."), 0) << Shown();
        } else {
            EXPECT_GE(view.Find("Unable to initialize FTP engine!"), 0) << Shown();
        }
    }
}

TEST_F(EncryptedFeedCycle, SftpThroughTheSettings) {
    feed.write("secure.txt", Story("Secure"));
    pwtest::SshdServer sshd;
    const std::string login = "HostAddress=" + sshd.hostAndPort() + "\r\nBaseUrl=" + feed.path() +
                              "/\r\nUseFtp=1\r\nUserAccount=" + sshd.user() + "\r\nFtpSecurity=3\r\n";
    struct Case {
        const char* name;
        std::string settings;
        bool arrives;
    };
    const std::vector<Case> cases = {
        {"known-hosts file and key file",
         "FtpKnownHostsFile=" + sshd.knownHostsFile() + "\r\nFtpSshKeyFile=" + sshd.clientKey() + "\r\n", true},
        {"fingerprint pin and key file",
         "FtpPinnedKey=" + sshd.hostKeyFingerprint() + "\r\nFtpSshKeyFile=" + sshd.clientKey() + "\r\n", true},
        {"a changed host key",
         "FtpKnownHostsFile=" + sshd.changedKnownHostsFile() + "\r\nFtpSshKeyFile=" + sshd.clientKey() + "\r\n",
         false},
        {"another fingerprint pinned",
         "FtpPinnedKey=SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\nFtpSshKeyFile=" + sshd.clientKey() + "\r\n",
         false},
        {"a key file the server does not know",
         "FtpKnownHostsFile=" + sshd.knownHostsFile() + "\r\nFtpSshKeyFile=" + sshd.otherKey() + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CycleArrives(login + c.settings), c.arrives) << Shown() << sshd.log();
    }
}

TEST_F(EncryptedFeedCycle, ThePasswordNeverCrossesTheLinkInClear) {
    // A server that speaks no TLS: it refuses AUTH TLS (or gets a TLS greeting
    // it cannot read), and records every command it understood.
    for (int security : {1, 2}) {
        SCOPED_TRACE(security);
        FakeFtpServer ftp;
        ftp.Listing = "-rw-r--r--   1 ftp ftp    10 Jan 10 10:00 secure.txt\r\n";
        ftp.AnyFileContent = "0123456789";
        const std::string password = "never-in-clear";
        EXPECT_FALSE(CycleArrives("HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nUserAccount=jdoe\r\nUserKey=" +
                                  ScrambleText("jdoe", password) + "\r\nFtpSecurity=" + std::to_string(security) +
                                  "\r\nFtpUsePassiveMode=1\r\n"))
            << Shown();
        for (const std::string& command : ftp.Commands()) {
            EXPECT_EQ(command.find(password), std::string::npos) << command;
            EXPECT_NE(command.rfind("PASS", 0), 0u) << command;
            EXPECT_NE(command.rfind("USER", 0), 0u) << command;
        }
    }
    // The same server without encryption does see the password: the check can see it.
    FakeFtpServer plain;
    plain.Listing = "-rw-r--r--   1 ftp ftp    10 Jan 10 10:00 secure.txt\r\n";
    plain.AnyFileContent = "0123456789";
    EXPECT_TRUE(CycleArrives("HostAddress=" + plain.hostAndPort() + "\r\nBaseUrl=/\r\nUserAccount=jdoe\r\nUserKey=" +
                             ScrambleText("jdoe", "never-in-clear") + "\r\nFtpSecurity=0\r\nFtpUsePassiveMode=1\r\n"))
        << Shown();
    bool seen = false;
    for (const std::string& command : plain.Commands()) seen = seen || command == "PASS never-in-clear";
    EXPECT_TRUE(seen);
}

// Active mode, the default of FtpUsePassiveMode, over explicit and implicit
// TLS: the cycle completes, and the server saw nothing in clear but the
// "AUTH TLS" that starts explicit TLS, neither a command nor data. libcurl
// 7.87.0 to 7.88.x accept the server's data connection in active mode without
// TLS (the transfer then stalls against this server, which insists on TLS):
// with such a libcurl the run goes passive and logs why.
TEST_F(EncryptedFeedCycle, TlsInActiveModeTheDefault) {
    feed.write("secure.txt", Story("Secure"));
    const unsigned curl = RunningCurlVersion();
    const bool activeEncrypted = curl >= CurlVersion(8, 0, 0) || curl < CurlVersion(7, 87, 0);
    const std::string note = "Passive mode is used although active mode is set: this libcurl (" +
                             CurlVersionText(curl) + ") cannot encrypt the data connections of active mode over TLS.";
    for (const auto& [tls, security] : {std::pair{pwtest::FtpServerTls::Explicit, 1},
                                        std::pair{pwtest::FtpServerTls::Implicit, 2}}) {
        SCOPED_TRACE(security);
        pwtest::FtpServerOptions options;
        options.tls = tls;
        options.anonymous = false;
        options.record = true;
        pwtest::FtpServer ftp(feed.path(), options);
        EXPECT_TRUE(CycleArrives(FtpLogin(ftp, security, false) + "FtpCaFile=" + ftp.certFile() + "\r\n"))
            << Shown();
        EXPECT_GE(view.Find("Replication completed, no problems reported."), 0) << Shown();
        EXPECT_EQ(view.Find(note) >= 0, !activeEncrypted) << Shown();
        ftp.stop();  // every data connection recorded

        std::string seen;
        int dataConnections = 0;
        bool active = false;
        bool passive = false;
        for (const std::string& record : ftp.records()) {
            seen += "  | " + record + "\n";
            if (record.rfind("data ", 0) == 0) {
                ++dataConnections;
                EXPECT_EQ(record.rfind("data tls ", 0), 0u) << record;
            } else {
                EXPECT_TRUE(record.rfind("command tls ", 0) == 0 ||
                            (security == 1 && record == "command clear AUTH"))
                    << record;
            }
            active = active || record == "command tls EPRT" || record == "command tls PORT";
            passive = passive || record == "command tls EPSV" || record == "command tls PASV";
        }
        EXPECT_GE(dataConnections, 2) << seen;  // the listing and the story
        EXPECT_EQ(active, activeEncrypted) << seen;
        EXPECT_EQ(passive, !activeEncrypted) << seen;
    }
}

}  // namespace
