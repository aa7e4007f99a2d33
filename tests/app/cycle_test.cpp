// The timed cycle against real feeds: a local folder and a loopback FTP
// server, with the wire store server running, headless on the core event loop.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "app_fixture.h"
#include "audio/audio_list_file.h"
#include "csv/csv_dataset.h"
#include "platform/files.h"
#include "settings/scramble.h"
#include "support/fake_ftp_server.h"
#include "support/ftp_server.h"
#include "support/sshd_server.h"
#include "support/refusing_port.h"
#include "support/wirestore_server.h"

namespace {

using apptest::RecordingView;

// A short plain-text story the agency parser accepts.
std::string Story(const std::string& title) {
    // Each title is five letters long. That makes each story 129 bytes, so two of them give the
    // 258 bytes in the cycle log.
    return "\x01" "ZCZC\r\nA " + title + "\r\n" + title + " happened today, and people talked about it at length.\r\n"
           "More text follows for the body of the story.\r\nNNNN\r\n";
}

// Holds the fields the tests check from one row of a saved cache list.
struct ListEntry {
    std::string name;
    double size = 0;
    int attempts = 0;
    double posted = 0;
};

// Opens its own dataset on the file, so it sees what was saved to disk and not the engine's copy
// in memory.
std::vector<ListEntry> ReadList(const std::string& path) {
    std::vector<ListEntry> out;
    TCsvDataSet ds;
    ds.SetFileName(path);
    ds.Open();
    for (ds.First(); !ds.Eof(); ds.Next())
        out.push_back({ds.FieldByName("File Name").AsString(), ds.FieldByName("File Size").AsFloat(),
                       ds.FieldByName("Post Attempts").AsInteger(), ds.FieldByName("Posted Date").AsFloat()});
    return out;
}

class CaptureCycle : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    pwtest::WireStoreServer wirestore;
    RecordingView view;
    std::unique_ptr<TCaptureEngine> window;

    // Settings for a local folder feed; extra lines are appended.
    std::string LocalSettings(const std::string& extra = "") const {
        // The trailing slash is added to the feed folder, and the wire store port points at this
        // test's own server.
        return "UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + wirestore.portText() +
               "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\n" + extra;
    }
    void Start(const std::string& settings) {
        WriteConfig(settings);
        window = std::make_unique<TCaptureEngine>(&view);
        window->StartUp();
        // This is set after StartUp, so it shortens the pause between retries for the cycles the
        // test runs itself.
        window->ServerSettings.RetryPauseMs = 50;
    }
    // Runs one cycle and waits until the window is idle again.
    void RunCycle() {
        // The view is cleared first, so searches and ExpectInOrder only see the lines of this one
        // cycle.
        view.all.clear();
        window->RunCycle();
        // A cycle counts as over only when both the cycle and the posting that follows it have
        // stopped.
        ASSERT_TRUE(apptest::WaitUntil([&] { return !window->PostingRunning() && !window->CycleRunning(); }));
    }
    // The lines of the last cycle in order, checked as a subsequence.
    void ExpectInOrder(const std::vector<std::string>& prefixes) const {
        // Each line is searched for from just after the previous match, so the order is checked
        // without requiring the lines to be next to each other.
        size_t at = 0;
        for (const std::string& p : prefixes) {
            const int found = view.Find(p, at);
            if (found < 0) {
                std::string shown;
                for (const std::string& line : view.all) shown += "  | " + line + "\n";
                // Every recorded line is printed, so a failure shows what the cycle actually
                // logged.
                FAIL() << "missing, or out of order: \"" << p << "\"\n" << shown;
            }
            at = static_cast<size_t>(found) + 1;
        }
    }
};

