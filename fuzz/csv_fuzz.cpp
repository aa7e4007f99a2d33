// The CSV list: the input is a list file. Loading refuses it with a reason, or
// after reading every record, deleting one and posting a new one, the saved
// file loads as exactly the lines saved.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv_data.h"
#include "fuzz_support.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = pwfuzz::ScratchFile("list.csv");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    pwfuzz::PutFile(path, bytes);
    TCsvData t;
    if (!t.LoadFromFile(path)) {
        pwfuzz::Check(!t.LastError().empty(), "a load was refused without a reason");
        return 0;
    }
    // Loading must leave the file byte for byte as written.
    pwfuzz::Check(pw::ReadFileBytes(path) == bytes, "loading changed the file");
    if (!t.Active()) return 0;
    for (int r = 1; r <= t.RecordCount(); ++r) {
        t.SetCurrentRecord(r);
        t.CurrentRecordBuffer()->ToLine();
    }
    // The first record is deleted only when another remains.
    if (t.RecordCount() > 1) {
        t.SetCurrentRecord(1);
        t.DeleteCurrent();
    }
    TCsvRecTransBuffer* b = t.CurrentRecordBuffer();
    // The buffer is cleared with an empty line and filled by field type. The text each field then
    // shows is kept as the expected value.
    b->FromLine("");
    std::vector<std::string> expected;
    for (int i = 0; i < t.FieldCount(); ++i) {
        switch (b->FieldType(i)) {
            case cftString: b->SetString(i, "new, \"quoted\" story.txt"); break;
            case cftInteger:
            case cftAutoInc: b->SetInteger(i, -7); break;
            default: b->SetFloat(i, 46001.25); break;
        }
        expected.push_back(b->TextOf(i));
    }
    t.PostRecord();
    const int line = t.FindRecordId(t.LastRecordId());
    pwfuzz::Check(line >= 1, "the new record is not in the table");
    auto posted = t.NewRecordBuffer();
    // The posted line is parsed in a fresh buffer and compared field by field, leaving out
    // auto-increment fields.
    posted->FromLine(t.LineText(line));
    for (int i = 0; i < t.FieldCount(); ++i)
        if (t.FieldInfo(i)->FieldType != cftAutoInc)
            pwfuzz::Check(posted->TextOf(i) == expected[static_cast<std::size_t>(i)], "the new record holds other values");
    // Lines are taken before saving, and a fresh table must load the saved file as the same lines.
    const std::vector<std::string> saved = t.GetLines();
    pwfuzz::Check(t.SaveToFile(path), "saving failed");
    TCsvData back;
    pwfuzz::Check(back.LoadFromFile(path), "the saved file no longer loads");
    pwfuzz::Check(back.GetLines() == saved, "the saved file loads as other lines");
    return 0;
}
