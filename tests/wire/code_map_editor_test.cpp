/*
 * Tests TCodeMapEditor over an ini map file that holds a category section and a priority section.
 * Each fixture test writes that file into a fresh folder, points the editor at it and loads it.
 * Rows shown per mode fill in default patterns, cell edits change the current map, and TestMapping
 * matches text against it. Save writes both sections back to the file. Refresh tests rebuild the
 * maps from a local test server, and every client callback runs only when the test drains a
 * CallQueue that the editor's dispatcher posts into.
 */
#include "wire/code_map_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/wirestore_server.h"
#include "wire/info_client.h"
#include "wire_test_helpers.h"

namespace {

using pwtest::TempDir;
using pwtest::WireStoreServer;
using Rows = std::vector<TCodeMapEditor::TRow>;
using Edit = TCodeMapEditor::TEditResult;

// Each section lists its codes in AllowedCodes, with Item_U<code> holding pipe-separated patterns
// and Name_U<code> the name. Going by the tests below, "BUS|FIN|" reads as BUS and FIN, "|" as one
// empty pattern, and W (empty item and name) gets no row.
const char kMapFile[] =
    "[CATMAP]\r\n"
    "AllowedCodes=BSW\r\n"
    "Item_UB=BUS|FIN|\r\n"
    "Name_UB=Business\r\n"
    "Name_US=Sport\r\n"
    "Item_UW=\r\n"
    "Name_UW=\r\n"
    "[PRIMAP]\r\n"
    "AllowedCodes=?123\r\n"
    "Name_U?=Unknown\r\n"
    "Name_U1=Flash (1)\r\n"
    "Name_U2=Urgent\r\n"
    "Item_U3=|\r\n";

// A null map gives an empty list because of the guard in the loop condition, so a failed code
// lookup can be compared directly.
std::vector<std::string> Patterns(const TCodedItemMap* map) {
    std::vector<std::string> result;
    for (int i = 0; map && i < map->PatternCount(); ++i) result.push_back(map->Pattern(i));
    return result;
}

// An editor over a map file written into a fresh folder.
struct EditorFixture : ::testing::Test {
    TempDir dir;
    TCodeMapEditor editor;
    std::string mapFile;

    // The default port is only ever dialled by tests that refresh, and those pass their own
    // server's port.
    void Open(const std::string& text, const std::string& port = "5505") {
        mapFile = dir.write("plumwire.catmap", text);
        TWireCaptureSettings settings;
        // Only the TWireServerSettings base part is assigned, so the capture-only fields keep
        // their defaults.
        static_cast<TWireServerSettings&>(settings) = wiretest::QuickSettings(port);
        editor.SetInputs(settings, mapFile);
        // Load returns warnings, and an empty list means both sections were read.
        EXPECT_TRUE(editor.Load().empty());
    }
};

using CodeMapEditor = EditorFixture;

}  // namespace

TEST_F(CodeMapEditor, ShownRowsGiveDefaultPatterns) {
    Open(kMapFile);
    Rows rows = editor.ShownRows();
    ASSERT_EQ(rows.size(), 2u);  // W has neither patterns nor a name: no entry
    EXPECT_EQ(rows[0].Head, "B - Business");
    EXPECT_EQ(rows[0].Patterns, (std::vector<std::string>{"BUS", "FIN"}));
    EXPECT_EQ(rows[1].Head, "S - Sport");
    // S has a name but no Item line, so its default pattern is its code.
    EXPECT_EQ(rows[1].Patterns, (std::vector<std::string>{"S"}));  // the code itself

    editor.Mode = CodeMapKind::Priorities;
    rows = editor.ShownRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Patterns, (std::vector<std::string>{"?"}));
    EXPECT_EQ(rows[1].Patterns, (std::vector<std::string>{"1"}));  // "Flash (1)"
    EXPECT_EQ(rows[2].Patterns, (std::vector<std::string>{"U"}));  // "Urgent": its first character
    EXPECT_EQ(rows[3].Head, "3 - ");
    // Code 3 has an empty name, so its head ends with "- ".
    EXPECT_EQ(rows[3].Patterns, (std::vector<std::string>{""}));  // the file's one empty pattern

    // Entries from the server without a name: a category takes its code, the
    // "?" priority "?"; any other priority has no name to take one from.
    struct Case {
        CodeMapKind kind;
        // Expected patterns for X, ? and Y, in the order of the server lines.
        std::vector<std::vector<std::string>> patterns;  // of X, ?, Y
    };
    const Case cases[] = {
        {CodeMapKind::Categories, {{"X"}, {"?"}, {"Y"}}},
        {CodeMapKind::Priorities, {{}, {"?"}, {"N"}}},
    };
    for (const Case& c : cases) {
        editor.Mode = c.kind;
        // Y is the only named line. A named priority takes the first character of its name
        // ("Named" gives "N"), while a category takes its code "Y" whether or not it has a name.
        editor.CurrentMap().RebuildFromServerLines({"X", "?", "Y - Named"});
        rows = editor.ShownRows();
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Patterns, c.patterns[i]) << rows[i].Head;
    }
}

