// The INI layer: the input is "section\nkey\nvalue\n" followed by the file's
// text. A write either reads back exactly, with every other key as before, or
// is refused with EIniError and the text left as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/codepage.h"
#include "platform/formatsettings.h"
#include "platform/ini_file.h"

namespace {

// The keys a reader finds, as (section, key) pairs, from the text's lines.
std::vector<std::pair<std::string, std::string>> Probes(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> probes;
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t open = line.find('['), close = line.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            section = std::string(line.substr(open + 1, close - open - 1));
        } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
            probes.emplace_back(section, std::string(line.substr(0, eq)));
        }
    }
    return probes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size), section, key, value;
    pwfuzz::SplitInput(input, '\n', 64, section, input);
    pwfuzz::SplitInput(input, '\n', 64, key, input);
    pwfuzz::SplitInput(input, '\n', 256, value, input);
    pw::IniDocument doc(input);
    pwfuzz::Check(doc.Text() == input, "the text does not survive reading");
    // Probe the keys the text seems to hold (trimmed or not, the reader decides).
    const auto probes = Probes(input);
    std::vector<std::pair<bool, std::string>> old;
    for (const auto& [s, k] : probes) {
        std::string v;
        const bool found = doc.ReadValue(s, k, v);
        old.emplace_back(found, v);
    }
    try {
        doc.WriteString(section, key, value);
    } catch (const pw::EIniError&) {
        pwfuzz::Check(doc.Text() == input, "a refused write changed the text");
        return 0;
    }
    const pw::IniDocument reread(doc.Text());
    std::string got;
    pwfuzz::Check(reread.ReadValue(section, key, got) && got == value, "the written key does not read back");
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto& [s, k] = probes[i];
        if (pw::AnsiSameText(pw::TrimView(s), pw::TrimView(section)) && pw::AnsiSameText(pw::TrimView(k), pw::TrimView(key)))
            continue;
        std::string v;
        const bool found = reread.ReadValue(s, k, v);
        pwfuzz::Check(found == old[i].first && v == old[i].second, "a write changed another key");
    }
    return 0;
}
