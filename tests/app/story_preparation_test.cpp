// Story preparation on the window without peers: the body clean-up, NewsML
// header lines into the wire item, agency plain text through the parser, and
// the transform with the sample feed's stylesheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "app_fixture.h"
#include "platform/files.h"

namespace {

class StoryPreparation : public testing::Test, public apptest::HomeFixture {
protected:
    apptest::RecordingView view;
    // Declared after view because members are built in declaration order, so the pointer handed to
    // the engine already points at a constructed view.
    TCaptureEngine window{&view};

    // Audio download is switched off so preparation only looks for audio when a test turns it back
    // on. The audio cache folder is created first, and a failure there stops the test.
    void SetUp() override {
        window.DownloadAudio = false;
        window.TextCacheFolder = TextCache();
        ASSERT_TRUE(pw::ForceDirectories(AudioCache()));
    }
    // Both maps come from the one demo file, from its CATMAP and PRIMAP sections. Tests that
    // expect the demo mapping, such as "NWS" to "N", call this first.
    void LoadDemoMaps() {
        ASSERT_TRUE(window.CategoryMap.LoadFromIniFile(apptest::DemoPath("plumwire.catmap"), "CATMAP"));
        ASSERT_TRUE(window.PriorityMap.LoadFromIniFile(apptest::DemoPath("plumwire.catmap"), "PRIMAP"));
    }
    // Overwrites the item's body and runs it through LinkAudio with an empty second argument, then
    // returns the text that clean-up left in WireItem.Text.
    std::string Cleaned(const std::string& body) {
        window.WireItem.Text = body;
        window.LinkAudio(TextCache() + "s.txt", "");
        return window.WireItem.Text;
    }
};

// A mark runs from "[<mos>" to the first "]" after it and is removed whole, even across CR LF.
// Where no "]" follows, the mark stays but its angle brackets become parentheses like any others.
// The remaining characters map one for one: & to *, : to ;, and <, >, {, } to parentheses.
TEST_F(StoryPreparation, ControlMarksAndCharactersLeaveEveryBody) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"a[<mos>x]b", "ab"},
        {"[<mos>1][<mos>2]z", "z"},
        {"x[<mos>a]y[<mos>b", "xy[(mos)b"},     // no "]" after the second: it stays with the rest
        {"[<mos>[<mos>x]]", "]"},                // the first "]" after the mark ends it
        {"[<MOS>x]", "[(MOS)x]"},                // the mark is matched as written
        {"& : < > { }", "* ; ( ) ( )"},
        {"NUMBER: X12AB", "NUMBER; X12AB"},
        {"line\r\n[<mos>cue\r\n1]end\r\n", "line\r\nend\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Cleaned(c.in), c.out) << c.in;
    // Clean-up reports nothing to the view, whatever the body holds.
    EXPECT_TRUE(view.all.empty());
}

