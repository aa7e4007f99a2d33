/*
 * Reads and writes single CSV lines. CsvReader walks a string_view with one position and yields
 * one item per Next call. SplitCsvLine collects all items, and CsvItemAt skips ahead without
 * copying. JoinCsvLine writes items so that SplitCsvLine gives them back, quoting any item the
 * bare-item scan would cut short.
 */
#include "csv/csv_line.h"

namespace csv {

namespace {

// Reads items one at a time; the rules of SplitCsvLine.
class CsvReader {
public:
    // A zero byte ends the line: every scan below stops at one.
    explicit CsvReader(std::string_view line) : s_(line) { SkipBlanks(); }

    // The next item, or false at the end of the line.
    bool Next(std::string* item) {
        // Set when the previous item ended in a comma at the very end, so "a," yields "a" and then
        // "". A comma followed only by blanks, as in "a, ", yields just "a".
        if (pendingEmpty_) {
            pendingEmpty_ = false;
            if (item) item->clear();
            return true;
        }
        if (AtEnd(p_)) return false;
        if (s_[p_] == '"') {
            ReadQuoted(item);
        } else {
            const size_t start = p_;
            while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) > 32 && s_[p_] != ',') ++p_;
            if (item) item->assign(s_.substr(start, p_ - start));
        }
        // Blanks between items without a comma are skipped too, so "a b" splits into "a" and "b".
        SkipBlanks();
        if (p_ < s_.size() && s_[p_] == ',') {
            if (AtEnd(p_ + 1)) pendingEmpty_ = true;
            ++p_;
            SkipBlanks();
        }
        return true;
    }

private:
    bool AtEnd(size_t p) const { return p >= s_.size() || s_[p] == '\0'; }

    void SkipBlanks() {
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) >= 1 &&
               static_cast<unsigned char>(s_[p_]) <= 32)
            ++p_;
    }

    void ReadQuoted(std::string* item) {
        ++p_;  // the opening quote
        if (item) item->clear();
        while (!AtEnd(p_)) {
            const size_t q = s_.find_first_of(std::string_view("\"\0", 2), p_);
            if (q == std::string_view::npos || s_[q] == '\0') {
                // No closing quote: the item runs to the end of the line.
                const size_t end = q == std::string_view::npos ? s_.size() : q;
                if (item) item->append(s_.substr(p_, end - p_));
                p_ = end;
                return;
            }
            if (item) item->append(s_.substr(p_, q - p_));
            // A doubled quote adds one quote and scanning continues, so the quoted text a""b reads
            // as a"b.
            if (q + 1 < s_.size() && s_[q + 1] == '"') {
                if (item) item->push_back('"');
                p_ = q + 2;
            } else {
                p_ = q + 1;
                return;
            }
        }
    }

    std::string_view s_;
    size_t p_ = 0;
    bool pendingEmpty_ = false;
};

bool NeedsQuotes(std::string_view item) {
    for (const char c : item)
        if (static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',') return true;
    return false;
}

}  // namespace

void SplitCsvLine(std::string_view line, std::vector<std::string>& items) {
    items.clear();
    CsvReader reader(line);
    std::string item;
    while (reader.Next(&item)) items.push_back(item);
}

std::vector<std::string> SplitCsvLine(std::string_view line) {
    std::vector<std::string> items;
    SplitCsvLine(line, items);
    return items;
}

bool CsvItemAt(std::string_view line, int index, std::string& item) {
    if (index < 0) return false;
    CsvReader reader(line);
    for (int i = 0; i < index; ++i)
        if (!reader.Next(nullptr)) return false;
    return reader.Next(&item);
}

std::string JoinCsvLine(const std::vector<std::string>& items) {
    // A lone empty item would otherwise join to an empty line, which splits into no items at all;
    // "" splits back into one empty item.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string line;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) line += ',';
        const std::string& item = items[i];
        // Other empty items stay bare: the items "a" and "" join to "a,", which splits back into
        // both through the trailing-comma rule.
        if (!NeedsQuotes(item)) {
            line += item;
            continue;
        }
        line += '"';
        for (const char c : item) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line;
}

}  // namespace csv
