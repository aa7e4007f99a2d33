/*
 * Checks that SplitTextLines counts CRLF, a lone CR and a lone LF each as one line end, that a
 * final line end adds no empty line, and that text after the last line end forms a line.
 */
#include "platform/text_lines.h"

#include <gtest/gtest.h>

TEST(TextLines, EveryLineEndCountsOnce) {
    using Lines = std::vector<std::string>;
    struct Case { const char* text; Lines lines; };
    const Case cases[] = {{"", {}},
                          {"a", {"a"}},
                          {"a\r\n", {"a"}},
                          {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
                          {"a\n\rb", {"a", "", "b"}},
                          {"a\r\rb\n\n", {"a", "", "b", ""}},
                          {"\r\n\r\n", {"", ""}}};
    for (const Case& c : cases) EXPECT_EQ(pw::SplitTextLines(c.text), c.lines) << c.text;
}
