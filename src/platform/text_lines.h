#pragma once
// Text files as lines: every reader of the system's text files splits them
// the same way.

#include <string>
#include <string_view>
#include <vector>

namespace pw {

// The lines of text, split at CR LF, a lone CR or a lone LF; a line end at
// the very end gives no empty last line.
std::vector<std::string> SplitTextLines(std::string_view text);

}  // namespace pw
