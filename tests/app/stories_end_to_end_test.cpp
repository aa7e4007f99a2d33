// Stories and audio through whole cycles against real peers: the sample feed
// served by a loopback FTP server, the project's wire store server, and an
// audio list made by the audiolist tool; the window runs headless.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_links.h"
#include "app/capture_engine.h"
#include "app_fixture.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/scramble.h"
#include "support/ftp_server.h"
#include "support/wirestore_server.h"
#include "wire/wire_escape.h"

namespace {

using Fields = std::map<std::string, std::string>;

// Wraps text in single quotes so a path with spaces reaches the shell as one argument.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Each test gets a home for the program's files, a feed folder served over FTP, a wire store
// server and an engine, all built by Start; the audio list lives in home as Audio.nal.
class StoriesEndToEnd : public testing::Test, public apptest::HomeFixture {
protected:
    // The fixture points ALLUSERSPROFILE at home, so the debug log that the locked-list test reads
    // is written inside the temporary folder.
    pwtest::ScopedEnv allUsers{"ALLUSERSPROFILE", home.path().c_str()};  // the debug log's home
    pwtest::TempDir feed;
    std::unique_ptr<pwtest::WireStoreServer> wirestore;
    std::unique_ptr<pwtest::FtpServer> ftp;
    apptest::RecordingView view;
    std::unique_ptr<TCaptureEngine> window;
    // list is built after home, since members are made in the order they are declared.
    std::string list = home.file("Audio.nal");