// Header lines run up to the first empty line. Keys match whatever their letter case, values are
// split at the first "=" and trimmed, and each body line after the blank line ends in CR LF.
TEST_F(StoryPreparation, NewsMLHeaderLinesFillTheItem) {
    LoadDemoMaps();
    window.ServiceName = "VAD";
    const std::vector<std::string> lines = {"Title=  Quake = big ", "category=NWSX", "PRIORITY=3 urgent",
                                            "Version= 2 ",          "MPEGFILE=",     "Source= NML ",
                                            "",                     "Body one: a&b", "Title=not a header",
                                            ""};
    ASSERT_TRUE(window.PrepareXmlStory(lines, TextCache() + "ml1.xml"));
    // A reference, so each later PrepareXmlStory call is visible through item without reading
    // WireItem again.
    const TWireItemObject& item = window.WireItem;
    EXPECT_EQ(item.KeyWords, "Quake = big");
    EXPECT_EQ(item.Category, "N");  // "NWS" mapped
    EXPECT_EQ(item.Priority, "2");  // "3" mapped
    EXPECT_EQ(item.Version, "2");
    EXPECT_EQ(item.Service, "NML");
    // The body gets the same character clean-up, a "Title=" line past the blank line stays body
    // text, and the trailing empty line adds a final CR LF.
    EXPECT_EQ(item.Text, "Body one; a*b\r\nTitle=not a header\r\n\r\n");
    EXPECT_EQ(item.StoryNumber, 0);
    EXPECT_GT(item.ItemDate, 0);

    // Defaults: untitled, the default codes (mapped), no version; with ForceService the service name.
    window.DefaultCategory = 'W';
    window.DefaultPriority = '1';
    window.ForceService = true;
    // No Title line gives "Untitled", and with ForceService the service name fills Service.
    ASSERT_TRUE(window.PrepareXmlStory({"Other=1", "", "x"}, TextCache() + "ml2.xml"));
    EXPECT_EQ(item.KeyWords, "Untitled");
    EXPECT_EQ(item.Category, "?");  // "W" goes through the map too, which has no pattern for it
    EXPECT_EQ(item.Priority, "1");
    EXPECT_EQ(item.Version, "");
    EXPECT_EQ(item.Service, "VAD");
    EXPECT_EQ(item.Text, "x\r\n");
    window.ForceService = false;
    // A lone empty line is only the separator, so the body is empty. Without ForceService and with
    // no Source line, Service stays empty.
    ASSERT_TRUE(window.PrepareXmlStory({""}, TextCache() + "ml3.xml"));
    EXPECT_EQ(item.Service, "");
    EXPECT_EQ(item.Text, "");
}

// The category value is cut to three characters and the priority to one, and each is trimmed
// afterwards. So "   AB" gives "   ", then an empty string, then the default 'D', which maps to
// 'b'.
TEST_F(StoryPreparation, NewsMLCategoryAndPriorityAreCutThenTrimmed) {
    // Exact-length patterns show the text that reached the maps.
    window.CategoryMap.AllowedCodes = "ab";
    window.CategoryMap.AddMap('a', "two letters");
    window.CategoryMap.Items(0)->AddPattern("AB");
    window.CategoryMap.AddMap('b', "default");
    window.CategoryMap.Items(1)->AddPattern("D");
    window.PriorityMap.AllowedCodes = "27";
    window.PriorityMap.AddMap('2', "two");
    window.PriorityMap.Items(0)->AddPattern("2");
    window.PriorityMap.AddMap('7', "default");
    window.PriorityMap.Items(1)->AddPattern("7");
    // Defaults whose patterns map to 'b' and '7' make an empty cut-and-trimmed value visible in
    // the results.
    window.DefaultCategory = 'D';
    window.DefaultPriority = '7';
    struct Case {
        const char* category;
        const char* priority;
        const char* mappedCategory;
        const char* mappedPriority;
    };
    const Case cases[] = {
        {"Category=AB CD", "Priority= 2", "a", "7"},  // "AB " -> "AB"; " " -> the default
        {"Category= AB", "Priority=2 ", "a", "2"},    // " AB" -> "AB"; "2" -> "2"
        {"Category=   AB", "Priority=  ", "b", "7"},  // "   " and " ": the defaults
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(window.PrepareXmlStory({"Title=T", c.category, c.priority, ""}, TextCache() + "x.xml"));
        EXPECT_EQ(window.WireItem.Category, c.mappedCategory) << c.category;
        EXPECT_EQ(window.WireItem.Priority, c.mappedPriority) << c.priority;
    }
}

// A line holding one space is not the empty line, and an empty list has none. Both calls fail and
// leave the item as it was.
TEST_F(StoryPreparation, NewsMLWithoutAnEmptyLineIsUnreadable) {
    window.WireItem.KeyWords = "before";
    EXPECT_FALSE(window.PrepareXmlStory({"Title=T", "Category=NWS", " "}, TextCache() + "x.xml"));
    EXPECT_FALSE(window.PrepareXmlStory({}, TextCache() + "x.xml"));
    EXPECT_EQ(window.WireItem.KeyWords, "before");
}

