#pragma once
// The fields of the program's own tab-separated record files (the cache
// journal, the memory of posted files): a line split at its tabs, and
// numbers written exactly (doubles in their shortest form that reads back
// the same) and read back strictly (the whole field, nothing else).

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace recordfields {

inline std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

template <typename T>
std::string Number(T value, int base = 10) {
    char buf[40];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, base);
    return std::string(buf, end);
}

inline std::string Number(double value) {
    char buf[40];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

template <typename T>
bool Parse(std::string_view text, T& value, int base = 10) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

inline bool Parse(std::string_view text, double& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace recordfields