TEST_F(CodeMapEditor, DefaultsAreSavedWithTheMap) {
    Open(kMapFile);
    // ShownRows writes the default patterns into the category map, which is why Save stores S's
    // "S".
    editor.ShownRows();
    EXPECT_TRUE(editor.Save().empty());
    TCodedItemList back("?");
    ASSERT_TRUE(back.LoadFromIniFile(mapFile, "CATMAP"));
    EXPECT_EQ(Patterns(back.Items(back.IndexOfCode('S'))), (std::vector<std::string>{"S"}));
    // The priority map was never shown: it keeps its entries as they were.
    ASSERT_TRUE(back.LoadFromIniFile(mapFile, "PRIMAP"));
    // PRIMAP is never shown, so the '1' entry keeps no patterns.
    EXPECT_TRUE(Patterns(back.Items(back.IndexOfCode('1'))).empty());
}

TEST_F(CodeMapEditor, EditsOfPatternCells) {
    Open(kMapFile);
    editor.ShownRows();
    struct Case {
        int entry;
        int pattern;
        std::string text;
        Edit result;
        std::vector<std::string> after;  // entry's patterns afterwards
    };
    // The cases run in order on one map, and each case starts from the previous case's result. A
    // pattern index at or past the end appends a pattern, so index 9 adds "ECO" as the third
    // pattern. A text containing the "|" separator is refused. An empty text deletes the pattern
    // at that index.
    const Case cases[] = {
        {0, 2, "MKT", Edit::Added, {"BUS", "FIN", "MKT"}},
        {0, 3, "", Edit::Unchanged, {"BUS", "FIN", "MKT"}},        // empty beyond the last
        {0, 3, "BUS", Edit::Unchanged, {"BUS", "FIN", "MKT"}},     // already there
        {0, 1, "F??", Edit::Replaced, {"BUS", "F??", "MKT"}},
        {0, 1, "F??", Edit::Unchanged, {"BUS", "F??", "MKT"}},
        {0, 0, "", Edit::Deleted, {"F??", "MKT"}},                 // later patterns move left
        {0, 0, "A|B", Edit::Refused, {"F??", "MKT"}},
        {0, 2, "|", Edit::Refused, {"F??", "MKT"}},
        {0, 9, "ECO", Edit::Added, {"F??", "MKT", "ECO"}},
        {1, 0, " sp ", Edit::Replaced, {" sp "}},
        {5, 0, "X", Edit::Unchanged, {}},                          // no such entry
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editor.ApplyEdit(c.entry, c.pattern, c.text), c.result) << c.entry << "/" << c.text;
        // Entry 5 does not exist, so its patterns are not checked.
        if (c.entry < editor.CurrentMap().Count()) {
            EXPECT_EQ(Patterns(editor.CurrentMap().Items(c.entry)), c.after) << c.entry << "/" << c.text;
        }
    }
    // What was edited is what the file keeps (blanks included).
    EXPECT_TRUE(editor.Save().empty());
    TCodeMapEditor other;
    // A second editor with default settings only reads the file, which shows that the padding of "
    // sp " survived the save.
    other.SetInputs(TWireCaptureSettings{}, mapFile);
    EXPECT_TRUE(other.Load().empty());
    EXPECT_EQ(Patterns(other.CurrentMap().Items(0)), (std::vector<std::string>{"F??", "MKT", "ECO"}));
    EXPECT_EQ(Patterns(other.CurrentMap().Items(1)), (std::vector<std::string>{" sp "}));
}

TEST_F(CodeMapEditor, TestMapsWithTheCurrentMode) {
    Open(kMapFile);
    editor.ShownRows();
    // "FIN" is one of B's patterns and "XYZ" matches no entry. Both results come from this case
    // order.
    EXPECT_EQ(editor.TestMapping("FIN"), "B");
    EXPECT_EQ(editor.TestMapping("S"), "S");
    EXPECT_EQ(editor.TestMapping("XYZ"), "?");
    EXPECT_EQ(editor.TestMapping(""), "");
    editor.Mode = CodeMapKind::Priorities;
    editor.ShownRows();
    // The "?" entry comes first and its default pattern "?" takes every one-character text.
    EXPECT_EQ(editor.TestMapping("1"), "?");
    // After this change the "?" entry no longer takes "1", so the "1" entry's default pattern
    // matches it. "FIN" still comes back as "?".
    editor.CurrentMap().Items(0)->SetPattern(0, "??");
    EXPECT_EQ(editor.TestMapping("1"), "1");
    EXPECT_EQ(editor.TestMapping("FIN"), "?");
}

