// Damaged CSV lists: whatever the bytes, loading refuses with a reason, or the
// table it gives can be read record by record, changed and saved, and the
// saved file loads again as exactly the lines that were saved - every old
// record as it was and the new record with the values that were set. A load
// never changes the file.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "csv/csv_data.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/damage.h"
#include "support/temp_dir.h"

namespace {

void Overwrite(const std::string& path, const std::string& bytes) {
    pw::DeleteFile(path);
    pw::FileStream f(path, pw::FileOpenMode::CreateNew);
    f.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Fills the shared buffer with a new record whose values depend on seed and
// returns each field's expected text; the record is not posted yet.
std::vector<std::string> FillNewRecord(TCsvData& t, std::mt19937& rng) {
    TCsvRecTransBuffer* b = t.CurrentRecordBuffer();
    b->FromLine("");
    static const char* const kTexts[] = {"new story.txt", "comma, \"quote\" and  spaces", " leading blank",
                                         "", "\xE9t\xE9 caf\xE9", ",", "\"", "a\tb"};
    static const double kFloats[] = {46001.25, -3.5, 0, 1e20, 1.5e-5, 123456789012345.0};
    static const std::int32_t kIntegers[] = {0, -1, 2147483647, -2147483647 - 1, 42};
    std::vector<std::string> expected;
    for (int i = 0; i < t.FieldCount(); ++i) {
        switch (b->FieldType(i)) {
            case cftString: b->SetString(i, kTexts[rng() % std::size(kTexts)]); break;
            case cftInteger:
            case cftAutoInc: b->SetInteger(i, kIntegers[rng() % std::size(kIntegers)]); break;  // renumbered
            case cftFloat:
            case cftDateTime: b->SetFloat(i, kFloats[rng() % std::size(kFloats)]); break;
        }
        expected.push_back(b->TextOf(i));
    }
    return expected;
}

std::vector<std::string> Values(TCsvData& t, const std::string& line) {
    auto b = t.NewRecordBuffer();
    b->FromLine(line);
    std::vector<std::string> values;
    for (int i = 0; i < t.FieldCount(); ++i) values.push_back(b->TextOf(i));
    return values;
}

// "" when the promise holds for the file at path.
std::string CheckCsvPromise(const std::string& path, std::mt19937& rng, int& refused) {
    const std::string bytes = pw::ReadFileBytes(path);
    TCsvData t;
    if (!t.LoadFromFile(path)) {
        ++refused;
        if (t.LastError().empty()) return "refused without a reason";
        return pw::ReadFileBytes(path) == bytes ? "" : "a refused load changed the file";
    }
    if (pw::ReadFileBytes(path) != bytes) return "loading changed the file";
    if (!t.Active()) return "";  // an empty list: nothing to change
    for (int r = 1; r <= t.RecordCount(); ++r) {
        t.SetCurrentRecord(r);
        t.CurrentRecordBuffer()->ToLine();
    }
    if (t.RecordCount() > 0 && rng() % 2) {
        t.SetCurrentRecord(1 + static_cast<int>(rng() % static_cast<unsigned>(t.RecordCount())));
        t.DeleteCurrent();
    }
    const std::vector<std::string> expected = FillNewRecord(t, rng);
    t.PostRecord();
    const int line = t.FindRecordId(t.LastRecordId());
    if (line < 1) return "the new record is not in the table";
    const std::vector<std::string> posted = Values(t, t.LineText(line));
    for (int i = 0; i < t.FieldCount(); ++i) {
        // Auto-increment fields are numbered by the table when posted.
        if (t.FieldInfo(i)->FieldType == cftAutoInc) continue;
        if (posted[static_cast<size_t>(i)] != expected[static_cast<size_t>(i)])
            return "field " + std::to_string(i) + " of the new record holds \"" + posted[static_cast<size_t>(i)] +
                   "\" instead of \"" + expected[static_cast<size_t>(i)] + "\"";
    }
    const std::vector<std::string> saved = t.GetLines();
    if (!t.SaveToFile(path)) return "saving failed: " + t.LastError();

    TCsvData back;
    if (!back.LoadFromFile(path)) return "the saved file no longer loads: " + back.LastError();
    if (back.GetLines() != saved) {
        std::string why = "the saved file loads as other lines:";
        for (const auto& l : saved) why += " [" + l + "]";
        why += " became";
        for (const auto& l : back.GetLines()) why += " [" + l + "]";
        return why;
    }
    return "";
}

}  // namespace

TEST(CsvDamage, EveryChangeOfADamagedListReadsBack) {
    pwtest::TempDir dir;
    const std::string good = pw::ReadFileBytes(pwtest::TestDataPath("csv/text_cache_list.csv"));
    const std::string path = dir.file("list.csv");
    const pwtest::Damager damage;
    constexpr int kCases = 400;  // every save flushes the file: a few ms each
    int refused = 0;
    for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
        std::string bytes = good;
        std::string what = damage.Apply(bytes, seed, 4);
        std::mt19937 rng(seed);
        // CSV syntax and line ends at random places, and now and then a header
        // field spec of another type or size.
        for (int i = rng() % 4; i > 0 && !bytes.empty(); --i)
            bytes.insert(rng() % bytes.size(), 1, ",\"\r\n: \0"[rng() % 7]);
        if (rng() % 8 == 0) bytes.insert(0, rng() % 2 ? "\"Id:A\"," : "\"Big:S:900000\",");
        Overwrite(path, bytes);
        ASSERT_EQ(CheckCsvPromise(path, rng, refused), "") << what;
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, kCases / 2);
}

// A header that defines no field (only empty items): a new record used to be
// written as an empty line, which the next load dropped as trailing blank.
TEST(CsvDamage, ARecordOfNoFieldsIsKept) {
    pwtest::TempDir dir;
    const std::string path = dir.write("list.csv", ",\"\"\r\nF\r\n");
    TCsvData t;
    ASSERT_TRUE(t.LoadFromFile(path));
    ASSERT_EQ(t.FieldCount(), 0);
    t.CurrentRecordBuffer()->FromLine("");
    t.PostRecord();
    ASSERT_TRUE(t.SaveToFile(path));
    EXPECT_EQ(pw::ReadFileBytes(path), ",\"\"\r\nF\r\n\"\"\r\n");
    TCsvData back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.RecordCount(), 2);
}