// With AudioFileXmlFileName set, the first letter of the story's file name is used as the
// category. "sport7.xml" gives 's', while "7sport.xml" ends at the default 'Z' here. With the
// setting off, the name is ignored and the default applies.
TEST_F(StoryPreparation, NewsMLCategoryFromTheFileNameWhenAudioIsNamedAfterStories) {
    window.DefaultCategory = 'Z';
    window.AudioFileXmlFileName = true;
    ASSERT_TRUE(window.PrepareXmlStory({"Title=T", ""}, TextCache() + "sport7.xml"));
    EXPECT_EQ(window.WireItem.Category, "?");  // "s", which the empty map turns into "?"
    window.CategoryMap.AllowedCodes = "sZ";
    window.CategoryMap.AddMap('s', "s");
    window.CategoryMap.Items(0)->AddPattern("s");
    window.CategoryMap.AddMap('Z', "z");
    window.CategoryMap.Items(1)->AddPattern("Z");
    ASSERT_TRUE(window.PrepareXmlStory({"Title=T", ""}, TextCache() + "sport7.xml"));
    EXPECT_EQ(window.WireItem.Category, "s");
    ASSERT_TRUE(window.PrepareXmlStory({"Title=T", ""}, TextCache() + "7sport.xml"));
    EXPECT_EQ(window.WireItem.Category, "Z");
    window.AudioFileXmlFileName = false;
    ASSERT_TRUE(window.PrepareXmlStory({"Title=T", ""}, TextCache() + "sport7.xml"));
    EXPECT_EQ(window.WireItem.Category, "Z");
}

// The audio file in the cache is named in upper case yet is still found for "story5.xml". Since
// the link can't be tied to a document, the view gets the message and the body stays plain text.
TEST_F(StoryPreparation, NewsMLAudioBesideTheStoryIsFoundWhateverItsLetterCase) {
    window.DownloadAudio = true;
    window.UseXmlFiles = true;
    window.AudioListName = home.file("none.nal");
    window.AudioFileXmlFileName = true;
    home.write("DataCache/Audio/STORY5.MP3", "x");
    ASSERT_TRUE(window.PrepareXmlStory({"Title=T", "", "Body"}, TextCache() + "story5.xml"));
    EXPECT_TRUE(view.Has("XML Audio Link \"STORY5\" could not be resolved to document \"story5\"!"));
    EXPECT_EQ(window.WireItem.Text, "Body\r\n");

    // No audio file: the body becomes a page without an object.
    view.all.clear();
    // No audio file: the body is wrapped as an HTML page, with "<br>" ending each line.
    ASSERT_TRUE(window.PrepareXmlStory({"Title=T", "", "Body"}, TextCache() + "story6.xml"));
    EXPECT_TRUE(view.all.empty());
    EXPECT_EQ(window.WireItem.Text, "<html>\r\n<body>\r\nBody<br>\r\n</body>\r\n</html>\r\n");

    // Without the setting the MPEGFILE line names the audio.
    window.AudioFileXmlFileName = false;
    // The MPEGFILE value is trimmed and loses its folder and extension, leaving "Clip9" as the
    // audio's name.
    ASSERT_TRUE(window.PrepareXmlStory({"Title=T", "MPEGFILE= audio/Clip9.mp2 ", "", "Body"}, TextCache() + "s.xml"));
    EXPECT_TRUE(view.Has("XML Audio Link \"Clip9\" could not be resolved to document \"s\"!"));
}