    // The sample feed, copied so a test may change it.
    void CopyDemoFeed() {
        // Copies each file of the sample feed, so a test may add or change files without touching
        // the shared sample.
        const pw::FolderScan scan = pw::ScanFolder(apptest::DemoPath("feed/"), "*");
        ASSERT_TRUE(scan.ok) << scan.error;
        for (const pw::FileInfo& f : scan.files)
            feed.write(f.name, pw::ReadFileBytes(apptest::DemoPath("feed/" + f.name)));
    }
    // An empty audio list made by the listing tool.
    void CreateAudioList() {
        // Runs the audiolist tool to create an empty list with a fixed capacity and size limits;
        // its output is thrown away, and only a zero exit status counts as success.
        const std::string command = Quoted(pwtest::ToolPath("audiolist")) + " create " + Quoted(list) +
                                    " --capacity 50 --max-total 1000000000 --max-clip 100000000 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Starts the peers and the window on the copied feed over FTP.
    void Start(const std::string& extraSettings = "", std::vector<std::string> wirestoreArguments = {}) {
        // The servers start first because the settings need the FTP host and port, its user and
        // password, and the wire store port; the password is written scrambled with the user name
        // as key, the same pairing the startup tests show the engine unscrambles.
        wirestore = std::make_unique<pwtest::WireStoreServer>(std::move(wirestoreArguments));
        ftp = std::make_unique<pwtest::FtpServer>(feed.path());
        home.write(ProgramName() + ".catmap", pw::ReadFileBytes(apptest::DemoPath("plumwire.catmap")));
        WriteConfig("HostAddress=" + ftp->hostAndPort() + "\r\nBaseUrl=/\r\nUserAccount=" + ftp->user() +
                    "\r\nUserKey=" + ScrambleText(ftp->user(), ftp->password()) +
                    "\r\nFtpUsePassiveMode=1\r\nWireStorePort=" + wirestore->portText() +
                    "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nAudioListName=" + list +
                    "\r\nAudioDownloadUrl=http://audio.example/clips\r\nAudioSiteName=NY\r\n" + extraSettings);
        window = std::make_unique<TCaptureEngine>(&view);
        window->StartUp();
        // The retry pause is set once StartUp has loaded the settings, and kept short so failing
        // posts do not slow the tests.
        window->ServerSettings.RetryPauseMs = 20;
        // On failure the last screen line is printed to show why cycles are off.
        ASSERT_TRUE(window->CanRunCycle()) << (view.all.empty() ? "" : view.all.back());
    }
    // ASSERT inside a void helper returns from the helper only, so the calling test goes on after
    // a failed cycle.
    void Cycle() { ASSERT_TRUE(apptest::RunCycle(*window, view)); }

    // Every item the wire store holds, unescaped, by key words.
    std::map<std::string, Fields> PostedItems() const {
        // Items are keyed by KeyWords, so of two items with the same key words only the last one
        // read is kept.
        std::map<std::string, Fields> items;
        for (const std::string& file : wirestore->itemFiles()) {
            Fields fields;
            for (auto [name, escaped] : wirestore->readItem(file)) {
                // A carriage return left from a CRLF line end is cut before unescaping; a value
                // that fails to unescape fails the test but is still stored.
                if (!escaped.empty() && escaped.back() == '\r') escaped.pop_back();
                std::string value;
                EXPECT_TRUE(UnescapeWireValue(escaped, value)) << name << ": " << escaped;
                fields[name] = value;
            }
            items[fields["KeyWords"]] = fields;
        }
        return items;
    }
    std::vector<apptest::CacheEntry> TextList() const { return apptest::ReadCacheList(home.file("Qr4TextCacheList.csv")); }
    std::vector<apptest::CacheEntry> AudioList() const { return apptest::ReadCacheList(home.file("Qr4AudioCacheList.csv")); }
    // Returns a default ClipInfo when no clip has the name; the tests check its id against 0.
    apptest::ClipInfo Clip(const std::string& name) const {
        for (const apptest::ClipInfo& c : apptest::ReadClips(list))
            if (c.name == name) return c;
        return {};
    }
    // Returns the VALUE of the named PARAM, ending at the next double quote, or "<missing>" when
    // the text has no such PARAM.
    static std::string Param(const std::string& text, const std::string& name) {
        const std::string key = "<PARAM NAME=\"" + name + "\" VALUE=\"";
        const size_t at = text.find(key);
        if (at == std::string::npos) return "<missing>";
        const size_t start = at + key.size();
        return text.substr(start, text.find('"', start) - start);
    }
    // Every clip was filed with its wave and plot files, and marked in the audio file list.
    void ExpectClipsFiled(const std::vector<std::string>& names) const {
        // Each clip in the list must last 2000 ms, give or take 60, and have its file and a .plt
        // file beside it; each name must be in the audio cache list as name + ".mp2", tried once,
        // with a post time and a nonzero posted id.
        const std::vector<apptest::ClipInfo> clips = apptest::ReadClips(list);
        EXPECT_EQ(clips.size(), names.size());
        for (const apptest::ClipInfo& clip : clips) {
            SCOPED_TRACE(clip.name);
            EXPECT_NEAR(clip.lengthMs, 2000, 60);
            EXPECT_TRUE(pw::FileExists(clip.fileName));
            EXPECT_TRUE(pw::FileExists(pw::ChangeFileExt(clip.fileName, ".plt")));
        }
        const std::vector<apptest::CacheEntry> audio = AudioList();
        EXPECT_EQ(audio.size(), names.size());
        for (const std::string& name : names) {
            const apptest::CacheEntry e = apptest::FindCacheEntry(audio, name + ".mp2");
            EXPECT_EQ(e.attempts, 1) << name;
            EXPECT_GT(e.posted, 0) << name;
            EXPECT_NE(e.postedId, 0) << name;
        }
    }
    // Every story in the text list must have been tried once and posted.
    void ExpectEveryStoryPosted(size_t count) const {
        const std::vector<apptest::CacheEntry> text = TextList();
        EXPECT_EQ(text.size(), count);
        for (const apptest::CacheEntry& e : text) {
            EXPECT_EQ(e.attempts, 1) << e.name;
            EXPECT_GT(e.posted, 0) << e.name;
        }
    }
    // A second cycle finds nothing to do.
    void ExpectSecondCycleIdle(size_t items, size_t clips) {
        // A second cycle over the same feed posts nothing and files no clip, so the item and clip
        // counts stay where the first cycle left them.
        Cycle();
        EXPECT_TRUE(apptest::LinesInOrder(view, {"No audio items need to be posted to Quoria.",
                                                 "No text items need to be posted to Quoria."}));
        EXPECT_EQ(view.Find("Posting item"), -1);
        EXPECT_EQ(wirestore->itemFiles().size(), items);
        EXPECT_EQ(apptest::ReadClips(list).size(), clips);
    }
};

// A whole plain-text run: four clips filed, four stories posted one at a time, and each audio link
// resolved by slug, guessed when the slug differs, or left unresolved.
TEST_F(StoriesEndToEnd, PlainTextCycleFilesEveryClipAndPostsEveryStoryOnce) {
    CopyDemoFeed();
    CreateAudioList();
    Start();
    // The date is taken before the cycle, so a post made after midnight still matches one of the
    // two days.
    const std::string dayBefore = pw::DateToStr(pw::Now());
    Cycle();

    ExpectClipsFiled({"X12AB Fire at mill", "C77QZ Town hall", "ml0201", "ml0203"});
    EXPECT_TRUE(apptest::LinesInOrder(view, {"Posting 4 items to Quoria audio list...",
                                             "Posting 4 text items to Quoria...", "Posting item \"",
                                             "Posting to wire completed."}));
    EXPECT_EQ(view.Find("Failed to post audio"), -1);
    const std::int32_t fire = Clip("X12AB Fire at mill").id;
    const std::int32_t hall = Clip("C77QZ Town hall").id;
    // Clip ids appear as eight hex digits; X12AB matches its slug, C77QZ falls back to a best
    // guess, and W9NOP stays unresolved.
    EXPECT_TRUE(view.Has("Found Audio Link \"X12AB \" with slug \" Fire\", resolved to audio clip id \"" + Hex8(fire) + "\"."));
    EXPECT_TRUE(view.Has("Found Audio Link \"C77QZ \" with slug \" Council\", slug did not match, best guess is audio clip id \"" +
                         Hex8(hall) + "\"."));
    EXPECT_TRUE(view.Has("Audio Link \"W9NOP \" could not be resolved to slug \" Storm\"!"));
    // Newest first, one at a time: 3, 2, 1 and 0 remaining.
    std::vector<std::string> remaining;
    // The count after ", " in each "Posted item" line shows how many stories were still left after
    // that post.
    for (const std::string& line : view.all)
        if (line.rfind("Posted item \"", 0) == 0) remaining.push_back(line.substr(line.find(", ") + 2));
    EXPECT_EQ(remaining, (std::vector<std::string>{"3 remaining.", "2 remaining.", "1 remaining.", "0 remaining."}));

    std::map<std::string, Fields> items = PostedItems();
    ASSERT_EQ(items.size(), 4u);
    // The day the stories were posted on (two when midnight passed during the cycle).
    const std::string today = pw::DateToStr(pw::Now());
    struct Expected {
        std::string title, category, priority, version;
        std::int32_t clip;
    };
    // The storm story's link did not resolve, so it expects clip 0 and plain text, like the sport
    // story that has no link.
    const std::vector<Expected> expected = {
        {"NEWS Fire at mill closes road", "N", "2", "VADNWS3 MILL FIRE 1ST LEAD", fire},
        {"NEWS Council delays vote on bypass", "N", "2", "VADNWS2 BYPASS VOTE", hall},
        {"SPORT Rovers win the cup final", "S", "1", "VADSPT1 CUP FINAL RESULT", 0},
        {"WEATHER Storm warning for the coast", "W", "3", "VADWEA4 STORM WARNING", 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.title);
        ASSERT_EQ(items.count(e.title), 1u);
        Fields& item = items[e.title];
        EXPECT_EQ(item["Category"], e.category);
        EXPECT_EQ(item["Priority"], e.priority);
        EXPECT_EQ(item["Service"], "VAD");
        EXPECT_EQ(item["Version"], e.version);
        EXPECT_TRUE(item["Date"] == today || item["Date"] == dayBefore) << item["Date"];
        EXPECT_EQ(item["Time"].size(), 5u);
        const std::string& text = item["Text"];
        // A story with a clip becomes HTML holding an OBJECT block; its PARAM values give the clip
        // id, a URL built from the download URL, the clip's base name and .wav, and the clip's
        // length. Other stories stay plain text starting with ZCZC.
        if (e.clip != 0) {
            EXPECT_EQ(text.rfind("<html>\r\n<body>\r\nZCZC ", 0), 0u);
            EXPECT_EQ(Param(text, "ClipId"), std::to_string(e.clip));
            EXPECT_EQ(Param(text, "ClipUrlPath"), "http://audio.example/clips/" + audiolist::ClipBaseName(e.clip) + ".wav");
            EXPECT_EQ(Param(text, "ClipLength"), std::to_string(Clip(e.clip == fire ? "X12AB Fire at mill" : "C77QZ Town hall").lengthMs));
            EXPECT_NE(text.find("<p> \xa0<OBJECT\r\n"), std::string::npos);
            EXPECT_NE(text.find(" <br>[Take AUDIO]<br>"), std::string::npos);
            EXPECT_NE(text.find("NUMBER; "), std::string::npos);
        } else {
            EXPECT_EQ(text.find("<html>"), std::string::npos);
            EXPECT_EQ(text.rfind("ZCZC ", 0), 0u);
        }
    }
    // One plain story is checked by its exact body lines with CRLF between them.
    const std::string& sport = items["SPORT Rovers win the cup final"]["Text"];
    EXPECT_NE(sport.find("\r\nRovers beat United 3-1 (aet) in front of a sell-out crowd.\r\n"
                         "Attendance; 18,400 (provisional) * record receipts.\r\n"),
              std::string::npos);
    EXPECT_EQ(sport.find("mos"), std::string::npos);

    ExpectEveryStoryPosted(4);
    ExpectSecondCycleIdle(4, 4);
}

// In XML mode the stylesheet turns each NewsML story into a title and body, and clips linked from
// XML are retitled as "name - slug", cut to 45 characters; three stories are posted.
TEST_F(StoriesEndToEnd, NewsMLCycleTransformsLinksAndRetitlesClips) {
    CopyDemoFeed();
    CreateAudioList();
    home.write(ProgramName() + ".xsl", pw::ReadFileBytes(apptest::DemoPath("plumwire.xsl")));
    Start("UseXMLFiles=1\r\n");
    Cycle();

    ExpectClipsFiled({"X12AB Fire at mill", "C77QZ Town hall", "ml0201", "ml0203"});
    const apptest::ClipInfo quake = Clip("ml0201 - Quake shakes the valley");
    const std::string roadName = "ml0203 - Road reopens after flood; drivers warned";
    // The road clip's full title is longer than 45 characters, so the stored name is its first 45.
    const apptest::ClipInfo road = Clip(roadName.substr(0, 45));
    ASSERT_NE(quake.id, 0);
    ASSERT_NE(road.id, 0);
    EXPECT_TRUE(view.Has("XML Audio Link \"ml0201\" resolved to document \"ml0201\" with slug \"Quake shakes the valley\"."));

    std::map<std::string, Fields> items = PostedItems();
    ASSERT_EQ(items.size(), 3u);
    Fields& q = items["Quake shakes the valley"];
    EXPECT_EQ(q["Category"], "N");
    EXPECT_EQ(q["Priority"], "2");
    EXPECT_EQ(q["Version"], "1");
    EXPECT_EQ(q["Service"], "NML");
    EXPECT_EQ(q["Date"], pw::DateToStr(pw::Now()));
    EXPECT_EQ(Param(q["Text"], "ClipId"), std::to_string(quake.id));
    EXPECT_EQ(Param(q["Text"], "ClipName"), "ml0201 - Quake shakes the valley");
    EXPECT_EQ(q["Text"].rfind("<html>\r\n<body>\r\nA small earthquake shook homes", 0), 0u);
    // The OBJECT block follows the paragraph the link stood in.
    EXPECT_NE(q["Text"].find("at 3.1 * said no damage was expected.<br><p> \xa0<OBJECT"), std::string::npos);

    Fields& m = items["Markets close higher"];
    EXPECT_EQ(m["Category"], "B");
    EXPECT_EQ(m["Priority"], "3");
    EXPECT_EQ(m["Version"], "2");
    // A double quote in the body becomes &quot;, and a byte above 127 passes through unchanged.
    EXPECT_EQ(m["Text"], "<html>\r\n<body>\r\nShares rose for a third day as energy stocks recovered.<br>"
                         "Analyst Zo\xeb Brandt said; &quot;It is a cautious rally.&quot;<br>\r\n</body>\r\n</html>\r\n");

    Fields& r = items["Road reopens after flood: drivers warned"];
    EXPECT_EQ(Param(r["Text"], "ClipId"), std::to_string(road.id));
    EXPECT_EQ(Param(r["Text"], "ClipName"), roadName.substr(0, 45));
    // The object stands before the marker, which stays in the text.
    EXPECT_NE(r["Text"].find(" </p>[Take AUDIO] Highways officer"), std::string::npos);

    ExpectEveryStoryPosted(3);
    // The clips it filed are known as its own.
    EXPECT_TRUE(window->FiledClip(quake.id));
    EXPECT_TRUE(window->FiledClip(road.id));
    // Titled clips keep their names; nothing is posted or filed again.
    ExpectSecondCycleIdle(3, 4);
    EXPECT_EQ(Clip("ml0201 - Quake shakes the valley").id, quake.id);
}

// A clip put in the list before the run, not filed by the engine, is linked by the story but keeps
// its name, and FiledClip is false for it.
TEST_F(StoriesEndToEnd, NewsMLLinksButNeverRetitlesAStationClipItDidNotFile) {
    // A story whose audio reference names a clip someone else put in the station's list.
    std::string story = pw::ReadFileBytes(apptest::DemoPath("feed/ml0201.xml"));
    const size_t href = story.find("audio/ml0201.mp2");
    ASSERT_NE(href, std::string::npos);
    // The story's audio reference is pointed at promo.mp2, so it names the clip added to the list
    // beforehand.
    story.replace(href, std::string("audio/ml0201.mp2").size(), "audio/promo.mp2");
    feed.write("promo7.xml", story);
    CreateAudioList();
    const std::int32_t promo = apptest::AddClipEntry(list, "promo", 2000);
    ASSERT_NE(promo, 0);
    home.write(ProgramName() + ".xsl", pw::ReadFileBytes(apptest::DemoPath("plumwire.xsl")));
    Start("UseXMLFiles=1\r\n");
    Cycle();
    EXPECT_EQ(Clip("promo").id, promo);  // its name kept
    EXPECT_FALSE(window->FiledClip(promo));
    std::map<std::string, Fields> items = PostedItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Param(items.begin()->second["Text"], "ClipId"), std::to_string(promo));
    EXPECT_EQ(Param(items.begin()->second["Text"], "ClipName"), "promo");
}

// With AudioFileXMLFileName=1 the audio file is looked up by the story's file name whatever its
// case, so QUAKE7.MP3 pairs with Quake7.xml, and the clip's title becomes its own name, " - ",
// then the story's title.
TEST_F(StoriesEndToEnd, NewsMLAudioNamedAfterTheStoryIsFoundWhateverItsCase) {
    feed.write("Quake7.xml", pw::ReadFileBytes(apptest::DemoPath("feed/ml0201.xml")));
    feed.write("QUAKE7.MP3", pw::ReadFileBytes(pwtest::TestDataPath("audio/tone440_8k_mono.mp3")));
    CreateAudioList();
    home.write(ProgramName() + ".xsl", pw::ReadFileBytes(apptest::DemoPath("plumwire.xsl")));
    Start("UseXMLFiles=1\r\nAudioFileXMLFileName=1\r\n");
    Cycle();
    // The clip still bears the audio file's name, so it takes the story's title.
    const apptest::ClipInfo clip = Clip("QUAKE7 - Quake shakes the valley");
    ASSERT_NE(clip.id, 0);
    EXPECT_TRUE(view.Has("XML Audio Link \"QUAKE7\" resolved to document \"Quake7\" with slug \"Quake shakes the valley\"."));
    std::map<std::string, Fields> items = PostedItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Param(items.begin()->second["Text"], "ClipId"), std::to_string(clip.id));
}

