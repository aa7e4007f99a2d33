// Damaged settings files: whatever the bytes, loading gives a store, and a
// save after a change either writes a file that reads back as the store -
// the value written and every other value - or is refused with EFileError
// and leaves the file byte for byte as it was.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "settings/key_value_sections.h"
#include "support/damage.h"
#include "support/temp_dir.h"

namespace {

using Contents = std::map<std::pair<std::string, std::string>, std::string>;

// Flattens a store into a map keyed by the upper-case section name and upper-case key, so
// comparisons ignore the case of names and the order of keys. When a section holds a key twice,
// the later pair's value wins, since each assignment overwrites.
Contents ContentsOf(const TQrKeyValueSections& s) {
    Contents c;
    for (int i = 0; i < s.SectionCount(); ++i) {
        const TQrKeyValueList* section = s.SectionAt(i);
        for (int k = 0; k < section->Count(); ++k)
            c[{section->NameUpper(), section->PairAt(k)->KeyUpper}] = section->PairAt(k)->Value;
    }
    return c;
}

// Loads the file into a fresh store and flattens it, to compare what a save left on disk.
Contents Reload(const std::string& path) {
    TQrKeyValueSections s;
    s.LoadFromFile(path);
    return ContentsOf(s);
}

}  // namespace

// The line "=5" is kept as a key spelled "=5", and three load-and-save cycles must leave the file
// byte for byte unchanged.
TEST(SettingsDamage, AKeyWithoutValueKeepsItsSpellingThroughSaves) {
    pwtest::TempDir dir;
    const std::string path = dir.write("p.config", "[Plumwire]\r\n=5\r\nUseFtp=1\r\n");
    for (int save = 0; save < 3; ++save) {
        TQrKeyValueSections s;
        ASSERT_TRUE(s.LoadFromFile(path));
        EXPECT_TRUE(s.HasValue("Plumwire", "=5")) << save;
        EXPECT_EQ(s.GetRawValue("Plumwire", "UseFtp"), "1");
        ASSERT_TRUE(s.SaveToFile(path));
    }
    EXPECT_EQ(pw::ReadFileBytes(path), "[Plumwire]\r\n=5\r\nUseFtp=1\r\n");
}

// Each case loads the file as it now is, sets one value and saves. Keys or values that would
// change the file's structure when read back (line breaks, "=" in a key, a bracketed line) must
// throw EFileError and leave the bytes as they were. Accepted values must read back trimmed, with
// UseFtp still 1.
TEST(SettingsDamage, WhatCannotReadBackIsRefusedBeforeTheFileIsTouched) {
    pwtest::TempDir dir;
    const std::string path = dir.write("p.config", "[Plumwire]\r\nUseFtp=1\r\n");
    struct Case {
        const char* what;
        const char* key;
        const char* value;
        bool saved;
    };
    const Case cases[] = {
        {"a line break in a value", "FtpHost", "host\r\n[Other]\r\nUseFtp=0", false},
        {"a lone CR in a value", "FtpHost", "a\rb", false},
        {"a line break in a key", "Ftp\nHost", "x", false},
        {"\"=\" in a key", "Ftp=Host", "x", false},
        {"a key starting with \"[\" and a value ending with \"]\"", "[Other", "x]", false},
        {"blanks around a value (lost, as on any read)", "FtpHost", "  host  ", true},
        {"\"=\" and brackets in a value", "FtpHost", "a=b [c] ;d", true},
    };
    for (const Case& c : cases) {
        // The bytes are taken again for each case because an accepted case rewrites the file that
        // the next case starts from.
        const std::string before = pw::ReadFileBytes(path);
        TQrKeyValueSections s;
        ASSERT_TRUE(s.LoadFromFile(path));
        s.SetValue("Plumwire", c.key, c.value);
        bool saved = true;
        try {
            s.SaveToFile(path);
        } catch (const pw::EFileError&) {
            saved = false;
        }
        EXPECT_EQ(saved, c.saved) << c.what;
        if (!saved) {
            EXPECT_EQ(pw::ReadFileBytes(path), before) << c.what;
        } else {
            TQrKeyValueSections back;
            back.LoadFromFile(path);
            EXPECT_EQ(back.GetRawValue("Plumwire", c.key), pw::TrimView(c.value)) << c.what;
            EXPECT_EQ(back.GetRawValue("Plumwire", "UseFtp"), "1") << c.what;
        }
    }
}

TEST(SettingsDamage, EverySaveOfADamagedFileKeepsThePromise) {
    const std::string good =
        "[Plumwire]\r\nCycleDelay=15\r\nUseFtp=1\r\nFtpHost=ftp.agency.example\r\nUserName=jdoe\r\n"
        "UserKey=0A1B2C3D4E5F\r\nLocalPath=C:\\Feed\\\r\nAudioListName=\\\\srv\\audio\\List.nal\r\n"
        "[Other]\r\nKey=Value\r\n";
    pwtest::TempDir dir;
    const std::string path = dir.file("p.config");
    const pwtest::Damager damage;
    const char* const keys[] = {"CycleDelay", "UseFtp", "FtpHost", "NewKey", "UserKey"};
    constexpr int kCases = 250;  // every save flushes the file: about 10 ms each
    int saved = 0, refused = 0;
    // Each seed damages the good text with up to four Damager changes and then inserts a few
    // structural bytes, so any failure can be reproduced from the seed alone.
    for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
        std::string bytes = good;
        const std::string what = damage.Apply(bytes, seed, 4);
        std::mt19937 rng(seed);
        // The literal has seven characters including the embedded NUL, which the modulus 7
        // reaches; the loop stops on an empty text because the insert position is taken modulo its
        // size.
        for (int i = rng() % 4; i > 0 && !bytes.empty(); --i)
            bytes.insert(rng() % bytes.size(), 1, "\r\n[]= \0"[rng() % 7]);
        // The file is deleted first so that it holds exactly these bytes before each load.
        pw::DeleteFile(path);
        {  // no atomic write here: the saves under test flush enough
            pw::FileStream f(path, pw::FileOpenMode::CreateNew);
            f.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        }
        TQrKeyValueSections s;
        ASSERT_TRUE(s.LoadFromFile(path)) << what;
        const Contents loaded = ContentsOf(s);
        // A value as the options dialog would take it, now and then with a
        // line break pasted in.
        std::string value = "v" + std::to_string(seed);
        // About a quarter of the values get text pasted in after their first character: either a
        // line break followed by a section header and key, or "=[x]".
        if (rng() % 4 == 0) value.insert(1, rng() % 2 ? "\r\n[Plumwire]\r\nUseFtp=" : "=[x]");
        const std::string key = keys[rng() % std::size(keys)];
        s.SetValue("Plumwire", key, value);
        try {
            s.SaveToFile(path);
        } catch (const pw::EFileError&) {
            ++refused;
            // A refused save must leave the damaged bytes on disk exactly as they were written.
            ASSERT_EQ(pw::ReadFileBytes(path), bytes) << what;
            continue;
        }
        ++saved;
        // The expected contents are the loaded ones with the one key set, under the upper-case
        // section and key that ContentsOf uses.
        Contents expected = loaded;
        expected[{"PLUMWIRE", pw::AnsiUpperCase(key)}] = value;
        ASSERT_EQ(Reload(path), expected) << what;
    }
    // Both paths must be taken: more than half of the seeds save, and at least one is refused.
    EXPECT_GT(saved, kCases / 2);
    EXPECT_GT(refused, 0);
}