TEST_F(CaptureCycle, LocalFeedMirrorsSynchronisesAndLogsTheWholeCycle) {
    feed.write("a.txt", Story("Alpha"));
    feed.write("b.txt", Story("Bravo"));
    // Audio downloading is off, so this file must not reach the audio cache.
    feed.write("c.mp2", "not audio");
    Start(LocalSettings("DownloadAudio=0\r\n"));
    ASSERT_TRUE(window->CanRunCycle());
    // The log entries are counted now so the test can prove that the cycle adds exactly one entry.
    const size_t entriesBefore = apptest::ReadLogEntries(LogPath()).size();

    RunCycle();
    EXPECT_TRUE(pw::FileExists(TextCache() + "a.txt"));
    EXPECT_TRUE(pw::FileExists(TextCache() + "b.txt"));
    EXPECT_FALSE(pw::FileExists(AudioCache() + "c.mp2"));
    // The two downloads are named "1 of 2" and "2 of 2". The cache then holds 2 × 129 = 258 bytes,
    // and text posting comes after the audio check.
    ExpectInOrder({"Starting text file replication at ", "Downloading 1 of 2 \"", "Downloading 2 of 2 \"",
                   "Replication completed, no problems reported.", "",
                   "Audio file replication is disabled, no audio downloaded.",
                   "Synchronizing text file list with contents of text file cache...",
                   "Found 02 text files in cache using a total of 258 bytes.",
                   "Text file list is synchronized, existing 0, deleted 0, added 2.",
                   "Synchronizing Audio file list with contents of Audio file cache...",
                   "Unable to find any cached files.", "No audio files in the cache directory.",
                   "No audio items need to be posted to Quoria.", "Posting 2 text items to Quoria..."});
    EXPECT_TRUE(window->CanRunCycle());
    EXPECT_FALSE(window->CanStop());
    EXPECT_EQ(ReadList(home.file("Qr4TextCacheList.csv")).size(), 2u);

    // One cycle-log item holds every line of the cycle, the first with a space.
    const std::vector<apptest::LogEntry> entries = apptest::ReadLogEntries(LogPath());
    ASSERT_EQ(entries.size(), entriesBefore + 1);
    const apptest::LogEntry& e = entries.back();
    EXPECT_EQ(e.keywords.rfind("Log ", 0), 0u) << e.keywords;
    EXPECT_EQ(e.body.rfind(" Starting text file replication at ", 0), 0u);
    std::string expected;
    // The expected body is rebuilt from the view: every line ends in CRLF, and only the first has
    // a leading space.
    for (size_t i = 0; i < view.all.size(); ++i) expected += (i == 0 ? " " : "") + view.all[i] + "\r\n";
    EXPECT_EQ(e.body, expected);

    // A second cycle copies nothing and adds nothing.
    RunCycle();
    // Both files are already cached, so the second cycle downloads nothing and finds both list
    // entries still in place.
    EXPECT_EQ(view.Find("Downloading "), -1);
    ExpectInOrder({"Text file list is synchronized, existing 2, deleted 0, added 0."});
}