// The wire store refuses every Text command with code 554; each cycle reports error -24 and counts
// one attempt, and after the third the story is no longer pending.
TEST_F(StoriesEndToEnd, RefusedCommandCountsOneAttemptPerCycleUntilThree) {
    feed.write("vad0103.txt", pw::ReadFileBytes(apptest::DemoPath("feed/vad0103.txt")));
    Start("DownloadAudio=0\r\n", {"--at", "Text=refuse:554"});
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        Cycle();
        EXPECT_TRUE(apptest::LinesInOrder(view, {"Posting item \"SPORT Rovers win the cup final\" to wire store...",
                                                 "Unable to posted item \"vad0103.txt\" to wire store! Error code: -24",
                                                 "Posting to wire completed."}));
        const std::vector<apptest::CacheEntry> text = TextList();
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(text[0].attempts, cycle);
        EXPECT_EQ(text[0].posted, 0);
    }
    // Three failed attempts: the story is no longer pending.
    Cycle();
    EXPECT_TRUE(view.Has("No text items need to be posted to Quoria."));
    EXPECT_EQ(TextList()[0].attempts, 3);
    EXPECT_TRUE(wirestore->itemFiles().empty());
    EXPECT_TRUE(window->CanRunCycle());
}

// Each text post is delayed 300 ms so Stop lands while the second post is in flight: it finishes
// and is recorded, the third is never tried, no next run is announced, and the timer is turned
// off.
TEST_F(StoriesEndToEnd, StopDuringTheSecondOfThreeStoriesLetsItFinishAndEndsTheRun) {
    for (const char* name : {"vad0101.txt", "vad0102.txt", "vad0103.txt"})
        feed.write(name, pw::ReadFileBytes(apptest::DemoPath(std::string("feed/") + name)));
    Start("DownloadAudio=0\r\nAutoStart=1\r\n", {"--at", "Text=delay:300"});
    ASSERT_TRUE(window->CycleTimer().Enabled());
    // Lines from start-up are cleared, so the wait below finds only this cycle's lines.
    view.all.clear();
    window->RunCycle();
    // Stop is pressed while the second story's post thread is in flight.
    ASSERT_TRUE(apptest::WaitUntil([&] {
        const int first = view.Find("Posting item \"");
        // Looks for a second "Posting item" line after the first one, which means the second post
        // has begun.
        return first >= 0 && view.Find("Posting item \"", static_cast<size_t>(first) + 1) >= 0;
    }));
    window->RequestStop();
    ASSERT_TRUE(apptest::WaitUntil([&] { return !window->PostingRunning(); }));

    EXPECT_TRUE(apptest::LinesInOrder(view, {"Posting item \"", "Posted item \"", "Posting item \"", "Posted item \"",
                                             "Posting to wire items aborted."}));
    std::vector<std::string> remaining;
    for (const std::string& line : view.all)
        if (line.rfind("Posted item \"", 0) == 0) remaining.push_back(line.substr(line.find(", ") + 2));
    EXPECT_EQ(remaining, (std::vector<std::string>{"2 remaining.", "1 remaining."}));
    EXPECT_EQ(view.Find("Next replication in "), -1);
    EXPECT_EQ(wirestore->itemFiles().size(), 2u);
    // posted counts stories posted on one attempt and pending those never tried; expected 2 and 1.
    int posted = 0, pending = 0;
    for (const apptest::CacheEntry& e : TextList()) {
        if (e.posted > 0 && e.attempts == 1) ++posted;
        if (e.posted == 0 && e.attempts == 0) ++pending;
    }
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(pending, 1);
    EXPECT_TRUE(window->CanRunCycle());
    EXPECT_FALSE(window->CanStop());
    EXPECT_FALSE(window->CycleTimer().Enabled());

    // The next cycle posts the third.
    Cycle();
    EXPECT_EQ(wirestore->itemFiles().size(), 3u);
}

