/*
 * Tests the INI layer at three levels: IniDocument parses and edits text in memory, IniFile loads
 * a path into such a document and writes it back only when UpdateFile is called, and the
 * Get/WritePrivateProfileString calls read or update the file on disk in each call. Reads ignore
 * letter case in section and key names, trim blanks and strip surrounding quotes. Writes change
 * only the line of the key, or append new keys and sections at the end, and keep every other byte.
 * A write that would not read back exactly throws EIniError and leaves the text untouched, which
 * the randomized tests check against damaged texts.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "support/damage.h"
#include "support/temp_dir.h"

using pw::EIniError;
using pw::IniDocument;
using pw::IniFile;
using pwtest::TempDir;

namespace {

// Puts many reader rules in one text: a comment, a key before any section, padded and quoted
// values, a line without '=', the same key twice in one section, a header with inner blanks, an
// empty value, and a section repeated under another letter case. Every line ends in CRLF.
const char kSample[] =
    "; maps of the news desk\r\n"
    "top=ignored\r\n"
    "[CatMap]\r\n"
    "AllowedCodes=AB\r\n"
    "  Item_UA =  NWS|N??|  \r\n"
    "Name_UA=\"  General news  \"\r\n"
    "Name_UB='Business'\r\n"
    "; Item_UB=commented\r\n"
    "no equals sign here\r\n"
    "item_ua=second occurrence\r\n"
    "\r\n"
    "[ PriMap ]\r\n"
    "AllowedCodes=123\r\n"
    "Empty=\r\n"
    "\r\n"
    "[catmap]\r\n"
    "Late=from the repeated section\r\n";

}  // namespace

TEST(IniDocument, ReadsLikePrivateProfileStrings) {
    const IniDocument doc(kSample);
    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"CATMAP", "allowedcodes", true, "AB"},       // letter case of section and key ignored
        {"catmap", "Item_UA", true, "NWS|N??|"},      // blanks around key and value trimmed
        {"CatMap", "Name_UA", true, "  General news  "},  // double quotes removed, inner blanks kept
        {"CatMap", "Name_UB", true, "Business"},      // single quotes too
        {"CatMap", "Item_UB", false, ""},             // a comment line is not a key
        {"CatMap", "no equals sign here", false, ""},
        {"PriMap", "AllowedCodes", true, "123"},      // blanks inside the brackets trimmed
        {"PriMap", "Empty", true, ""},
        {"PriMap", "Item_UA", false, ""},             // keys of another section are not seen
        {"CatMap", "Late", true, "from the repeated section"},
        {"Missing", "AllowedCodes", false, ""},
        {"", "top", false, ""},                       // lines before the first section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // value starts as "unchanged", so a found key must overwrite it. ReadString must fall back
        // to "dflt" exactly when ReadValue reports no key.
        std::string value = "unchanged";
        EXPECT_EQ(doc.ReadValue(c.section, c.key, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(doc.ReadString(c.section, c.key, "dflt"), c.found ? c.value : "dflt");
    }
    // SectionExists also ignores case and the blanks inside the brackets, since the header is
    // written "[ PriMap ]".
    EXPECT_TRUE(doc.SectionExists("primap"));
    EXPECT_FALSE(doc.SectionExists("Other"));
}

// A 3000-character value is cut to its first 2047 characters on read. The quoted value is stored
// as 2049 characters and comes back as all 2047 inner characters.
TEST(IniDocument, ValuesAreReadBackUpTo2047Characters) {
    const std::string longValue(3000, 'x');
    const IniDocument doc("[S]\nK=" + longValue + "\nQ=\"" + std::string(2047, 'y') + "\"\n");
    EXPECT_EQ(doc.ReadString("S", "K"), std::string(2047, 'x'));
    EXPECT_EQ(doc.ReadString("S", "Q"), std::string(2047, 'y'));
}

TEST(IniDocument, WritingAKeyChangesOnlyItsLine) {
    // LF endings, odd spacing, a comment and no final line break all survive.
    const std::string before =
        "; comment\n[One]\n   Key =  old value\nOther=1\n\n[Two]\nX=2";
    // Only the text after '=' is replaced. The key keeps its leading blanks, its spelling and the
    // blank before '=', so "   Key =  old value" becomes "   Key =new".
    IniDocument doc(before);
    doc.WriteString("ONE", "key", "new");
    EXPECT_EQ(doc.Text(), "; comment\n[One]\n   Key =new\nOther=1\n\n[Two]\nX=2");
    EXPECT_EQ(doc.ReadString("One", "Key"), "new");
}

// New keys go after the last key line of their section, before any trailing blank line. A missing
// section is appended after a blank line, and the new lines end in CRLF.
TEST(IniDocument, NewKeysAndSectionsGoAtTheEnd) {
    IniDocument doc("[One]\r\nA=1\r\n\r\n[Two]\r\nB=2");
    doc.WriteString("One", "C", "3");  // after the last key, before the blank line
    doc.WriteString("Two", "D", "4");  // the last line gets its line break first
    // Section Three does not exist yet, so a blank line and its header are appended after D=4.
    doc.WriteString("Three", "E", "5");
    EXPECT_EQ(doc.Text(),
              "[One]\r\nA=1\r\nC=3\r\n\r\n[Two]\r\nB=2\r\nD=4\r\n\r\n[Three]\r\nE=5\r\n");

    // An empty document gets only the header and the key, with no leading blank line.
    IniDocument empty;
    empty.WriteString("S", "K", "v");
    EXPECT_EQ(empty.Text(), "[S]\r\nK=v\r\n");

    // A header with no line break first gets one, then the key follows.
    IniDocument headerOnly("[S]");
    headerOnly.WriteString("S", "K", "v");
    EXPECT_EQ(headerOnly.Text(), "[S]\r\nK=v\r\n");
}

// Each value is written, then parsed from the saved text. Values with edge blanks or quotes must
// be stored so that the reader's trimming and quote stripping give them back unchanged; "\"" and
// "'mixed\"" cover unmatched quotes.
TEST(IniDocument, ValuesReadBackExactly) {
    const std::string values[] = {
        "",       " leading", "trailing\t", "\"quoted\"", "'single'", "\"", "a=b;c", "x|y|",
        "\x01\x7f\xe9", "'mixed\"", std::string(2047, 'z'),
    };
    IniDocument doc;
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        doc.WriteString("S", "K", v);
        // Parsing Text() afresh checks the stored bytes, not anything doc keeps in memory.
        EXPECT_EQ(IniDocument(doc.Text()).ReadString("S", "K", "dflt"), v);
    }
}

// Each case must throw EIniError. The cases cover empty names, names starting with a blank, ']' in
// a section, '=' or a leading ';' or '[' in a key, any CR, LF or NUL, and a value of 2048
// characters. Text() must still equal before, so the checks run before any edit.
TEST(IniDocument, RefusesWhatCannotBeStored) {
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"", "K", "v"},          {"A]B", "K", "v"},      {"S\n", "K", "v"},
        {" S", "K", "v"},        {"S", "", "v"},         {"S", "K=1", "v"},
        {"S", " K", "v"},        {"S", ";K", "v"},       {"S", "[K", "v"},
        {"S", "K\r", "v"},       {"S", std::string("K\0", 2), "v"},
        {"S", "K", "line\nbreak"}, {"S", "K", "cr\rhere"}, {"S", "K", std::string("n\0ul", 4)},
        {"S", "K", std::string(2048, 'v')},
    };
    const std::string before = "[S]\r\nK=keep\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section + "/" + c.key);
        IniDocument doc(before);
        EXPECT_THROW(doc.WriteString(c.section, c.key, c.value), EIniError);
        EXPECT_EQ(doc.Text(), before);
    }
}

TEST(IniDocument, KeepsAByteOrderMark) {
    // The three bytes before the first header stay at the start of the text and do not stop "[S]"
    // from being read as a section.
    IniDocument doc("\xEF\xBB\xBF[S]\nK=v\n");
    EXPECT_EQ(doc.ReadString("S", "K"), "v");
    doc.WriteString("S", "K", "w");
    EXPECT_EQ(doc.Text(), "\xEF\xBB\xBF[S]\nK=w\n");
}

// WriteString on an IniFile changes only the document in memory; the file appears only when
// UpdateFile runs. A missing file reads as empty, and Existed() stays false until the file has
// been written.
TEST(IniFile, MissingFileReadsEmptyAndIsCreatedOnUpdate) {
    TempDir dir;
    const std::string path = dir.file("plumwire.catmap");
    IniFile file(path);
    EXPECT_FALSE(file.Existed());
    EXPECT_EQ(file.ReadString("CATMAP", "AllowedCodes", "none"), "none");
    file.WriteString("CATMAP", "AllowedCodes", "AB");
    EXPECT_FALSE(pw::FileExists(path));  // nothing on disk before UpdateFile
    file.UpdateFile();
    EXPECT_EQ(dir.read("plumwire.catmap"), "[CATMAP]\r\nAllowedCodes=AB\r\n");
    EXPECT_TRUE(IniFile(path).Existed());
}

// UpdateFile rewrites the file while keeping its LF endings, the other section and mode 0600. The
// folder holds a single file afterwards, so no temporary is left behind.
TEST(IniFile, UpdateKeepsTheRestAndThePermissions) {
    TempDir dir;
    const std::string path = dir.write("m.catmap", "[A]\nx=1\n[B]\ny=2\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    IniFile file(path);
    file.WriteString("B", "Y", "3");
    file.UpdateFile();
    // Writing "Y" matched the existing "y", and the key keeps its old spelling.
    EXPECT_EQ(dir.read("m.catmap"), "[A]\nx=1\n[B]\ny=3\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(pw::ScanFolder(dir.path(), "*").files.size(), 1u);  // no temporary left behind
}

// A missing folder makes UpdateFile throw EFileError, not EIniError.
TEST(IniFile, AFailedUpdateThrows) {
    TempDir dir;
    IniFile file(dir.file("no/such/folder/m.catmap"));
    file.WriteString("S", "K", "v");
    EXPECT_THROW(file.UpdateFile(), pw::EFileError);
}

// The first read of a missing file yields the default. Later writes match sections and keys
// regardless of case and keep the spelling that was written first.
TEST(PrivateProfile, OneCallPerValue) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    EXPECT_EQ(pw::GetPrivateProfileString("S", "K", "dflt", path), "dflt");
    ASSERT_TRUE(pw::WritePrivateProfileString("S", "K", "v1", path));
    ASSERT_TRUE(pw::WritePrivateProfileString("s", "k2", "v2", path));
    ASSERT_TRUE(pw::WritePrivateProfileString("S", "k", "v3", path));
    EXPECT_EQ(dir.read("p.ini"), "[S]\r\nK=v3\r\nk2=v2\r\n");
    EXPECT_EQ(pw::GetPrivateProfileString("s", "K2", "", path), "v2");

    // With an error string, a refused value and an unwritable path both return false with a
    // message, the second one naming the path. The file keeps its last good content.
    std::string error;
    EXPECT_FALSE(pw::WritePrivateProfileString("S", "K", "a\nb", path, &error));
    EXPECT_NE(error.find("line break"), std::string::npos);
    EXPECT_FALSE(pw::WritePrivateProfileString("S", "K", "v", dir.file("none/p.ini"), &error));
    EXPECT_NE(error.find("none/p.ini"), std::string::npos);
    EXPECT_EQ(dir.read("p.ini"), "[S]\r\nK=v3\r\nk2=v2\r\n");
}

// ---- Damaged and unusual files ------------------------------------------------------
//
// Whatever the bytes of the file and of the names (map keys come from codes the
// wire store sends), a write either reads back exactly, with every other key
// as before, or is refused with EIniError and the text left as it was.

namespace {

// Writes and checks that promise against the given probes (section, key pairs
// whose values must not change); "" when it holds. written tells whether the
// write was taken.
std::string WriteKeepsPromise(IniDocument& doc, const std::string& section, const std::string& key,
                              const std::string& value,
                              const std::vector<std::pair<std::string, std::string>>& probes, bool& written) {
    // The text and every probe's value are captured first. A refused write is then compared byte
    // for byte, and a taken one key by key.
    const std::string before = doc.Text();
    std::vector<std::pair<bool, std::string>> old;
    for (const auto& [s, k] : probes) {
        std::string v;
        const bool found = doc.ReadValue(s, k, v);
        old.emplace_back(found, v);
    }
    try {
        doc.WriteString(section, key, value);
        written = true;
    } catch (const EIniError&) {
        written = false;
        return doc.Text() == before ? "" : "a refused write changed the text";
    }
    // The new text is parsed afresh, so the check covers what would be read back from disk.
    const IniDocument reread(doc.Text());
    std::string got;
    if (!reread.ReadValue(section, key, got)) return "the key is missing after the write";
    if (got != value) return "the key reads back as \"" + got + "\"";
    for (size_t i = 0; i < probes.size(); ++i) {
        const auto& [s, k] = probes[i];
        // The written key itself is meant to change, so it is skipped; the match ignores case, as
        // the reader does.
        if (pw::AnsiSameText(s, section) && pw::AnsiSameText(k, key)) continue;
        std::string v;
        const bool found = reread.ReadValue(s, k, v);
        // A probe that was missing must stay missing, and a present one must keep its value.
        if (found != old[i].first || v != old[i].second)
            return "the write changed key \"" + k + "\" of section \"" + s + "\"";
    }
    return "";
}

// Builds up to maxLength characters from INI syntax, blanks, line breaks and a few letters. With
// anyByte set, about half of them are any byte, NUL included.
std::string RandomText(std::mt19937& rng, size_t maxLength, bool anyByte) {
    static const char kTricky[] = "[]=;\"' \t\r\nAbZz09|?";
    // The length is rng() % (maxLength + 1), so 0 to maxLength inclusive; an empty name can
    // therefore come up.
    std::string text(rng() % (maxLength + 1), '\0');
    for (char& c : text)
        c = anyByte && rng() % 2 ? static_cast<char>(rng()) : kTricky[rng() % (sizeof kTricky - 1)];
    return text;
}

}  // namespace

// Each text has a CR with no LF after it. A write must neither land on a line the reader skips nor
// run into a neighbouring line, and AllowedCodes must keep its value.
TEST(IniDocument, BareCarriageReturnsNeverHideOrJoinALine) {
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
    };
    const Case cases[] = {
        {"a lone CR", pw::ReadFileBytes(pwtest::TestDataPath("damaged/ini-1")), "Plumwire", "UserAccount"},
        {"a last line ending in a bare CR", "[CATMAP]\r\nAllowedCodes=AB\r", "CATMAP", "Item_UA"},
        {"a new section after a bare CR", "[CATMAP]\r\nAllowedCodes=AB\r", "PRIMAP", "AllowedCodes"},
        {"a bare CR inside a line", "[CATMAP]\r\nAllowedCodes=AB\rItem_UB=x\r\n", "CATMAP", "Item_UB"},
        {"bare CRs only", "[CATMAP]\rAllowedCodes=AB\r", "CATMAP", "Item_UA"},
        {"no line ending at all", "[CATMAP]\nAllowedCodes=AB", "CATMAP", "Item_UA"},
    };
    for (const Case& c : cases) {
        IniDocument doc(c.text);
        bool written = false;
        EXPECT_EQ(WriteKeepsPromise(doc, c.section, c.key, "new value", {{"CATMAP", "AllowedCodes"}}, written), "")
            << c.what;
        EXPECT_TRUE(written) << c.what;  // all of these can be written
    }
    // After a last line ending in a bare CR, only "\n" is added to complete it into CRLF, so no
    // blank line appears before the new key.
    IniDocument doc("[CATMAP]\r\nAllowedCodes=AB\r");
    doc.WriteString("CATMAP", "Item_UA", "Arts|");
    EXPECT_EQ(doc.Text(), "[CATMAP]\r\nAllowedCodes=AB\r\nItem_UA=Arts|\r\n");
    // The lone CR becomes CRLF, and the new section follows it directly.
    IniDocument lone("\r");
    lone.WriteString("Plumwire", "UserAccount", "new value");
    EXPECT_EQ(lone.Text(), "\r\n[Plumwire]\r\nUserAccount=new value\r\n");
}

// Each of the 1500 seeds damages the good text, inserts up to three extra characters, then makes
// four writes with mostly known sections and map-style keys, and sometimes random bytes. Every
// write must keep the promise, and each key that was taken becomes a probe for the later steps.
TEST(IniDocument, DamagedTextsAndAnyKeyKeepThePromise) {
    const std::string good =
        "[CATMAP]\r\nAllowedCodes=AB\r\nItem_A=NWS|N??|\r\nName_A=\"  General news  \"\r\nItem_B=BUS\r\n"
        "Name_B=Business\r\n\r\n[PRIMAP]\r\nAllowedCodes=123\r\nItem_1=FLASH\r\nName_1=Flash\r\n";
    const pwtest::Damager damage;
    std::vector<std::pair<std::string, std::string>> base;
    for (const char* k : {"AllowedCodes", "Item_A", "Name_A", "Item_B", "Name_B"}) base.emplace_back("CATMAP", k);
    for (const char* k : {"AllowedCodes", "Item_1", "Name_1"}) base.emplace_back("PRIMAP", k);
    const char* const sections[] = {"CATMAP", "PRIMAP", "Plumwire"};
    constexpr int kCases = 1500;
    int written = 0, refused = 0;
    for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
        std::string text = good;
        std::string what = damage.Apply(text, seed, 4);
        std::mt19937 rng(seed);
        // Line breaks and INI syntax at random places, as damage rarely makes them.
        for (int i = rng() % 4; i > 0 && !text.empty(); --i)
            text.insert(rng() % text.size(), 1, "\r\n[]=\"\0"[rng() % 6]);
        IniDocument doc(text);
        // The parser keeps its input exactly, so Text() before any write equals the damaged text.
        ASSERT_EQ(doc.Text(), text) << what;  // read and written back unchanged
        auto probes = base;
        for (int step = 0; step < 4; ++step) {
            // Four in five sections are known names. The rest are up to six random bytes, which
            // may be empty or hold ']' and then be refused.
            const std::string section = rng() % 5 ? sections[rng() % 3] : RandomText(rng, 6, true);
            // Keys as a map builds them from a code byte, or any bytes at all.
            const std::string key = rng() % 2 ? std::string(rng() % 2 ? "Item_" : "Name_") + static_cast<char>(rng())
                                              : RandomText(rng, 8, true);
            const std::string value = RandomText(rng, 12, rng() % 2);
            bool taken = false;
            ASSERT_EQ(WriteKeepsPromise(doc, section, key, value, probes, taken), "")
                << what << "; step " << step;
            ++(taken ? written : refused);
            if (taken) probes.emplace_back(section, key);
        }
    }
    // With four steps per case, more than 1500 taken writes and more than 375 refused ones make
    // sure both paths are exercised.
    EXPECT_GT(written, kCases);
    EXPECT_GT(refused, kCases / 4);
}

// On disk the same holds through the private-profile calls: a refused write
// leaves the file byte for byte as it was.
TEST(PrivateProfile, ARefusedWriteLeavesTheFileAsItWas) {
    // The file ends in a bare CR. A key holding a LF is refused with a message and the file's
    // bytes stay as they were; a good write afterwards reads back, and AllowedCodes keeps its
    // value.
    TempDir dir;
    const std::string path = dir.write("map.catmap", "[CATMAP]\r\nAllowedCodes=AB\r");
    std::string error;
    EXPECT_FALSE(pw::WritePrivateProfileString("CATMAP", "Item_\n", "x", path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(pw::ReadFileBytes(path), "[CATMAP]\r\nAllowedCodes=AB\r");
    EXPECT_TRUE(pw::WritePrivateProfileString("CATMAP", "Item_UA", "Arts|", path, &error));
    EXPECT_EQ(pw::GetPrivateProfileString("CATMAP", "Item_UA", "missing", path), "Arts|");
    EXPECT_EQ(pw::GetPrivateProfileString("CATMAP", "AllowedCodes", "missing", path), "AB");
}