TEST_F(CaptureCycle, FtpFeedFilesAudioAndKeepsBothLists) {
    feed.write("story1.txt", Story("One"));
    feed.write("story2.txt", Story("Two"));
    // A real MP2 clip is needed here, since it is filed into the audio list later in the cycle.
    feed.write("clip1.mp2", pw::ReadFileBytes(pwtest::TestDataPath("audio/tone440_44k_mono.mp2")));
    pwtest::FtpServer ftp(feed.path());
    const std::string list = home.file("Audio.nal");
    // An empty audio list is created on disk and named in the settings through AudioListName.
    audiolist::NewListOptions options;
    options.capacity = 20;
    options.maxTotalSize = 50e6;
    options.maxClipSize = 10e6;
    audiolist::CreateEmptyAudioList(list, options);
    // The password reaches the engine only in scrambled form, through UserKey.
    Start("HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nUserAccount=" + ftp.user() +
          "\r\nUserKey=" + ScrambleText(ftp.user(), ftp.password()) + "\r\nFtpUsePassiveMode=1\r\nAudioListName=" +
          list + "\r\nWireStorePort=" + wirestore.portText() + "\r\n");

    RunCycle();
    EXPECT_TRUE(pw::FileExists(TextCache() + "story1.txt"));
    EXPECT_TRUE(pw::FileExists(AudioCache() + "clip1.mp2"));
    ExpectInOrder({"Starting text file replication at ", "Downloading 1 of 2 \"story1.txt\". Byte Count: ",
                   "Replication completed, no problems reported.", "Starting audio file replication at ",
                   "Downloading 1 of 1 \"clip1.mp2\". Byte Count: ",
                   "Text file list is synchronized, existing 0, deleted 0, added 2.",
                   "Audio file list is synchronized, existing 0, deleted 0, added 1.",
                   "Posting 1 items to Quoria audio list...", "Posting audio \"clip1.mp2\"to Quoria...",
                   "Posting 2 text items to Quoria..."});
    EXPECT_EQ(view.Find("Failed to post audio file"), -1);

    // The audio list file was saved right after filing: the clip is marked.
    const std::vector<ListEntry> audio = ReadList(home.file("Qr4AudioCacheList.csv"));
    ASSERT_EQ(audio.size(), 1u);
    // Filing the clip counts one attempt and records a posted date, and both are already visible
    // in the saved file.
    EXPECT_EQ(audio[0].attempts, 1);
    EXPECT_NE(audio[0].posted, 0);

    // Removed at the source: deleted from the cache and from the list.
    ASSERT_TRUE(pw::DeleteFile(feed.file("story1.txt")));
    RunCycle();
    ExpectInOrder({"Deleted \"story1.txt\".", "Text file list is synchronized, existing 1, deleted 1, added 0."});
    EXPECT_FALSE(pw::FileExists(TextCache() + "story1.txt"));
}

TEST_F(CaptureCycle, AFailedReplicationStillSynchronisesAndRetriesAfterOneMinute) {
    const pwtest::RefusingPort closed;
    // Nothing listens on this port, so the text replication fails at once. CycleDelay=15 is set so
    // that the one-minute retry can be told apart from the normal delay.
    Start("HostAddress=" + closed.hostAndPort() + "\r\nBaseUrl=/\r\nAutoStart=1\r\nCycleDelay=15\r\n");
    feed.write("x.txt", Story("X"));
    ASSERT_TRUE(pw::ForceDirectories(TextCache()));
    // A file already in the cache shows that the list is still synchronised after a failed
    // replication.
    pw::WriteFileAtomically(TextCache() + "cached.txt", Story("Cached"));
    RunCycle();
    ExpectInOrder({"Starting text file replication at ", "", "Synchronizing text file list",
                   "Text file list is synchronized, existing 0, deleted 0, added 1.",
                   "Next replication in 1 minutes."});
    EXPECT_EQ(view.Find("Starting audio file replication"), -1);
    EXPECT_EQ(view.Find("Posting "), -1);
    // After a failure the timer is set to 60000 ms, which is one minute instead of the 15 in
    // CycleDelay, and it keeps running.
    EXPECT_EQ(window->CycleTimer().Interval(), 60000);
    EXPECT_TRUE(window->CycleTimer().Running());
    EXPECT_TRUE(window->CanRunCycle());
    EXPECT_TRUE(window->Failures().Replication);
    // The cached story stays pending for the next good cycle.
    const std::vector<ListEntry> text = ReadList(home.file("Qr4TextCacheList.csv"));
    ASSERT_EQ(text.size(), 1u);
    // Nothing was posted, so the cached story's attempt count stays at 0.
    EXPECT_EQ(text[0].attempts, 0);
}

TEST_F(CaptureCycle, StopDuringADownloadAbortsAndNothingIsPosted) {
    for (int i = 0; i < 30; ++i) feed.write("s" + std::to_string(100 + i) + ".txt", Story("S" + std::to_string(i)));
    Start(LocalSettings("AutoStart=1\r\nDownloadAudio=0\r\n"));
    // The Stop button is pressed while the first download's event pumps the loop.
    QTimer::singleShot(0, window.get(), [&] { window->RequestStop(); });
    RunCycle();
    EXPECT_EQ(view.Find("Downloading 2 of 30"), -1);
    ExpectInOrder({"Downloading 1 of 30", "The replication was aborted!", "Synchronizing text file list",
                   "Next replication in 1 minutes."});
    EXPECT_EQ(view.Find("Posting "), -1);
    EXPECT_EQ(view.Find("No text items"), -1);
    EXPECT_TRUE(window->CanRunCycle());
    EXPECT_FALSE(window->CanStop());
    // An aborted cycle is followed by the same one-minute retry as a failed one.
    EXPECT_EQ(window->CycleTimer().Interval(), 60000);
}