// Three stories too short to parse are each reported and marked, none is posted, and the run still
// ends normally with cycles allowed.
TEST_F(StoriesEndToEnd, AllStoriesUnreadableEndTheRunWithNothingPosted) {
    feed.write("a.txt", "");
    feed.write("b.txt", "too short\r\n");
    // 18 characters and the line end the story is read with: 20 for the parser.
    feed.write("c.txt", std::string(18, 'x'));
    Start("DownloadAudio=0\r\n");
    Cycle();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        // Read, but too short: marked, and said so.
        EXPECT_TRUE(view.Has(std::string("Document \"") + name +
                             "\" is too short to be a story, document could not be posted!"));
        // An attempt count of 255 keeps the story out of later cycles, as the last cycle of this
        // test shows.
        EXPECT_EQ(apptest::FindCacheEntry(TextList(), name).attempts, 255) << name;
    }
    EXPECT_EQ(view.Find("Unable to access document"), -1);
    EXPECT_TRUE(apptest::LinesInOrder(view, {"Posting 3 text items to Quoria...", "Document \"a.txt\" is too short",
                                             "Posting to wire completed."}));
    EXPECT_EQ(view.Find("Posting item"), -1);
    EXPECT_TRUE(wirestore->itemFiles().empty());
    EXPECT_TRUE(window->CanRunCycle());
    EXPECT_FALSE(window->CanStop());
    // Never tried again.
    Cycle();
    EXPECT_TRUE(view.Has("No text items need to be posted to Quoria."));
}

