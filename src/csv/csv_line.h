#pragma once
// One CSV line of a table file (header and records alike): splitting it into
// items and joining items into a line, with the quoting rules of the format.

#include <string>
#include <string_view>
#include <vector>

namespace csv {

// Splits a line into items, appended to items after clearing it.
// Characters of code 1 to 32 around items are skipped; a bare item ends at the
// first character of code 0 to 32 or at a comma; a quoted item runs to the
// next single double quote ("" inside stands for one) and is taken verbatim.
// A quoted item whose closing quote is missing runs to the end of the line,
// nothing of it dropped. A comma that is the line's last character adds an
// empty item. A zero byte ends the line.
void SplitCsvLine(std::string_view line, std::vector<std::string>& items);
std::vector<std::string> SplitCsvLine(std::string_view line);

// Item number index (from 0) of a line, without splitting the rest; false
// when the line has fewer items.
bool CsvItemAt(std::string_view line, int index, std::string& item);

// Joins items with ",". An item holding a character of code 0 to 32, a double
// quote or a comma is put in double quotes with inner quotes doubled. A line
// of exactly one empty item is written as "".
std::string JoinCsvLine(const std::vector<std::string>& items);

}  // namespace csv