TEST_F(CaptureCycle, AStopSeenBeforeTheAudioReplicationIsNotLost) {
    feed.write("a.txt", Story("A"));
    feed.write("a.mp2", "audio bytes");
    Start(LocalSettings());
    // Stop arrives after the story replication's last event: the audio
    // replication must see it, not clear it.
    ASSERT_TRUE(window->ReplicateText());
    window->RequestStop();
    // The audio replication must return false and leave the stop flag set.
    EXPECT_FALSE(window->ReplicateAudio());
    EXPECT_TRUE(window->StopRequested());
    EXPECT_FALSE(pw::FileExists(AudioCache() + "a.mp2"));
}

TEST_F(CaptureCycle, EncryptedFeedSettingsReachTheFtpSource) {
    feed.write("secure.txt", Story("Secure"));
    pwtest::FtpServerOptions options;
    // The server uses explicit TLS, and FtpSecurity=1 asks the engine to secure the connection.
    options.tls = pwtest::FtpServerTls::Explicit;
    pwtest::FtpServer ftp(feed.path(), options);
    const std::string base = "HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nUserAccount=" + ftp.user() +
                             "\r\nUserKey=" + ScrambleText(ftp.user(), ftp.password()) +
                             "\r\nFtpUsePassiveMode=1\r\nDownloadAudio=0\r\nFtpSecurity=1\r\n" +
                             "WireStorePort=" + wirestore.portText() + "\r\n";

    // The server's own certificate is not trusted by the system: the login fails and says why.
    Start(base);
    RunCycle();
    EXPECT_GE(view.Find("Unable to initialize FTP engine!"), 0);
    const int status = view.Find("Unable to initialize FTP engine!");
    ASSERT_GE(status, 0);
    // The status line must be followed by a non-empty line that gives the reason.
    ASSERT_LT(static_cast<size_t>(status) + 1, view.all.size()) << "the reason follows the status";
    EXPECT_FALSE(view.all[static_cast<size_t>(status) + 1].empty()) << "the reason follows the status";
    EXPECT_FALSE(pw::FileExists(TextCache() + "secure.txt"));
    // The first engine is destroyed before the second is started with the extra setting.
    window.reset();

    // Trusting it through the CA file setting, the story arrives over TLS.
    Start(base + "FtpCaFile=" + ftp.certFile() + "\r\n");
    RunCycle();
    EXPECT_GE(view.Find("Replication completed, no problems reported."), 0);
    EXPECT_TRUE(pw::FileExists(TextCache() + "secure.txt"));
}

TEST_F(CaptureCycle, TheSshKeyPassphraseSettingUnlocksTheKey) {
    feed.write("sftp.txt", Story("Over SFTP"));
    pwtest::SshdServer sshd;
    // The client key, locked with a passphrase.
    const std::string key = home.write("locked_key", pw::ReadFileBytes(sshd.clientKey()));
    home.write("locked_key.pub", pw::ReadFileBytes(sshd.clientKey() + ".pub"));
    // The key file is made owner-only, as SSH tools expect of a private key. ssh-keygen then
    // replaces the empty passphrase with a new one.
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    const std::string command = "ssh-keygen -q -p -P '' -N 'open sesame' -f '" + key + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string base = "HostAddress=sftp://" + sshd.hostAndPort() + "\r\nBaseUrl=" + feed.path() +
                             "\r\nUserAccount=" + sshd.user() + "\r\nFtpSecurity=3\r\nFtpKnownHostsFile=" +
                             sshd.knownHostsFile() + "\r\nFtpSshKeyFile=" + key +
                             "\r\nDownloadAudio=0\r\nWireStorePort=" + wirestore.portText() + "\r\n";

    // Without the passphrase the key cannot be used.
    Start(base);
    RunCycle();
    // Without FtpSshKeyPassphrase the key cannot be used, so nothing is copied.
    EXPECT_FALSE(pw::FileExists(TextCache() + "sftp.txt"));
    window.reset();

    Start(base + "FtpSshKeyPassphrase=open sesame\r\n");
    RunCycle();
    EXPECT_GE(view.Find("Replication completed, no problems reported."), 0) << sshd.log();
    EXPECT_TRUE(pw::FileExists(TextCache() + "sftp.txt"));
}