// A malformed file and one whose transform gives no empty line after the header are both
// unreadable; each is marked 255, nothing is posted, and the run still completes.
TEST_F(StoriesEndToEnd, UnreadableNewsMLStoriesAreNeverPosted) {
    feed.write("broken.xml", "<NewsML><unclosed>");
    feed.write("nobody.xml", "<NewsML/>");
    // A stylesheet whose output has no empty line after the header.
    home.write(ProgramName() + ".xsl",
               "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
               "<xsl:output method=\"text\"/><xsl:template match=\"/\">Title=Headless&#10;Body</xsl:template>"
               "</xsl:stylesheet>");
    Start("UseXMLFiles=1\r\nDownloadAudio=0\r\n");
    Cycle();
    EXPECT_TRUE(view.Has("Unable to access document \"broken.xml\", document could not be posted!"));
    EXPECT_TRUE(view.Has("Unable to access document \"nobody.xml\", document could not be posted!"));
    EXPECT_EQ(apptest::FindCacheEntry(TextList(), "broken.xml").attempts, 255);
    EXPECT_EQ(apptest::FindCacheEntry(TextList(), "nobody.xml").attempts, 255);
    EXPECT_TRUE(wirestore->itemFiles().empty());
    EXPECT_TRUE(view.Has("Posting to wire completed."));
}