TEST_F(CodeMapEditor, LoadAndSaveFailuresNameTheFile) {
    Open(kMapFile);
    TCodeMapEditor missing;
    missing.SetInputs(TWireCaptureSettings{}, dir.file("none.catmap"));
    const auto warnings = missing.Load();
    // One warning for each section, each naming the file.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].Text, "Unable to load category mappings from file " + dir.file("none.catmap"));
    EXPECT_EQ(warnings[1].Text, "Unable to load priority mappings from file " + dir.file("none.catmap"));

    // A folder stands where the file should be written: both saves fail, with a reason.
    TCodeMapEditor blocked;
    const std::string folder = dir.file("folder.catmap");
    // A folder at the save path makes both section saves fail.
    ASSERT_TRUE(pw::ForceDirectories(folder));
    blocked.SetInputs(TWireCaptureSettings{}, folder);
    const auto errors = blocked.Save();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Text, "Unable to save category mappings to file " + folder);
    EXPECT_EQ(errors[1].Text, "Unable to save priority mappings to file " + folder);
    // Only the first error's detail is checked to be non-empty.
    EXPECT_FALSE(errors[0].Detail.empty());
}

TEST_F(CodeMapEditor, RefreshRebuildsTheMapsFromTheServerAndKeepsTheFilesPatterns) {
    // The server offers categories B and N and priorities 1 and 3, so S, W, ? and 2 are no longer
    // offered after the refresh.
    WireStoreServer server({"--category", "B - Business", "--category", "N - National", "--priority",
                            "1 - Flash (1)", "--priority", "3 - Normal (3)"});
    Open(kMapFile, server.portText());
    editor.ShownRows();
    // Index 2 is past B's two patterns, so "MKT" is appended and must still be there after the
    // rebuild.
    editor.ApplyEdit(0, 2, "MKT");  // an edit in progress is saved before the rebuild

    wiretest::CallQueue queue;
    bool finished = false;
    TCodeMapEditor::TRefreshOutcome outcome;
    // The dispatcher only posts calls, so nothing reaches the completion until the queue is run.
    ASSERT_TRUE(editor.StartRefresh([&queue](std::function<void()> call) { queue.Post(std::move(call)); },
                                    [&](const TCodeMapEditor::TRefreshOutcome& o) {
                                        outcome = o;
                                        finished = true;
                                    }));
    EXPECT_TRUE(editor.Refreshing());
    // A second start while one is running returns false.
    EXPECT_FALSE(editor.StartRefresh([](std::function<void()>) {}, {}));  // one at a time
    // RunUntil runs posted calls until the completion has set the flag.
    ASSERT_TRUE(queue.RunUntil([&] { return finished; }));
    EXPECT_FALSE(editor.Refreshing());

    EXPECT_EQ(outcome.ResultCode, 0);
    EXPECT_EQ(outcome.Status, "Retrieve settings from server, Ok.");
    EXPECT_TRUE(outcome.Errors.empty());
    EXPECT_TRUE(outcome.Warnings.empty());
    TCodedItemList& categories = editor.Map(CodeMapKind::Categories);
    EXPECT_EQ(categories.AllowedCodes, "BN");
    ASSERT_EQ(categories.Count(), 2);
    EXPECT_EQ(categories.Items(0)->Name, "Business");
    // B keeps the file's patterns plus the edit, while its name comes from the server.
    EXPECT_EQ(Patterns(categories.Items(0)), (std::vector<std::string>{"BUS", "FIN", "MKT"}));
    EXPECT_TRUE(Patterns(categories.Items(1)).empty());  // N: new, its default comes when shown
    TCodedItemList& priorities = editor.Map(CodeMapKind::Priorities);
    EXPECT_EQ(priorities.AllowedCodes, "13");
    EXPECT_EQ(priorities.Items(1)->Name, "Normal (3)");
    // Code 3's single empty pattern is carried over from the file.
    EXPECT_EQ(Patterns(priorities.Items(1)), (std::vector<std::string>{""}));  // from the file
    editor.Mode = CodeMapKind::Priorities;
    // Showing the rebuilt priorities gives code 1 its default pattern "1", which comes from "Flash
    // (1)".
    EXPECT_EQ(editor.ShownRows()[0].Patterns, (std::vector<std::string>{"1"}));
}