// The demo feed story is parsed for keywords, codes and version. The whole text, cleaned, becomes
// the body: it starts with "ZCZC 0101" and ends "NNNN" plus CR LF.
TEST_F(StoryPreparation, PlainTextGoesThroughTheAgencyParser) {
    LoadDemoMaps();
    const std::string story = pw::ReadFileBytes(apptest::DemoPath("feed/vad0101.txt"));
    ASSERT_TRUE(window.PrepareTextStory(story, TextCache() + "vad0101.txt"));
    const TWireItemObject& item = window.WireItem;
    EXPECT_EQ(item.KeyWords, "NEWS Fire at mill closes road");
    EXPECT_EQ(item.Category, "N");
    EXPECT_EQ(item.Priority, "2");
    EXPECT_EQ(item.Version, "VADNWS3 MILL FIRE 1ST LEAD");
    EXPECT_EQ(item.Service, "VAD");
    EXPECT_NE(item.Text.find("at 9;40 pm."), std::string::npos);
    EXPECT_NE(item.Text.find("NUMBER; X12AB"), std::string::npos);
    // The whole story is the body, less its last character (the final LF).
    EXPECT_EQ(item.Text.rfind("ZCZC 0101", 0), 0u);
    EXPECT_EQ(item.Text.substr(item.Text.size() - 6), "NNNN\r\n");

    window.ForceService = true;
    window.ServiceName = "DESK";
    // ForceService replaces the parsed service with ServiceName.
    ASSERT_TRUE(window.PrepareTextStory(story, TextCache() + "vad0101.txt"));
    EXPECT_EQ(item.Service, "DESK");
}

// Twenty characters or fewer are refused and leave both keywords and body untouched. Twenty-one
// are accepted: the last "!" is dropped and ":" becomes ";". Service reads "VAD" even though this
// test never sets ServiceName.
TEST_F(StoryPreparation, PlainTextOfTwentyCharactersOrFewerIsUnreadable) {
    window.WireItem.KeyWords = "before";
    window.WireItem.Text = "old body";
    EXPECT_FALSE(window.PrepareTextStory(std::string(20, 'x'), TextCache() + "a.txt"));
    EXPECT_FALSE(window.PrepareTextStory("", TextCache() + "a.txt"));
    EXPECT_EQ(window.WireItem.KeyWords, "before");
    EXPECT_EQ(window.WireItem.Text, "old body");
    // One more character is a story: the parser reads it (and drops its last character).
    ASSERT_TRUE(window.PrepareTextStory("A story: twenty-one!!", TextCache() + "a.txt"));
    EXPECT_EQ(window.WireItem.Text, "A story; twenty-one!");
    EXPECT_EQ(window.WireItem.Service, "VAD");
}

// The stylesheet turns a NewsML file into the same shape PrepareXmlStory reads: header lines, an
// empty line, then body lines. The "&" comes out unescaped.
TEST_F(StoryPreparation, TransformWithTheSampleStylesheet) {
    window.LoadStylesheet(apptest::DemoPath("plumwire.xsl"));
    ASSERT_TRUE(window.XslLoaded);
    std::vector<std::string> lines;
    window.TransformXmlStory(apptest::DemoPath("feed/ml0201.xml"), lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Title=Quake shakes the valley", "Category=NWS", "Priority=2", "Version=1",
                         "MPEGFILE=audio/ml0201.mp2", "Source=NML", "",
                         "A small earthquake shook homes across the valley shortly after 6 am.",
                         "Geologists put its strength at 3.1 & said no damage was expected."}));
    // This story has no audio, so MPEGFILE is present with an empty value.
    window.TransformXmlStory(apptest::DemoPath("feed/ml0202.xml"), lines);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[4], "MPEGFILE=");
    EXPECT_EQ(lines[8], "Analyst Zo\xeb Brandt said: \"It is a cautious rally.\"");

    // Load errors reach the caller.
    home.write("broken.xml", "<NewsML><unclosed>");
    // A malformed file throws, and lines is left empty, so it is cleared before the load. A
    // missing file throws too.
    EXPECT_ANY_THROW(window.TransformXmlStory(home.file("broken.xml"), lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_ANY_THROW(window.TransformXmlStory(home.file("missing.xml"), lines));
}

}  // namespace