// MaxStoryFileSize=2 caps a story at 2048 bytes, so the 2048-space comment takes large.xml over
// it; fine.xml alone is posted, titled Fine.
TEST_F(StoriesEndToEnd, HostileStoriesAreUnreadableWithTheReasonAndTheOthersArePosted) {
    // Declared entities (harmless or amplifying) and a file over the cap are
    // refused unread; the story beside them is posted.
    const std::string item = "<NewsItem><NewsComponent><NewsLines><HeadLine>Fine</HeadLine></NewsLines>"
                             "<ContentItem><DataContent><p>Body</p></DataContent></ContentItem></NewsComponent>"
                             "</NewsItem>";
    feed.write("entity.xml", "<?xml version=\"1.0\"?><!DOCTYPE NewsML [<!ENTITY a \"x\"><!ENTITY b \"&a;&a;\">]>"
                             "<NewsML>" + item + "&b;</NewsML>");
    feed.write("large.xml", "<NewsML>" + item + "<!--" + std::string(2048, ' ') + "--></NewsML>");
    feed.write("fine.xml", "<NewsML>" + item + "</NewsML>");
    home.write(ProgramName() + ".xsl", pw::ReadFileBytes(apptest::DemoPath("plumwire.xsl")));
    Start("UseXMLFiles=1\r\nDownloadAudio=0\r\nMaxStoryFileSize=2\r\n");
    Cycle();
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {{"entity.xml", "declares entities"}, {"large.xml", "larger than 2048 bytes"}};
    for (const auto& r : refused) {
        // The reason must be in the same screen line as the "unreadable" message.
        const int line = view.Find(std::string("The story \"") + r.name + "\" is unreadable: ");
        ASSERT_GE(line, 0) << r.name;
        EXPECT_NE(view.all[static_cast<size_t>(line)].find(r.reason), std::string::npos) << view.all[static_cast<size_t>(line)];
        EXPECT_EQ(apptest::FindCacheEntry(TextList(), r.name).attempts, 255) << r.name;
    }
    EXPECT_EQ(PostedItems().count("Fine"), 1u);
    EXPECT_EQ(wirestore->itemFiles().size(), 1u);
}

