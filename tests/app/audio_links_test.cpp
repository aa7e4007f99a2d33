// The audio link step and its pieces: escaping, clip names, the player object
// byte for byte, the clip search in a real audio list, and the HTML page a
// linked body becomes.
#include <gtest/gtest.h>

#include <set>

#include <string>
#include <vector>

#include "app/audio_links.h"
#include "app_fixture.h"
#include "audio/audio_list_file.h"
#include "support/temp_dir.h"

namespace {

struct TextCase {
    std::string in;
    std::string out;
};

TEST(AudioLinks, HtmlEscapeReplacesMarkupAndDropsControlBytes) {
    // The last case is built with an explicit length of 7 so that its NUL byte stays in the input;
    // a plain literal would end the string before that byte.
    const std::vector<TextCase> cases = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"a\r\nb", "a<br>b"},
        {"\"x\" & <y>", "&quot;x&quot; &amp; &lt;y&gt;"},
        {"tab\there\x01\x1f.", "tabhere."},
        {"caf\xe9 \xa0\xff\x7f", "caf\xe9 \xa0\xff\x7f"},
        {std::string("nul\0end", 7), "nulend"},
    };
    // The input is streamed on failure so that a failing row names itself.
    for (const TextCase& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

TEST(AudioLinks, SanitiseFileNameReplacesReservedCharactersAndTrims) {
    const std::vector<TextCase> cases = {
        {"", ""},
        {"Fire at mill", "Fire at mill"},
        {"a\"b*c/d\\e|f:g<h>i?j", "a'b#c d e f;g{h}i!j"},
        {"Road reopens: a/b", "Road reopens; a b"},
        {" /Title/ ", "Title"},
        {"\t\x01 x \x1f", "x"},
        {"caf\xe9", "caf\xe9"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(SanitiseFileName(c.in), c.out) << c.in;
}

// -1 giving FFFFFFFF shows that the value is printed as its 32-bit two's-complement pattern,
// always zero-padded to eight digits.
TEST(AudioLinks, Hex8IsEightUpperCaseDigits) {
    EXPECT_EQ(Hex8(0x0003002A), "0003002A");
    EXPECT_EQ(Hex8(-1), "FFFFFFFF");
    EXPECT_EQ(Hex8(0xABCDEF), "00ABCDEF");
}

// A fresh object writes zeros and empty values, with IncludeScriptTime as "False". The expected
// text pins the exact separators: the first six PARAM tags are joined by single spaces and the
// last five by nothing.
TEST(AudioLinks, AudioInfoResetsAndWritesItsObjectByteForByte) {
    THTMLAudioInfo info;
    EXPECT_EQ(info.IncludeScriptTime, "False");
    EXPECT_EQ(info.ParamsText(),
              "<PARAM NAME=\"MainIndexPath\" VALUE=\"\"> <PARAM NAME=\"MainIndexName\" VALUE=\"\"> "
              "<PARAM NAME=\"ClipId\" VALUE=\"0\"> <PARAM NAME=\"ClipName\" VALUE=\"\"> "
              "<PARAM NAME=\"AudioSiteName\" VALUE=\"\"> <PARAM NAME=\"ClipLength\" VALUE=\"0\">"
              "<PARAM NAME=\"ClipUrlPath\" VALUE=\"\"><PARAM NAME=\"ClipDownLoadUrl\" VALUE=\"\">"
              "<PARAM NAME=\"QfsUri\" VALUE=\"\"><PARAM NAME=\"IncludeScriptTime\" VALUE=\"False\">"
              "<PARAM NAME=\"LocalOnly\" VALUE=\"0\">");
    // Without class id and code base their lines are left out.
    EXPECT_EQ(info.ObjectText(), "<OBJECT\r\nwidth=0\r\nheight=0\r\nhspace=0\r\nvspace=0>\r\n" + info.ParamsText() +
                                     "\r\n</OBJECT>\r\n");

    // With every field set, the classid and codebase lines come before width, and LocalOnly true
    // is written as -1, not 1.
    info.ClassId = "clsid:1";
    info.CodeBase = "http://cb/";
    info.Width = 241;
    info.Height = 47;
    info.MainIndexPath = "/lists/Audio.nal";
    info.MainIndexName = "Audio";
    info.ClipId = -5;
    info.AudioSiteName = "NY";
    info.ClipName = "X12AB Fire";
    info.ClipLength = 2000;
    info.ClipUrlPath = "http://a/ZOD.wav";
    info.ClipDownLoadUrl = "/lists/ZOD.wav";
    info.QfsUri = "q";
    info.LocalOnly = true;
    info.IncludeScriptTime = "True";
    EXPECT_EQ(info.ObjectText(),
              "<OBJECT\r\n"
              "classid=\"clsid:1\"\r\n"
              "codebase=\"http://cb/\"\r\n"
              "width=241\r\n"
              "height=47\r\n"
              "hspace=0\r\n"
              "vspace=0>\r\n"
              "<PARAM NAME=\"MainIndexPath\" VALUE=\"/lists/Audio.nal\"> <PARAM NAME=\"MainIndexName\" VALUE=\"Audio\"> "
              "<PARAM NAME=\"ClipId\" VALUE=\"-5\"> <PARAM NAME=\"ClipName\" VALUE=\"X12AB Fire\"> "
              "<PARAM NAME=\"AudioSiteName\" VALUE=\"NY\"> <PARAM NAME=\"ClipLength\" VALUE=\"2000\">"
              "<PARAM NAME=\"ClipUrlPath\" VALUE=\"http://a/ZOD.wav\"><PARAM NAME=\"ClipDownLoadUrl\" "
              "VALUE=\"/lists/ZOD.wav\"><PARAM NAME=\"QfsUri\" VALUE=\"q\"><PARAM NAME=\"IncludeScriptTime\" "
              "VALUE=\"True\"><PARAM NAME=\"LocalOnly\" VALUE=\"-1\">\r\n"
              "</OBJECT>\r\n");
    // Reset restores IncludeScriptTime to "False" rather than leaving it empty.
    info.Reset();
    EXPECT_EQ(info.ClassId, "");
    EXPECT_EQ(info.Width, 0);
    EXPECT_FALSE(info.LocalOnly);
    EXPECT_EQ(info.IncludeScriptTime, "False");
}

// The third-from-last argument is the id 0x0003002A. It shows in decimal as 3·65536+42 = 196650 in
// ClipId, and as Hex8 after a slash in ClipUrlPath, because the by-id flag is true. MainIndexName
// is the list file name without its extension.
TEST(AudioLinks, AudioObjectForTheListSiteAndClip) {
    const std::string nbsp = "\xa0";
    // Audio.nal, a two-character site and a ten-character name: 9 x 19 + 70 = 241.
    const std::string object = BuildAudioObject("/srv/lists/Audio.nal", "http://audio.example/clips",
                                                kAudioPlayerClassId, true, 2090, 0x0003002A, "X12AB Fire",
                                                "/srv/lists/ZOD0003002A.wav", "NY");
    // The object is framed by a no-break-space byte on each side. No codebase line appears because
    // no code base is passed. Width: max(5 for "Audio" + 2 for "NY" + 12, 10 for the name) = 19,
    // giving 9·19+70 = 241.
    EXPECT_EQ(object,
              nbsp +
                  "<OBJECT\r\n"
                  "classid=\"clsid:4C1D2E90-7B3A-4F61-9E25-A0B3C4D5E6F7\"\r\n"
                  "width=241\r\n"
                  "height=47\r\n"
                  "hspace=0\r\n"
                  "vspace=0>\r\n"
                  "<PARAM NAME=\"MainIndexPath\" VALUE=\"/srv/lists/Audio.nal\"> "
                  "<PARAM NAME=\"MainIndexName\" VALUE=\"Audio\"> <PARAM NAME=\"ClipId\" VALUE=\"196650\"> "
                  "<PARAM NAME=\"ClipName\" VALUE=\"X12AB Fire\"> <PARAM NAME=\"AudioSiteName\" VALUE=\"NY\"> "
                  "<PARAM NAME=\"ClipLength\" VALUE=\"2090\">"
                  "<PARAM NAME=\"ClipUrlPath\" VALUE=\"http://audio.example/clips/0003002A\">"
                  "<PARAM NAME=\"ClipDownLoadUrl\" VALUE=\"/srv/lists/ZOD0003002A.wav\">"
                  "<PARAM NAME=\"QfsUri\" VALUE=\"\"><PARAM NAME=\"IncludeScriptTime\" VALUE=\"True\">"
                  "<PARAM NAME=\"LocalOnly\" VALUE=\"0\">\r\n"
                  "</OBJECT>\r\n" +
                  nbsp);
}

// Returns the text between the named PARAM's VALUE=" and the next quote, or "<missing>" when there
// is no such tag. This works only because quotes inside values are escaped, which the last test
// checks.
std::string ParamValue(const std::string& object, const std::string& name) {
    const std::string key = "<PARAM NAME=\"" + name + "\" VALUE=\"";
    const size_t at = object.find(key);
    if (at == std::string::npos) return "<missing>";
    const size_t start = at + key.size();
    return object.substr(start, object.find('"', start) - start);
}

// Returns the digits between the first "width=" and the following carriage return.
std::string WidthOf(const std::string& object) {
    const size_t at = object.find("width=");
    return object.substr(at + 6, object.find('\r', at) - at - 6);
}

TEST(AudioLinks, AudioObjectUrlsWidthAndEscapedValues) {
    struct Case {
        std::string url;
        bool byId;
        std::string expected;
    };
    // An empty URL gives an empty ClipUrlPath. By id, Hex8(id) is appended after a single slash,
    // and an existing trailing slash is not doubled. By name, the clip file's own name is
    // appended, here taken from a backslash path. The URL is escaped first, so & becomes &amp;
    // before the file name is added.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"http://a/b", true, "http://a/b/0003002A"},
        {"http://a/b/", true, "http://a/b/0003002A"},
        {"http://a/b", false, "http://a/b/ZOD0003002A.wav"},
        {"http://a/?x=1&y=2", false, "http://a/?x=1&amp;y=2/ZOD0003002A.wav"},
    };
    for (const Case& c : cases) {
        const std::string object = BuildAudioObject("/l/Audio.nal", c.url, kAudioPlayerClassId, c.byId, 1, 0x0003002A,
                                                    "n", "E:\\Clips\\ZOD0003002A.wav", "S");
        EXPECT_EQ(ParamValue(object, "ClipUrlPath"), c.expected) << c.url;
    }
    // The longer of the list and site names + 12 and the clip's name sets the width.
    EXPECT_EQ(WidthOf(BuildAudioObject("/l/Audio.nal", "", "c", false, 1, 1, std::string(30, 'x'), "/l/Z.wav", "NY")),
              std::to_string(9 * 30 + 70));
    // List name "A", empty site and empty clip name: max(1+0+12, 0) = 13, so the width is 9·13+70
    // = 187.
    EXPECT_EQ(WidthOf(BuildAudioObject("/l/A.nal", "", "c", false, 1, 1, "", "/l/Z.wav", "")), std::to_string(9 * 13 + 70));
    // A quote in a value never ends its attribute; names are escaped once.
    const std::string object = BuildAudioObject("/l/R&D \"x\".nal", "", kAudioPlayerClassId, false, 1, 7,
                                                "A<b> \"c\"", "/l/ZOD00000007.wav", "Site \"One\"");
    EXPECT_EQ(ParamValue(object, "AudioSiteName"), "Site &quot;One&quot;");
    EXPECT_EQ(ParamValue(object, "ClipName"), "A&lt;b&gt; &quot;c&quot;");
    EXPECT_EQ(ParamValue(object, "MainIndexPath"), "/l/R&amp;D &quot;x&quot;.nal");
    // MainIndexName is derived from the raw path and escaped once, so "R&D" becomes "R&amp;D",
    // never "R&amp;amp;D".
    EXPECT_EQ(ParamValue(object, "MainIndexName"), "R&amp;D &quot;x&quot;");
}

// A real audio list with clip entries, oldest first.
class AudioListFixture : public testing::Test {
protected:
    pwtest::TempDir dir;
    std::string list = dir.file("Audio.nal");

    // Each test starts from a new empty list in its own temporary folder.
    void SetUp() override { apptest::MakeAudioList(list); }
    // A failed add is flagged but still returns 0, so later lookups fail instead of the test
    // stopping here.
    std::int32_t Add(const std::string& name, std::int32_t lengthMs = 1500) {
        const std::int32_t id = apptest::AddClipEntry(list, name, lengthMs);
        EXPECT_NE(id, 0) << name;
        return id;
    }
};

// Both the prefix and the slug match regardless of case. The newest clip that starts with the
// prefix and contains the slug wins, so "Y99 Fire", though newest, is passed over. The length,
// name and path are returned through the out-parameters. The path is the list's folder plus the
// clip's base name and ".wav".
TEST_F(AudioListFixture, FindClipTakesTheNewestMatchIgnoringCase) {
    const std::int32_t old = Add("X12AB Fire at mill", 1000);
    const std::int32_t newer = Add("x12ab FIRE again", 2500);
    Add("Y99 Fire", 3000);
    std::int32_t length = 0;
    std::string name, path;
    EXPECT_EQ(FindClip(list, "X12AB ", " fire", length, name, path), newer);
    EXPECT_EQ(length, 2500);
    EXPECT_EQ(name, "x12ab FIRE again");
    EXPECT_EQ(path, dir.path() + "/" + audiolist::ClipBaseName(newer) + ".wav");
    EXPECT_EQ(FindClip(list, "X12AB ", " at mill", length, name, path), old);
    EXPECT_EQ(FindClip(list, "X12AB ", " flood", length, name, path), 0);
    // The prefix must start the name.
    EXPECT_EQ(FindClip(list, "Fire", "", length, name, path), 0);
    // A missing list and a file that is not an audio list both give 0 rather than an error.
    EXPECT_EQ(FindClip(dir.file("missing.nal"), "X12AB ", "", length, name, path), 0);
    dir.write("bad.nal", "not an audio list");
    EXPECT_EQ(FindClip(dir.file("bad.nal"), "X12AB ", "", length, name, path), 0);
}

// The scope object sets a map from a UNC folder to the temporary folder and clears it in its
// destructor, so the map is gone even if an ASSERT returns early.
TEST_F(AudioListFixture, PathsInTheObjectAreTheStationsUnderAMappedFolder) {
    struct PathMapScope {
        explicit PathMapScope(const std::string& map) { audiolist::SetWindowsPathMap(map); }
        ~PathMapScope() { audiolist::SetWindowsPathMap(""); }
    } scope("\\\\studio\\lists=" + dir.path());
    const std::int32_t id = Add("X12AB Fire");
    std::int32_t length = 0;
    std::string name, path;
    ASSERT_EQ(FindClip(list, "X12AB ", "", length, name, path), id);
    EXPECT_EQ(path, "\\\\studio\\lists\\" + audiolist::ClipBaseName(id) + ".wav");
    // MainIndexPath is mapped in the same way as the clip path. ClipDownLoadUrl repeats the path
    // as given. ClipUrlPath, by name, is the URL plus a slash and the clip's file name.
    const std::string object = BuildAudioObject(list, "http://a", kAudioPlayerClassId, false, length, id, name, path, "NY");
    EXPECT_EQ(ParamValue(object, "MainIndexPath"), "\\\\studio\\lists\\Audio.nal");
    EXPECT_EQ(ParamValue(object, "ClipDownLoadUrl"), path);
    EXPECT_EQ(ParamValue(object, "ClipUrlPath"), "http://a/" + audiolist::ClipBaseName(id) + ".wav");
}

// WholeNameFirst prefers a clip in which the name stands whole ("story1 - Old title"), ignoring
// case, over a newer clip where it only begins a longer word ("story10 - Newer title").
TEST_F(AudioListFixture, WholeNameFirstPrefersTheClipNamedLikeTheAudio) {
    const std::int32_t story1 = Add("story1 - Old title");
    Add("story10 - Newer title");
    std::int32_t length = 0;
    std::string name, path;
    EXPECT_EQ(FindClip(list, "story1", "story1", length, name, path, TClipMatch::WholeNameFirst), story1);
    EXPECT_EQ(name, "story1 - Old title");
    // The plain rule takes the newest that starts with the name.
    EXPECT_NE(FindClip(list, "story1", "story1", length, name, path), story1);
    const std::int32_t bare = Add("STORY1");
    Add("story10");
    // "STORY1", added later, now wins under WholeNameFirst over the older whole-name match.
    EXPECT_EQ(FindClip(list, "story1", "story1", length, name, path, TClipMatch::WholeNameFirst), bare);
    // With no clip of that exact name, the newest prefix match.
    const std::int32_t story2x = Add("story2x");
    // No clip names "story2" whole, so the newest prefix match, "story2x", is taken.
    EXPECT_EQ(FindClip(list, "story2", "story2", length, name, path, TClipMatch::WholeNameFirst), story2x);
}

// Runs the audio link step with a recording log and renamer.
struct LinkRun {
    TAudioLinkSettings settings;
    std::vector<std::string> log;
    std::vector<std::pair<std::int32_t, std::string>> renames;
    std::set<std::int32_t> foreign;  // clips this program did not file

    explicit LinkRun(const std::string& list, bool xml = false) {
        settings.UseXmlFiles = xml;
        settings.AudioListName = list;
        settings.AudioDownloadUrl = "http://audio/";
        settings.AudioSiteName = "NY";
        settings.Log = [this](const std::string& line) { log.push_back(line); };
        settings.RetitleClip = [this](std::int32_t id, const std::string& title) { renames.emplace_back(id, title); };
        settings.FiledClip = [this](std::int32_t id) { return foreign.count(id) == 0; };
    }
    // LinkAudioClip edits the item in place. The title goes in as KeyWords and the body as Text.
    TWireItemObject Run(const std::string& title, const std::string& body, const std::string& path = "/c/s.txt",
                        const std::string& audioRef = "") {
        TWireItemObject item;
        item.KeyWords = title;
        item.Text = body;
        LinkAudioClip(item, path, audioRef, settings);
        return item;
    }
    // Builds the object the link step is expected to emit: by name, not by id, with the clip file
    // in the list's folder.
    std::string Object(std::int32_t id, std::int32_t length, const std::string& name, const std::string& list) const {
        return BuildAudioObject(list, settings.AudioDownloadUrl, kAudioPlayerClassId, false, length, id, name,
                                pw::ExtractFilePath(list) + audiolist::ClipBaseName(id) + ".wav", "NY");
    }
};

// The title "VAD Fire at mill" yields the slug " Fire", and "NUMBER; X12AB" after the marker
// yields the code "X12AB ", which includes its trailing space.
const std::string kBefore = "Fire crews spent the night there.\r\n";
const std::string kAfter = "[Take AUDIO]\r\nMill manager.\r\nNUMBER; X12AB\r\nEnd \"quote\".\r\n";

// "X12AB Other story" is newer but does not contain " Fire", so the older clip is linked. The page
// is the escaped text before the marker, then "<p> object <br>", then the escaped text from the
// marker on.
TEST_F(AudioListFixture, TextStoryLinksTheClipBeforeTheMarker) {
    const std::int32_t id = Add("X12AB Fire at mill", 2090);
    Add("X12AB Other story");
    LinkRun run(list);
    const TWireItemObject item = run.Run("VAD Fire at mill", kBefore + kAfter);
    EXPECT_EQ(item.Text, "<html>\r\n<body>\r\n" + HtmlEscape(kBefore) + "<p> " + run.Object(id, 2090, "X12AB Fire at mill", list) +
                             " <br>" + HtmlEscape(kAfter) + "\r\n</body>\r\n</html>\r\n");
    EXPECT_NE(item.Text.find("NUMBER; X12AB<br>End &quot;quote&quot;.<br>"), std::string::npos);
    EXPECT_EQ(run.log, (std::vector<std::string>{"Found Audio Link \"X12AB \" with slug \" Fire\", resolved to audio clip id \"" +
                                                 Hex8(id) + "\"."}));
}

// No X12AB clip contains " Fire", so the newest clip with that code is taken. "X12ABC Fire" never
// qualifies, because the code is matched together with its trailing space.
TEST_F(AudioListFixture, TextStoryTakesTheNewestClipOfTheCodeAsABestGuess) {
    Add("X12AB Mill manager");
    const std::int32_t newest = Add("X12AB Mill update");
    Add("X12ABC Fire");  // another code that merely starts alike
    LinkRun run(list);
    const TWireItemObject item = run.Run("VAD Fire at mill", kBefore + kAfter);
    EXPECT_NE(item.Text.find(ParamValue(run.Object(newest, 1500, "X12AB Mill update", list), "ClipDownLoadUrl")),
              std::string::npos);
    EXPECT_EQ(run.log, (std::vector<std::string>{"Found Audio Link \"X12AB \" with slug \" Fire\", slug did not match, "
                                                 "best guess is audio clip id \"" + Hex8(newest) + "\"."}));
}

TEST_F(AudioListFixture, TextStoryWithoutALinkOrClipStaysPlain) {
    struct Case {
        std::string title;
        std::string body;
        std::vector<std::string> log;
    };
    // In every case the body comes back unchanged. The code is recognised only after the marker
    // and only when it follows "NUMBER; " directly. In "Q7-rest" the code stops before the '-'.
    // Slug examples: "A  B C" has its first space at 1 and the next space at least two further on
    // at 4, giving "  B". "A B C D" gives " B" (spaces at 1 and 3). "Two words" has no closing
    // space, so its slug is empty.
    const std::vector<Case> cases = {
        {"VAD Fire", "No marker at all. NUMBER; X12AB\r\n", {}},
        {"VAD Fire", "NUMBER; X12AB before [Take AUDIO] only\r\n", {}},
        {"VAD Fire", "[Take AUDIO] NUMBER; .X12AB\r\n", {}},
        {"VAD Fire", "[Take AUDIO] NUMBER;X12AB\r\n", {}},
        {"VAD Fire at mill", "[Take AUDIO] NUMBER; Q7-rest\r\n",
         {"Audio Link \"Q7 \" could not be resolved to slug \" Fire\"!"}},
        // The slug runs from the first space to the next one at least two further on.
        {"Single", "[Take AUDIO] NUMBER; Q7\r\n", {"Audio Link \"Q7 \" could not be resolved to slug \"\"!"}},
        {"Two words", "[Take AUDIO] NUMBER; Q7\r\n", {"Audio Link \"Q7 \" could not be resolved to slug \"\"!"}},
        {"A  B C", "[Take AUDIO] NUMBER; Q7\r\n", {"Audio Link \"Q7 \" could not be resolved to slug \"  B\"!"}},
        {"A B C D", "[Take AUDIO] NUMBER; Q7\r\n", {"Audio Link \"Q7 \" could not be resolved to slug \" B\"!"}},
    };
    Add("X12AB Fire");
    for (const Case& c : cases) {
        LinkRun run(list);
        const TWireItemObject item = run.Run(c.title, c.body);
        EXPECT_EQ(item.Text, c.body) << c.body;
        EXPECT_EQ(run.log, c.log) << c.body;
    }
}

// An empty slug matches no clip, so each of these titles still links to the newest clip with the
// code and logs the best-guess message.
TEST_F(AudioListFixture, AnEmptySlugFallsToTheBestGuess) {
    const std::int32_t id = Add("X12AB Fire at mill");
    for (const char* title : {"Single", "Two words", ""}) {
        LinkRun run(list);
        const TWireItemObject item = run.Run(title, kBefore + kAfter);
        EXPECT_NE(item.Text.find(ParamValue(run.Object(id, 1500, "X12AB Fire at mill", list), "ClipId")),
                  std::string::npos);
        EXPECT_EQ(run.log, (std::vector<std::string>{"Found Audio Link \"X12AB \" with slug \"\", slug did not match, "
                                                     "best guess is audio clip id \"" + Hex8(id) + "\"."}))
            << title;
    }
}

// An unreadable list logs the same message as an unresolved link and leaves the body unwrapped.
TEST_F(AudioListFixture, UnreadableListLeavesTheStoryPlain) {
    LinkRun run(dir.file("nowhere.nal"));
    const TWireItemObject item = run.Run("VAD Fire at mill", kBefore + kAfter);
    EXPECT_EQ(item.Text, kBefore + kAfter);
    EXPECT_EQ(run.log, (std::vector<std::string>{"Audio Link \"X12AB \" could not be resolved to slug \" Fire\"!"}));
}

// In XML mode the reference's file name without folder or extension ("clip7") is looked up as a
// whole name, so "clip70 - …" is not taken.
TEST_F(AudioListFixture, NewsMLClipNamedLikeItsFileTakesTheTitle) {
    const std::int32_t id = Add("clip7", 3000);
    Add("clip70 - Newer other story");
    LinkRun run(list, true);
    const std::string body = "First line & more.\r\nSecond.\r\n";
    // The clip is retitled "<reference name> - <sanitised title>", and the object carries the new
    // name. With no marker, the object ends the page with " </p>". The log names the document by
    // its file name without extension.
    const TWireItemObject item = run.Run("Flood: roads/rail shut", body, "/cache/Story9.xml", "audio/clip7.mp3");
    const std::string name = "clip7 - Flood; roads rail shut";
    EXPECT_EQ(run.renames, (std::vector<std::pair<std::int32_t, std::string>>{{id, name}}));
    EXPECT_EQ(item.Text, "<html>\r\n<body>\r\n" + HtmlEscape(body) + "<p> " + run.Object(id, 3000, name, list) +
                             " </p>\r\n</body>\r\n</html>\r\n");
    EXPECT_EQ(run.log, (std::vector<std::string>{"XML Audio Link \"clip7\" resolved to document \"Story9\" with slug "
                                                 "\"Flood: roads/rail shut\"."}));

    // A clip titled before keeps its name; the object splits at the marker.
    LinkRun again(list, true);
    // A reference with backslashes and upper case still resolves. The escaped text before the
    // marker comes first, then "<p> object </p>", then the text from the marker on.
    const TWireItemObject second = again.Run("Other", "Top.\r\n[Take AUDIO] x\r\n", "/c/s.xml", "AUDIO\\CLIP7.MP3");
    EXPECT_TRUE(again.renames.empty());
    EXPECT_EQ(second.Text, "<html>\r\n<body>\r\nTop.<br><p> " + run.Object(id, 3000, "clip7", list) +
                               " </p>[Take AUDIO] x<br>\r\n</body>\r\n</html>\r\n");
}

// A clip that FiledClip reports as not filed is still linked, but keeps its name and is never
// passed to RetitleClip.
TEST_F(AudioListFixture, NewsMLNeverRetitlesAClipThisProgramDidNotFile) {
    const std::int32_t id = Add("promo", 3000);
    LinkRun run(list, true);
    run.foreign.insert(id);
    const TWireItemObject item = run.Run("Flood", "Body.\r\n", "/c/s.xml", "promo.mp2");
    // Still linked, under its own name.
    EXPECT_TRUE(run.renames.empty());
    EXPECT_EQ(ParamValue(item.Text, "ClipName"), "promo");
    EXPECT_EQ(ParamValue(item.Text, "ClipId"), std::to_string(id));
    EXPECT_EQ(run.log, (std::vector<std::string>{"XML Audio Link \"promo\" resolved to document \"s\" with slug \"Flood\"."}));
    // Without a way to tell, no clip is retitled.
    LinkRun unknown(list, true);
    // With no FiledClip callback there is no way to tell, and no clip is retitled.
    unknown.settings.FiledClip = nullptr;
    unknown.Run("Flood", "Body.\r\n", "/c/s.xml", "promo.mp2");
    EXPECT_TRUE(unknown.renames.empty());
}

TEST_F(AudioListFixture, NewsMLRenameCutsTheNameToTheListsCapacity) {
    const std::int32_t id = Add("ml0203");
    LinkRun run(list, true);
    const TWireItemObject item =
        run.Run("Road reopens after flood: drivers warned", "Body.\r\n", "/c/ml0203.xml", "ml0203.mp2");
    // The expected name is the full built name cut to its first 45 characters, both in the rename
    // and in the object.
    const std::string name = std::string("ml0203 - Road reopens after flood; drivers warned").substr(0, 45);
    ASSERT_EQ(run.renames.size(), 1u);
    EXPECT_EQ(run.renames[0].second, name);
    EXPECT_EQ(ParamValue(item.Text, "ClipName"), name);
    EXPECT_EQ(ParamValue(item.Text, "ClipId"), std::to_string(id));
}

// An empty reference, or one that names only a folder, gives the escaped page with no object and
// no log line.
TEST_F(AudioListFixture, NewsMLWithoutAudioOrClip) {
    Add("clip7");
    LinkRun run(list, true);
    // No audio reference: the escaped body in a page, no object.
    EXPECT_EQ(run.Run("T", "a<b\r\n", "/c/s.xml", "").Text, "<html>\r\n<body>\r\na&lt;b<br>\r\n</body>\r\n</html>\r\n");
    EXPECT_EQ(run.Run("T", "a\r\n", "/c/s.xml", "folder/").Text, "<html>\r\n<body>\r\na<br>\r\n</body>\r\n</html>\r\n");
    EXPECT_TRUE(run.log.empty());
    // A reference no clip matches leaves the body plain.
    EXPECT_EQ(run.Run("T", "a<b\r\n", "/c/doc5.xml", "other.mp2").Text, "a<b\r\n");
    EXPECT_EQ(run.log, (std::vector<std::string>{"XML Audio Link \"other\" could not be resolved to document \"doc5\"!"}));
    EXPECT_TRUE(run.renames.empty());
}

}  // namespace
