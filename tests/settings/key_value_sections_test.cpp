/*
 * Tests an in-memory store of named sections of key=value pairs. The cases cover parsing lines,
 * case-blind lookup, typed reads and writes, stream and file saves, and UpdateFile, which rewrites
 * only the stored keys inside an existing file. Two helpers turn a list of lines into a store and
 * back, so most cases compare whole line lists. File cases use a temporary folder. They check that
 * saved files get owner-only permissions and that a failed write keeps the old file byte for byte.
 */
#include "settings/key_value_sections.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

// ToLines writes one header per section followed by key=value lines, with no spaces around the
// "=".
std::vector<std::string> Lines(const TQrKeyValueSections& s) {
    std::vector<std::string> lines;
    s.ToLines(lines);
    return lines;
}

TQrKeyValueSections Parse(const std::vector<std::string>& lines) {
    TQrKeyValueSections s;
    s.FromLines(lines);
    return s;
}

}  // namespace

// "[ A ]" and "[a]" merge into one section named "A", trimmed and spelt as first seen. "X=4"
// overwrites x's value but keeps the spelling "x" and its place before Y. Values are trimmed at
// both ends only, so "1 2" keeps its inner space.
TEST(KeyValueSections, SectionNamesAndKeysMatchIgnoringCaseAndKeepFirstSpelling) {
    const auto s = Parse({"[ A ]", "x = 1 2 ", "[a]", "Y=3", "X=4"});
    ASSERT_EQ(s.SectionCount(), 1);
    EXPECT_EQ(s.GetRawValue("a", "X"), "4");
    EXPECT_EQ(s.GetRawValue("A", "y"), "3");
    EXPECT_EQ(Lines(s), (std::vector<std::string>{"[A]", "x=4", "Y=3"}));
    EXPECT_EQ(Parse({"[ A ]", "x = 1 2 "}).GetRawValue("A", "x"), "1 2");
    // Windows-1252 letters compare through the same table.
    EXPECT_EQ(Parse({"[\xE9t\xE9]", "k=v"}).GetRawValue("\xC9T\xC9", "K"), "v");
}

// Lines before any header are dropped, and "[]" neither opens a section nor closes the current
// one. A line starting with "=" is stored whole as a key with an empty value, like "novalue". Only
// the first "=" splits, so k=a=b holds "a=b". Blank and tab-only lines are skipped, and spaces
// around a header are trimmed.
TEST(KeyValueSections, LineRules) {
    const auto s = Parse({"orphan=1", "[]", "[S]", "=5", "novalue", "k=a=b", "[]", "after=1", "[", "\t", "",
                          "  [ T ]  ", "z"});
    EXPECT_FALSE(s.HasValue("S", "orphan"));
    EXPECT_TRUE(s.HasValue("S", "=5"));
    EXPECT_EQ(s.GetRawValue("S", "=5"), "");
    EXPECT_TRUE(s.HasValue("S", "novalue"));
    EXPECT_EQ(s.GetRawValue("S", "k"), "a=b");
    EXPECT_EQ(s.GetRawValue("S", "after"), "1");  // "[]" keeps the current section
    EXPECT_TRUE(s.HasValue("S", "["));             // a lone "[" is not a section line
    EXPECT_TRUE(s.HasValue("T", "z"));
    EXPECT_EQ(s.SectionCount(), 2);
}

// An empty section or key name stores nothing. Lookups by an empty name return -1, and SectionAt
// past the end returns nullptr.
TEST(KeyValueSections, EmptyNamesAreNeverStored) {
    TQrKeyValueSections s;
    s.SetValue("", "k", "v");
    s.SetValue("S", "", "v");
    EXPECT_EQ(s.SectionCount(), 0);
    EXPECT_EQ(s.SectionIndex(""), -1);
    EXPECT_EQ(s.SectionAt(0), nullptr);
    EXPECT_EQ(s.FindSection("S"), nullptr);
}