// MaxStoryFileSize=1 gives a 1024-byte cap, so 1025 characters are one byte over.
TEST_F(StoriesEndToEnd, AgencyTextOverTheCapIsUnreadable) {
    feed.write("large.txt", std::string(1025, 'x'));
    Start("DownloadAudio=0\r\nMaxStoryFileSize=1\r\n");
    Cycle();
    EXPECT_GE(view.Find("The story \"large.txt\" is unreadable: "), 0);
    EXPECT_EQ(apptest::FindCacheEntry(TextList(), "large.txt").attempts, 255);
    EXPECT_TRUE(wirestore->itemFiles().empty());
}

// A stylesheet that compiles but halts every transform leaves the story untried, at 0 attempts, so
// it is posted once the stylesheet is mended.
TEST_F(StoriesEndToEnd, AStylesheetThatFailsLeavesTheStoryForALaterRun) {
    feed.write("good.xml", "<NewsML><Title>Kept</Title></NewsML>");
    const std::string open = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                             "<xsl:output method=\"text\"/><xsl:template match=\"/\">";
    // It compiles, but stops every transform.
    home.write(ProgramName() + ".xsl", open + "<xsl:message terminate=\"yes\">halt</xsl:message>"
                                              "</xsl:template></xsl:stylesheet>");
    Start("UseXMLFiles=1\r\nDownloadAudio=0\r\n");
    ASSERT_TRUE(window->CanRunCycle());
    Cycle();
    EXPECT_NE(view.Find("Unable to transform document \"good.xml\" with the XSL document, document was not posted! "),
              -1);
    EXPECT_EQ(view.Find("Unable to access document"), -1);
    EXPECT_EQ(apptest::FindCacheEntry(TextList(), "good.xml").attempts, 0);
    EXPECT_TRUE(wirestore->itemFiles().empty());

    // The stylesheet mended and applied: the story is posted.
    home.write(ProgramName() + ".xsl",
               open + "Title=<xsl:value-of select=\"/NewsML/Title\"/>&#10;&#10;Body</xsl:template></xsl:stylesheet>");
    // ApplySettings reloads the stylesheet without restarting the engine.
    window->ApplySettings();
    Cycle();
    EXPECT_TRUE(view.Has("Posting item \"Kept\" to wire store..."));
    EXPECT_EQ(wirestore->itemFiles().size(), 1u);
    EXPECT_GT(apptest::FindCacheEntry(TextList(), "good.xml").posted, 0.0);
}

