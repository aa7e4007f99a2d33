// The settings file: the input is "key\nvalue\n" followed by the file. Loading
// gives a store; after one change a save either writes a file that reads back
// as the store (values losing only their surrounding blanks) or is refused
// with EFileError and leaves the file byte for byte as it was.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "settings/key_value_sections.h"

namespace {

std::map<std::pair<std::string, std::string>, std::string> Contents(const TQrKeyValueSections& s) {
    std::map<std::pair<std::string, std::string>, std::string> c;
    for (int i = 0; i < s.SectionCount(); ++i)
        for (int k = 0; k < s.SectionAt(i)->Count(); ++k)
            c[{s.SectionAt(i)->NameUpper(), s.SectionAt(i)->PairAt(k)->KeyUpper}] = s.SectionAt(i)->PairAt(k)->Value;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size), key, value;
    pwfuzz::SplitInput(input, '\n', 64, key, input);
    pwfuzz::SplitInput(input, '\n', 256, value, input);
    const std::string path = pwfuzz::ScratchFile("p.config");
    pwfuzz::PutFile(path, input);
    TQrKeyValueSections s;
    pwfuzz::Check(s.LoadFromFile(path), "an existing file did not load");
    auto expected = Contents(s);
    s.SetValue("Plumwire", key, value);
    if (!key.empty()) expected[{"PLUMWIRE", pw::AnsiUpperCase(key)}] = std::string(pw::TrimView(value));
    try {
        s.SaveToFile(path);
    } catch (const pw::EFileError&) {
        pwfuzz::Check(pw::ReadFileBytes(path) == input, "a refused save changed the file");
        return 0;
    }
    TQrKeyValueSections back;
    back.LoadFromFile(path);
    pwfuzz::Check(Contents(back) == expected, "the saved file reads back otherwise");
    return 0;
}