// GetValue returns "" for a key that is present but empty; the default applies only when the key
// is absent. GetInteger falls back for an empty value and for 99999999999, which is past int
// range, and reads "$1F" as hex 31. In the GetBool table only "1" reads true. "2", "0" and "-1"
// read false, while a word, an empty value or an absent key return the fallback.
TEST(KeyValueSections, TypedReads) {
    const auto s = Parse({"[P]", "Empty=", "One=1", "Two=2", "Zero=0", "Neg=-1", "Word=yes", "Hex=$1F", "Big=99999999999"});
    EXPECT_EQ(s.GetValue("P", "Empty", "dflt"), "");
    EXPECT_EQ(s.GetValue("P", "Absent", "dflt"), "dflt");
    EXPECT_EQ(s.GetInteger("P", "Empty", 7), 7);
    EXPECT_EQ(s.GetInteger("P", "Absent", -7), -7);
    EXPECT_EQ(s.GetInteger("P", "Neg", 7), -1);
    EXPECT_EQ(s.GetInteger("P", "Hex", 7), 31);
    EXPECT_EQ(s.GetInteger("P", "Big", 7), 7);
    struct Case { const char* key; bool fallback; bool expected; };
    const Case cases[] = {{"One", false, true},  {"Two", true, false},  {"Zero", true, false},
                          {"Neg", true, false},  {"Word", true, true},  {"Word", false, false},
                          {"Absent", true, true}, {"Empty", true, true}};
    for (const Case& c : cases) EXPECT_EQ(s.GetBool("P", c.key, c.fallback), c.expected) << c.key;
}

// Lookups ignore case, so "cycledelay" rewrites CycleDelay in place. New keys go at the end of
// their section and new sections at the end, and SetBool writes true as "1".
TEST(KeyValueSections, WritingAnExistingKeyKeepsItsPlaceAndSpelling) {
    auto s = Parse({"[Plumwire]", "CycleDelay=15", "UseFtp=1"});
    s.SetInteger("PLUMWIRE", "cycledelay", 30);
    s.SetBool("Plumwire", "AutoStart", true);
    s.SetValue("Other", "k", "v");
    EXPECT_EQ(Lines(s), (std::vector<std::string>{"[Plumwire]", "CycleDelay=30", "UseFtp=1", "AutoStart=1",
                                                  "[Other]", "k=v"}));
}

// Null stream pointers make both calls return false. The input mixes CR, LF and CRLF and has no
// final ending, yet the output puts CRLF after every line, the last included.
TEST(KeyValueSections, StreamsWriteCrLfAndReadAnyLineEnd) {
    TQrKeyValueSections s;
    EXPECT_FALSE(s.SaveToStream(nullptr));
    EXPECT_FALSE(s.LoadFromStream(nullptr));
    std::istringstream in("[A]\rk1=1\nk2=2\r\nk3=3");
    ASSERT_TRUE(s.LoadFromStream(&in));
    std::ostringstream out;
    ASSERT_TRUE(s.SaveToStream(&out));
    EXPECT_EQ(out.str(), "[A]\r\nk1=1\r\nk2=2\r\nk3=3\r\n");
}

