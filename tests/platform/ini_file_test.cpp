#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

using pw::EIniError;
using pw::IniDocument;
using pw::IniFile;
using pwtest::TempDir;

namespace {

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
        std::string value = "unchanged";
        EXPECT_EQ(doc.ReadValue(c.section, c.key, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(doc.ReadString(c.section, c.key, "dflt"), c.found ? c.value : "dflt");
    }
    EXPECT_TRUE(doc.SectionExists("primap"));
    EXPECT_FALSE(doc.SectionExists("Other"));
}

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
    IniDocument doc(before);
    doc.WriteString("ONE", "key", "new");
    EXPECT_EQ(doc.Text(), "; comment\n[One]\n   Key =new\nOther=1\n\n[Two]\nX=2");
    EXPECT_EQ(doc.ReadString("One", "Key"), "new");
}

TEST(IniDocument, NewKeysAndSectionsGoAtTheEnd) {
    IniDocument doc("[One]\r\nA=1\r\n\r\n[Two]\r\nB=2");
    doc.WriteString("One", "C", "3");  // after the last key, before the blank line
    doc.WriteString("Two", "D", "4");  // the last line gets its line break first
    doc.WriteString("Three", "E", "5");
    EXPECT_EQ(doc.Text(),
              "[One]\r\nA=1\r\nC=3\r\n\r\n[Two]\r\nB=2\r\nD=4\r\n\r\n[Three]\r\nE=5\r\n");

    IniDocument empty;
    empty.WriteString("S", "K", "v");
    EXPECT_EQ(empty.Text(), "[S]\r\nK=v\r\n");

    IniDocument headerOnly("[S]");
    headerOnly.WriteString("S", "K", "v");
    EXPECT_EQ(headerOnly.Text(), "[S]\r\nK=v\r\n");
}

TEST(IniDocument, ValuesReadBackExactly) {
    const std::string values[] = {
        "",       " leading", "trailing\t", "\"quoted\"", "'single'", "\"", "a=b;c", "x|y|",
        "\x01\x7f\xe9", "'mixed\"", std::string(2047, 'z'),
    };
    IniDocument doc;
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        doc.WriteString("S", "K", v);
        EXPECT_EQ(IniDocument(doc.Text()).ReadString("S", "K", "dflt"), v);
    }
}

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
    IniDocument doc("\xEF\xBB\xBF[S]\nK=v\n");
    EXPECT_EQ(doc.ReadString("S", "K"), "v");
    doc.WriteString("S", "K", "w");
    EXPECT_EQ(doc.Text(), "\xEF\xBB\xBF[S]\nK=w\n");
}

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

TEST(IniFile, UpdateKeepsTheRestAndThePermissions) {
    TempDir dir;
    const std::string path = dir.write("m.catmap", "[A]\nx=1\n[B]\ny=2\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    IniFile file(path);
    file.WriteString("B", "Y", "3");
    file.UpdateFile();
    EXPECT_EQ(dir.read("m.catmap"), "[A]\nx=1\n[B]\ny=3\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(pw::ScanFolder(dir.path(), "*").files.size(), 1u);  // no temporary left behind
}

TEST(IniFile, AFailedUpdateThrows) {
    TempDir dir;
    IniFile file(dir.file("no/such/folder/m.catmap"));
    file.WriteString("S", "K", "v");
    EXPECT_THROW(file.UpdateFile(), pw::EFileError);
}

TEST(PrivateProfile, OneCallPerValue) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    EXPECT_EQ(pw::GetPrivateProfileString("S", "K", "dflt", path), "dflt");
    ASSERT_TRUE(pw::WritePrivateProfileString("S", "K", "v1", path));
    ASSERT_TRUE(pw::WritePrivateProfileString("s", "k2", "v2", path));
    ASSERT_TRUE(pw::WritePrivateProfileString("S", "k", "v3", path));
    EXPECT_EQ(dir.read("p.ini"), "[S]\r\nK=v3\r\nk2=v2\r\n");
    EXPECT_EQ(pw::GetPrivateProfileString("s", "K2", "", path), "v2");

    std::string error;
    EXPECT_FALSE(pw::WritePrivateProfileString("S", "K", "a\nb", path, &error));
    EXPECT_NE(error.find("line break"), std::string::npos);
    EXPECT_FALSE(pw::WritePrivateProfileString("S", "K", "v", dir.file("none/p.ini"), &error));
    EXPECT_NE(error.find("none/p.ini"), std::string::npos);
    EXPECT_EQ(dir.read("p.ini"), "[S]\r\nK=v3\r\nk2=v2\r\n");
}