TEST_F(CaptureCycle, FilesStillArrivingWaitForALaterCycle) {
    feed.write("old.txt", Story("Old"));
    feed.write("new.txt", Story("New"));
    // Times are in days, so subtracting 1.0 makes old.txt a day old. new.txt, written just now, is
    // younger than MinFileAge.
    ASSERT_TRUE(pw::SetFileTimesUtc(feed.file("old.txt"), pw::NowUtc() - 1.0));  // a day ago
    Start(LocalSettings("DownloadAudio=0\r\nMinFileAge=3600\r\n"));
    RunCycle();
    EXPECT_TRUE(pw::FileExists(TextCache() + "old.txt"));
    EXPECT_FALSE(pw::FileExists(TextCache() + "new.txt"));
    EXPECT_GE(view.Find("Skipped \"new.txt\""), 0);
}

TEST_F(CaptureCycle, StopEndsAStalledTransfer) {
    FakeFtpServer ftp;
    ftp.Listing = "-rw-r--r--   1 ftp ftp    200000 Jan 10 10:00 big.txt\r\n";
    // The listing gives the same size as the content, and the server stops sending halfway through
    // the transfer.
    ftp.Files["big.txt"] = std::string(200000, 'b');
    ftp.RetrBehaviour["big.txt"] = FakeFtpServer::ERetr::StallHalfway;
    Start("HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nFtpUsePassiveMode=1\r\nDownloadAudio=0\r\n");
    // Only Stop can end the stall within the wait for the cycle's end.
    window->FtpReplicator().SetStallTimeout(3600);
    // Stop is pressed once half the file has arrived and the server went silent.
    bool pressed = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The poll starts the stop only once, when the progress reaches 50, which is half of the
        // 200000 bytes.
        if (!pressed && window->ProgressPosition() >= 50) {
            pressed = true;
            window->RequestStop();
        }
    });
    poll.start();
    RunCycle();
    EXPECT_TRUE(pressed);
    ExpectInOrder({"Downloading 1 of 1 \"big.txt\"", "The replication was aborted!"});
    // A transfer cut off part-way must leave no partial file in the cache.
    EXPECT_FALSE(pw::FileExists(TextCache() + "big.txt"));
    EXPECT_TRUE(window->CanRunCycle());
}

TEST_F(CaptureCycle, UnreadableListingLinesAreLoggedAndNothingIsDeleted) {
    FakeFtpServer ftp;
    ftp.Listing =
        "-rw-r--r--   1 ftp ftp    10 Jan 10 10:00 good.txt\r\n"
        "-rw-r--r--   1 ftp ftp    10 Janv 10 10:00 autre.txt\r\n"  // another language's month
        "this is not a listing line\r\n";
    // Every requested file gets these ten bytes, which match the size in the listing.
    ftp.AnyFileContent = "0123456789";
    ASSERT_TRUE(pw::ForceDirectories(TextCache()));
    // cached.txt is missing from the listing. Because the listing had unreadable lines, it must
    // still not be deleted.
    pw::WriteFileAtomically(TextCache() + "cached.txt", Story("Cached"));
    Start("HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nFtpUsePassiveMode=1\r\nDownloadAudio=0\r\n" +
          "WireStorePort=" + wirestore.portText() + "\r\n");
    RunCycle();
    EXPECT_TRUE(pw::FileExists(TextCache() + "good.txt"));
    EXPECT_TRUE(pw::FileExists(TextCache() + "cached.txt"));
    EXPECT_EQ(view.Find("Deleted "), -1);
    // The whole unreadable line is quoted as it was received.
    EXPECT_GE(view.Find("Skipped \"-rw-r--r--   1 ftp ftp    10 Janv 10 10:00 autre.txt\""), 0);
    EXPECT_GE(view.Find("Skipped \"this is not a listing line\""), 0);
}