// Loading a missing file returns false, and the saved file must be mode 0600. Loading replaces
// earlier contents, so Stale is gone. A scrambled value reads back only with the same last
// argument; another one or a missing key gives "".
TEST(KeyValueSections, FileRoundTripWithOwnerOnlyPermissions) {
    pwtest::TempDir dir;
    const std::string path = dir.file("plumwire.config");
    TQrKeyValueSections s;
    EXPECT_FALSE(s.LoadFromFile(path));
    s.SetValue("Plumwire", "HostAddress", "ftp.example");
    s.SetScrambled("Plumwire", "UserKey", "secret", "jdoe");
    ASSERT_TRUE(s.SaveToFile(path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TQrKeyValueSections back;
    back.SetValue("Stale", "k", "v");
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.FindSection("Stale"), nullptr);
    EXPECT_EQ(back.GetValue("Plumwire", "HostAddress", ""), "ftp.example");
    EXPECT_EQ(back.GetScrambled("Plumwire", "UserKey", "jdoe"), "secret");
    EXPECT_EQ(back.GetScrambled("Plumwire", "UserKey", "someone"), "");
    EXPECT_EQ(back.GetScrambled("Plumwire", "Absent", "jdoe"), "");
}

// The save must throw EFileError, leave the old bytes unchanged, and leave exactly one file in the
// folder, so no temporary is left over.
TEST(KeyValueSections, AFailedSaveLeavesTheOldFileIntact) {
    pwtest::TempDir dir;
    // A name so long that no temporary beside it can be created: the save
    // fails before anything touches the old file (this works as root too).
    const std::string name(250, 'c');
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << "[Plumwire]\r\nCycleDelay=15\r\n";
    TQrKeyValueSections s;
    s.SetValue("Plumwire", "CycleDelay", "30");
    EXPECT_THROW(s.SaveToFile(path), pw::EFileError);
    EXPECT_EQ(pw::ReadFileBytes(path), "[Plumwire]\r\nCycleDelay=15\r\n");
    EXPECT_EQ(pw::ScanFolder(dir.path(), "*").files.size(), 1u);
}

// UpdateFile keeps comments, blank lines, LF endings, unknown keys and other sections. It rewrites
// a stored key in each block of its section, duplicates and the lowercase later block included,
// and drops the leading spaces of a rewritten line. Keys not found go at the end of the first
// block, before its blank line, and new sections go at the end of the file.
TEST(KeyValueSections, UpdateFileWritesItsKeysAndKeepsEverythingElse) {
    pwtest::TempDir dir;
    const std::string path = dir.file("plumwire.config");
    // LF line endings, a comment, a blank line, a second section, a key the
    // store does not know, a key twice, a later block of the same section.
    const std::string old =
        "; station settings\n"
        "[Plumwire]\n"
        "PathMap=\\\\studio\\lists=/mnt/lists\n"
        "  HostAddress = old.host\n"
        "CycleDelay=15\n"
        "CycleDelay=20\n"
        "\n"
        "[Station]\n"
        "Owner=news desk\n"
        "[plumwire]\n"
        "BaseUrl=/old\n";
    pw::WriteFileAtomically(path, old);
    TQrKeyValueSections s;
    s.SetValue("Plumwire", "HostAddress", "new.host");
    s.SetValue("Plumwire", "CycleDelay", "30");
    s.SetValue("Plumwire", "BaseUrl", "/new");
    s.SetValue("Plumwire", "AutoStart", "1");
    s.SetValue("Extra", "Key", "v");
    s.UpdateFile(path);
    EXPECT_EQ(pw::ReadFileBytes(path),
              "; station settings\n"
              "[Plumwire]\n"
              "PathMap=\\\\studio\\lists=/mnt/lists\n"
              "HostAddress=new.host\n"
              "CycleDelay=30\n"
              "CycleDelay=30\n"
              "AutoStart=1\n"
              "\n"
              "[Station]\n"
              "Owner=news desk\n"
              "[plumwire]\n"
              "BaseUrl=/new\n"
              "[Extra]\n"
              "Key=v\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No file: the same text SaveToFile writes.
    const std::string fresh = dir.file("fresh.config");
    const std::string whole = dir.file("whole.config");
    // With no file to update, UpdateFile writes exactly the bytes SaveToFile writes.
    s.UpdateFile(fresh);
    s.SaveToFile(whole);
    EXPECT_EQ(pw::ReadFileBytes(fresh), pw::ReadFileBytes(whole));

    // A last line without an ending gets one before the new key.
    const std::string unended = dir.file("unended.config");
    // This file ends lines in CRLF, so the added key uses CRLF too, and the unended last line is
    // given an ending first.
    pw::WriteFileAtomically(unended, "[Plumwire]\r\nUseFtp=0");
    TQrKeyValueSections one;
    one.SetValue("Plumwire", "AutoStart", "0");
    one.UpdateFile(unended);
    EXPECT_EQ(pw::ReadFileBytes(unended), "[Plumwire]\r\nUseFtp=0\r\nAutoStart=0\r\n");
}

// The value holds CR LF and a header, so it would read back as other keys. UpdateFile must throw
// EFileError and leave the file byte-identical.
TEST(KeyValueSections, UpdateFileRefusesWhatWouldNotReadBackAndKeepsTheFile) {
    pwtest::TempDir dir;
    const std::string path = dir.file("plumwire.config");
    const std::string old = "[Plumwire]\r\nPathMap=X=/x\r\n";
    pw::WriteFileAtomically(path, old);
    TQrKeyValueSections s;
    s.SetValue("Plumwire", "HostAddress", "two\r\n[Plumwire]\r\nPathMap=");
    EXPECT_THROW(s.UpdateFile(path), pw::EFileError);
    EXPECT_EQ(pw::ReadFileBytes(path), old);
}