TEST_F(CodeMapEditor, AFailedRefreshKeepsTheMapsAndSavesThem) {
    wiretest::RefusingPort refusing;
    Open(kMapFile, refusing.portText());
    editor.ApplyEdit(0, 0, "B??");
    wiretest::CallQueue queue;
    bool finished = false;
    TCodeMapEditor::TRefreshOutcome outcome;
    editor.StartRefresh([&queue](std::function<void()> call) { queue.Post(std::move(call)); },
                        [&](const TCodeMapEditor::TRefreshOutcome& o) {
                            outcome = o;
                            finished = true;
                        });
    ASSERT_TRUE(queue.RunUntil([&] { return finished; }));
    // The failed connection is reported with ResultCode -3, and the status text quotes that code.
    EXPECT_EQ(outcome.ResultCode, -3);
    EXPECT_EQ(outcome.Status, "Unable to retrieve settings from server, error code: -3");
    // The loaded maps are kept, so the categories still allow B, S and W.
    EXPECT_EQ(editor.Map(CodeMapKind::Categories).AllowedCodes, "BSW");
    TCodedItemList back("?");
    ASSERT_TRUE(back.LoadFromIniFile(mapFile, "CATMAP"));
    // The file is saved after the failure, with the edit in it.
    EXPECT_EQ(Patterns(back.Items(0)), (std::vector<std::string>{"B??", "FIN"}));
}

// Stopping a refresh (or dropping the editor) while the server is slow: the
// answer never arrives, and the client still ends and frees itself.
TEST(CodeMapEditorRefresh, ACancelledRefreshNeverReports) {
    // The server delays its answer to the category request, while the short ReceiveTimeout below
    // bounds how long the client waits.
    WireStoreServer server({"--at", "Show:Categories=delay:3000"});
    // The same checks run once for CancelRefresh and once for destroying the editor.
    for (const bool destroy : {false, true}) {
        TempDir dir;
        wiretest::CallQueue queue;
        auto editor = std::make_unique<TCodeMapEditor>();
        TWireCaptureSettings settings;
        static_cast<TWireServerSettings&>(settings) = wiretest::QuickSettings(server.portText());
        settings.ReceiveTimeout = 10;
        editor->SetInputs(settings, dir.write("m.catmap", kMapFile));
        editor->StartRefresh([&queue](std::function<void()> call) { queue.Post(std::move(call)); },
                             [](const TCodeMapEditor::TRefreshOutcome&) { ADD_FAILURE() << "reported"; });
        if (destroy) {
            editor.reset();
        } else {
            editor->CancelRefresh();
            EXPECT_FALSE(editor->Refreshing());
        }
        // First wait until the client posts something, then drain the queue so that everything it
        // posted has run.
        ASSERT_TRUE(queue.RunUntil([&] { return queue.Pending() > 0; }));
        ASSERT_TRUE(queue.RunUntil([&] { return queue.Pending() == 0; }));
        // Nothing was saved on the way out.
        EXPECT_EQ(dir.read("m.catmap"), kMapFile);
    }
}

// Checks that the lists arrive through the Take calls made inside the terminate callback.
TEST(InfoClientOwnLists, HandsItsListsOverInTheCompletion) {
    WireStoreServer server({"--category", "B - Business", "--priority", "1 - Flash"});
    wiretest::CallQueue queue;
    // queues starts non-empty so that the test can show TakeQueues returned an empty list.
    std::vector<std::string> categories, priorities, queues{"untouched"};
    bool done = false;
    auto* client = new TWireInfoClient(true, TWireInfoClient::kAskCategories | TWireInfoClient::kAskPriorities,
                                       wiretest::QuickSettings(server.portText()));
    client->SetDispatcher([&queue](std::function<void()> call) { queue.Post(std::move(call)); });
    client->SetOnTerminate([&](TWireClientThread& sender) {
        // The callback receives the base thread type and casts it back to the info client to read
        // its results.
        auto& info = static_cast<TWireInfoClient&>(sender);
        EXPECT_EQ(info.ResultCode(), 0);
        categories = info.TakeCategories();
        priorities = info.TakePriorities();
        queues = info.TakeQueues();
        done = true;
    });
    client->Start();
    ASSERT_TRUE(queue.RunUntil([&] { return done; }));
    EXPECT_EQ(categories, (std::vector<std::string>{"B - Business"}));
    EXPECT_EQ(priorities, (std::vector<std::string>{"1 - Flash"}));
    EXPECT_TRUE(queues.empty());  // not asked for
}
