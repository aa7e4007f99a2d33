/*
 * Tests the debug logger in two ways: through its static builders for one CSV line, and through
 * real writes to a log file under the folder that ALLUSERSPROFILE names. LogHome points that
 * variable at a fresh temporary folder for one test, so each test starts with no log or with one
 * it wrote itself. Lines splits what was written on CR LF. The logger constructed in a test is the
 * instance that QfsDebugLog reaches, and without one nothing is written.
 */
#include "audio/debug_logger.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

// Returns the pieces between CR LF pairs, without the separators; text after the last CR LF is not
// returned and fails the expectation instead, so a final line without CR LF is caught. Empty text
// gives no lines and passes.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2) {
        lines.push_back(text.substr(start, pos - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

// dir is declared before env, so its path exists when env is built, and env restores the variable
// before the folder is removed.
struct LogHome {
    pwtest::TempDir dir;
    pwtest::ScopedEnv env{"ALLUSERSPROFILE", dir.path().c_str()};
    std::string file() const { return dir.path() + "/Quoria4/System/Settings/DebugLog.Csv"; }
};

// The exact header line the logger writes; the case test shows that a header differing only in
// letter case is kept as the file has it.
const char* const kHeader =
    "\"EventTime\", \"SiteName\", \"UserId\", \"ApplicationId\", \"ClientUserId\", "
    "\"ClientApplicationId\", "
    "\"Message\"";

}  // namespace

TEST(DebugLogger, MessageFieldQuotesItemsThatNeedIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bare", "Bare"},
        {"with space", "\"with space\""},
        {"Line one\r\nsecond, with comma", "\"Line one\",\"second, with comma\""},
        {"a\nb", "a,b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"tab\there", "\"tab\there\""},
        {"", ""},
    };
    // Each pair is a message and the field it becomes: CR LF or LF splits it into comma-separated
    // items, an item with a space, tab or quote is quoted with inner quotes doubled, and an empty
    // message gives an empty field.
    for (const auto& [message, field] : cases)
        EXPECT_EQ(TQfsDebugLogger::MessageField(message), field) << message;
    EXPECT_EQ(TQfsDebugLogger::BuildLine("2026-12-12 10:00:00", "x y"),
              "\"2026-12-12 10:00:00\", \"\", \"\", \"Quoria4\",\"\",\"\",\"x y\"");
}

TEST(DebugLogger, WritesNewestFirstUnderTheHeader) {
    LogHome home;
    TQfsDebugLogger logger;
    ASSERT_EQ(TQfsDebugLogger::Instance(), &logger);
    logger.Log("first");
    QfsDebugLog("second message");
    // Calls with -1 or 3 as second argument write nothing: the file still holds just the header
    // and two lines.
    logger.Log("ignored", -1);
    logger.Log("ignored", 3);
    const std::vector<std::string> lines = Lines(pw::ReadFileBytes(home.file()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);
    // 17 is the comma, two quotes and the 14 characters of "second message"; the newer message
    // sits directly under the header.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 17), ",\"second message\"");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), ",first");
    // 20 is the opening quote plus the 19 characters of the time.
    EXPECT_EQ(lines[2].find("\", \"\", \"\", \"Quoria4\",\"\",\"\","),
              20u);  // after "yyyy-mm-dd hh:nn:ss"
}

TEST(DebugLogger, ReplacesAForeignHeaderAndKeepsOneDifferingOnlyInCase) {
    LogHome home;
    TQfsDebugLogger logger;
    ASSERT_TRUE(pw::ForceDirectories(home.dir.path() + "/Quoria4/System/Settings"));
    pw::WriteFileAtomically(home.file(), "Time,Text\r\nold line\r\n");
    logger.Log("new");
    std::vector<std::string> lines = Lines(pw::ReadFileBytes(home.file()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_EQ(lines[2], "old line");

    std::string lower = kHeader;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pw::WriteFileAtomically(home.file(), lower + "\r\n");
    logger.Log("new");
    lines = Lines(pw::ReadFileBytes(home.file()));
    EXPECT_EQ(lines[0], lower);
}

TEST(DebugLogger, TrimsTheOldestHundredLinesPast5000) {
    LogHome home;
    TQfsDebugLogger logger;
    ASSERT_TRUE(pw::ForceDirectories(home.dir.path() + "/Quoria4/System/Settings"));
    std::string text = std::string(kHeader) + "\r\n";
    for (int i = 0; i < 4999; ++i) text += "line " + std::to_string(i) + "\r\n";  // 5000 lines
    pw::WriteFileAtomically(home.file(), text);
    logger.Log("newest");
    std::vector<std::string> lines = Lines(pw::ReadFileBytes(home.file()));
    ASSERT_EQ(lines.size(), 4901u);
    EXPECT_EQ(lines[2], "line 0");
    EXPECT_EQ(lines.back(), "line 4898");
    logger.Log("again");  // 4902 lines: nothing trimmed
    EXPECT_EQ(Lines(pw::ReadFileBytes(home.file())).size(), 4902u);
}

TEST(DebugLogger, FailuresAreSwallowed) {
    pwtest::TempDir dir;
    // A plain file named like the log's first folder stops the folders from being made.
    const std::string blocker = dir.write("Quoria4", "a file where the folder should be");
    pwtest::ScopedEnv env("ALLUSERSPROFILE", dir.path().c_str());
    TQfsDebugLogger logger;
    EXPECT_NO_THROW(logger.Log("lost"));
    EXPECT_EQ(pw::ReadFileBytes(blocker), "a file where the folder should be");
}

TEST(DebugLogger, WithoutAnInstanceNothingIsWritten) {
    LogHome home;
    // No logger was constructed in this test, so the global call finds no instance.
    ASSERT_EQ(TQfsDebugLogger::Instance(), nullptr);
    QfsDebugLog("nobody listens");
    EXPECT_FALSE(pw::FileExists(home.file()));
}