// One story the server refuses never stops the feed: the others are posted in
// the same cycle, and the refused one is asked for again in the next.
TEST_F(CaptureCycle, AFileTheServerRefusesIsAProblemAndTheRestIsPosted) {
    FakeFtpServer ftp;
    // The %1 and %2 placeholders are replaced below with the real story sizes, so the listing
    // matches the content served.
    ftp.Listing =
        "-rw-r--r--   1 ftp ftp   %1 Jan 10 10:00 a.txt\r\n"
        "-rw-r--r--   1 ftp ftp   10 Jan 10 10:00 refused.txt\r\n"
        "-rw-r--r--   1 ftp ftp   %2 Jan 10 10:00 b.txt\r\n";
    const std::string a = Story("Alpha"), b = Story("Bravo");
    ftp.Listing.replace(ftp.Listing.find("%1"), 2, std::to_string(a.size()));
    ftp.Listing.replace(ftp.Listing.find("%2"), 2, std::to_string(b.size()));
    // refused.txt is in the listing but has no content on the server.
    ftp.Files = {{"a.txt", a}, {"b.txt", b}};  // refused.txt: 550
    Start("HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nFtpUsePassiveMode=1\r\nDownloadAudio=0\r\n" +
          "FtpConnections=1\r\nWireStorePort=" + wirestore.portText() + "\r\n");
    RunCycle();
    ExpectInOrder({"Downloading 1 of 3 \"a.txt\"", "Downloading 2 of 3 \"refused.txt\"",
                   "Could not fetch \"refused.txt\": The server did not send the file",
                   "Downloading 3 of 3 \"b.txt\"", "Replication completed with 1 problem.",
                   "Posting 2 text items to Quoria...", "Posting to wire completed."});
    EXPECT_TRUE(pw::FileExists(TextCache() + "a.txt"));
    EXPECT_TRUE(pw::FileExists(TextCache() + "b.txt"));
    // Two items reach the wire store: a.txt and b.txt, but not the refused file.
    EXPECT_EQ(wirestore.itemFiles().size(), 2u);
    RunCycle();
    // Only the refused file is still missing from the cache, so the next cycle asks for it alone.
    ExpectInOrder({"Downloading 1 of 1 \"refused.txt\"", "Replication completed with 1 problem."});
}

// A listing flood: the first entries are named, the rest counted in one line.
TEST_F(CaptureCycle, AFloodOfSkippedEntriesIsLoggedInAFewLines) {
    FakeFtpServer ftp;
    for (int i = 0; i < 500; ++i)
        ftp.Listing += "lrwxrwxrwx   1 ftp ftp 5 Jan 10 10:00 link" + std::to_string(i) + ".txt -> x\r\n";
    ftp.Listing += "-rw-r--r--   1 ftp ftp   10 Jan 10 10:00 good.txt\r\n";
    ftp.AnyFileContent = "0123456789";
    Start("HostAddress=" + ftp.hostAndPort() + "\r\nBaseUrl=/\r\nFtpUsePassiveMode=1\r\nDownloadAudio=0\r\n" +
          "WireStorePort=" + wirestore.portText() + "\r\n");
    RunCycle();
    int named = 0;
    for (const std::string& line : view.all) named += line.rfind("Skipped \"link", 0) == 0;
    EXPECT_EQ(named, 20);
    EXPECT_GE(view.Find("480 more entries were skipped; only the first 20 are named."), 0);
    EXPECT_TRUE(pw::FileExists(TextCache() + "good.txt"));
}