// Holds the audio list's lock from another process until released.
class ListLocker {
public:
    // Starts a child Python process that takes an exclusive, non-blocking lock on the list's first
    // 16 bytes, creates the marker file, then blocks reading its stdin; the test waits for the
    // marker before counting on the lock.
    ListLocker(const std::string& listPath, const std::string& marker) {
        const std::string command =
            "python3 -c \"import fcntl,sys; f=open(sys.argv[1],'r+b'); fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB, 16, 0); "
            "open(sys.argv[2],'w').close(); sys.stdin.read()\" " +
            Quoted(listPath) + " " + Quoted(marker);
        pipe_ = popen(command.c_str(), "w");
    }
    ~ListLocker() { Release(); }
    // Closing the pipe ends the child's stdin, so it exits and its lock goes with it; pclose waits
    // for the exit.
    void Release() {
        if (pipe_ != nullptr) pclose(pipe_);
        pipe_ = nullptr;
    }
    bool Started() const { return pipe_ != nullptr; }

private:
    FILE* pipe_ = nullptr;
};

// With the list locked, the clip fails to file and its attempt is counted; the story's link cannot
// resolve, yet the story still posts. Once the lock is gone, the next cycle files the clip.
TEST_F(StoriesEndToEnd, LockedAudioListFailsTheFilingAndTheClipIsFiledNextTime) {
    feed.write("vad0101.txt", pw::ReadFileBytes(apptest::DemoPath("feed/vad0101.txt")));
    feed.write("X12AB Fire at mill.mp2", pw::ReadFileBytes(apptest::DemoPath("feed/X12AB Fire at mill.mp2")));
    CreateAudioList();
    Start();
    const std::string marker = home.file("locked");
    ListLocker locker(list, marker);
    ASSERT_TRUE(locker.Started());
    ASSERT_TRUE(apptest::WaitUntil([&] { return pw::FileExists(marker); }));

    Cycle();
    EXPECT_TRUE(apptest::LinesInOrder(view, {"Posting audio \"X12AB Fire at mill.mp2\"to Quoria...",
                                             "Failed to post audio file to Quoria! ", "Posting 1 text items to Quoria...",
                                             "Audio Link \"X12AB \" could not be resolved to slug \" Fire\"!",
                                             "Posted item \"vad0101.txt\" to wire store, 0 remaining."}));
    // The screen line of the failure must give "in use" as the reason.
    const std::string failure = view.all[static_cast<size_t>(view.Find("Failed to post audio file to Quoria! "))];
    EXPECT_NE(failure.find("in use"), std::string::npos) << failure;
    EXPECT_EQ(apptest::FindCacheEntry(AudioList(), "X12AB Fire at mill.mp2").attempts, 1);
    EXPECT_TRUE(apptest::ReadClips(list).empty());
    // The failure reached the debug log too.
    const std::string debugLog = home.file("Quoria4/System/Settings/DebugLog.Csv");
    ASSERT_TRUE(pw::FileExists(debugLog));
    EXPECT_NE(pw::ReadFileBytes(debugLog).find("in use"), std::string::npos);

    locker.Release();
    Cycle();
    EXPECT_EQ(view.Find("Failed to post audio"), -1);
    const apptest::CacheEntry entry = apptest::FindCacheEntry(AudioList(), "X12AB Fire at mill.mp2");
    // Attempts reach 2 because the locked cycle counted one; the posted id is the id of the newly
    // filed clip.
    EXPECT_EQ(entry.attempts, 2);
    EXPECT_EQ(entry.postedId, Clip("X12AB Fire at mill").id);
    EXPECT_NE(entry.postedId, 0);
    EXPECT_TRUE(view.Has("No text items need to be posted to Quoria."));
}

}  // namespace