TEST_F(CaptureCycle, TimerIntervalsFollowCycleDelay) {
    struct Case {
        const char* delay;
        int afterCycle;
        bool running;
    };
    // Expected results: a delay of 15 gives 15 × 60000 = 900000 ms. A negative delay falls back to
    // one minute with the timer running. A delay of 0 stops the timer, leaving its interval at 0.
    const Case cases[] = {{"15", 15 * 60000, true}, {"-3", 60000, true}, {"0", 0, false}};
    feed.write("a.txt", Story("A"));
    for (const Case& c : cases) {
        // A fresh view and, below, a fresh engine keep each case apart from the previous one.
        view = RecordingView();
        Start(LocalSettings(std::string("AutoStart=1\r\nDownloadAudio=0\r\nCycleDelay=") + c.delay + "\r\n"));
        // The first automatic cycle comes after the initial five minutes.
        EXPECT_EQ(window->CycleTimer().Interval(), 300000) << c.delay;
        EXPECT_TRUE(window->CycleTimer().Running()) << c.delay;
        RunCycle();
        EXPECT_EQ(window->CycleTimer().Interval(), c.afterCycle) << c.delay;
        EXPECT_EQ(window->CycleTimer().Running(), c.running) << c.delay;
        window.reset();
    }
}

TEST_F(CaptureCycle, UseFtpFollowsTheFeedPathUnlessSet) {
    struct Case {
        std::string settings;
        bool ftp;
    };
    const pwtest::RefusingPort closed;
    // Expected choices: a folder-style path with no UseFtp uses the folder replicator, and a slash
    // path with a host uses FTP. An explicit UseFtp setting overrides the path in either
    // direction.
    const Case cases[] = {{"BaseUrl=\\\\nosuchserver\\feed\r\n", false},
                          {"BaseUrl=/news\r\nHostAddress=" + closed.hostAndPort() + "\r\n", true},
                          {"BaseUrl=\\\\nosuchserver\\feed\r\nUseFtp=1\r\nHostAddress=" + closed.hostAndPort() + "\r\n", true},
                          {"BaseUrl=/no/such/folder\r\nUseFtp=0\r\n", false}};
    for (const Case& c : cases) {
        view = RecordingView();
        Start(c.settings + "DownloadAudio=0\r\n");
        RunCycle();
        // Each case is set up to fail. The replicator that was chosen must then hold a non-zero
        // status, and its text must appear in the log.
        TCustomReplicateFiles& used = c.ftp ? static_cast<TCustomReplicateFiles&>(window->FtpReplicator())
                                            : static_cast<TCustomReplicateFiles&>(window->FolderReplicator());
        ASSERT_NE(used.LastStatus(), 0) << c.settings;
        EXPECT_GE(view.Find(used.StatusText(used.LastStatus())), 0) << c.settings;
        window.reset();
    }
}

TEST_F(CaptureCycle, ACorruptListIsReportedAndNeverOverwritten) {
    // The explicit length of 8 keeps the embedded NUL byte and the text after it. The row before
    // it is also short of fields.
    const std::string corrupt = std::string(TCaptureEngine::kTextListHeader) + "\r\n\"a.txt\",1,2\r\n" +
                                std::string("\0garbage", 8);
    home.write("Qr4TextCacheList.csv", corrupt);
    feed.write("a.txt", Story("A"));
    Start(LocalSettings("DownloadAudio=0\r\n"));
    EXPECT_TRUE(view.Has("Unable to access list of text files posted from file \"" +
                         home.file("Qr4TextCacheList.csv") + "\"!"));
    RunCycle();
    // The corrupt file must be left exactly as it was, even after a full cycle.
    EXPECT_EQ(home.read("Qr4TextCacheList.csv"), corrupt);
    EXPECT_EQ(view.Find("Text file list is synchronized"), -1);
    // The text list is skipped, but the audio list is still synchronised.
    EXPECT_GE(view.Find("Synchronizing Audio file list"), 0);
}

}  // namespace
