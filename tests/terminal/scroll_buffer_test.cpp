// The scroll-back ring: its clamped capacity and which rows it keeps.

#include "terminal/terminal_scroll_buffer.h"

#include <gtest/gtest.h>

namespace {

TTeminalScrollBuffer::Row RowOf(unsigned char c) {
    TTeminalScrollBuffer::Row row;
    // Fills every cell of the row with c, so a check at any column sees it.
    row.fill(MakeTerminalCell(c, 0));
    return row;
}

TEST(TerminalScrollBuffer, CapacityIsClamped) {
    // Requests below 2 become 2 and those above 4096 become 4096; values in between are kept as
    // asked, e.g. 128.
    for (auto [asked, capacity] : {std::pair{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {128, 128}, {4096, 4096}, {4097, 4096}}) {
        EXPECT_EQ(TTeminalScrollBuffer(asked).Capacity(), capacity) << asked;
    }
}

TEST(TerminalScrollBuffer, FullRingReplacesTheOldestRow) {
    TTeminalScrollBuffer ring(4);
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_THROW(ring.At(0), std::out_of_range);
    for (unsigned char c = 'a'; c <= 'f'; ++c) ring.Push(RowOf(c));
    // A ring of capacity 4 holds 3 rows: after pushing a to f only d, e and f remain, with index 0
    // the oldest.
    ASSERT_EQ(ring.Count(), 3);
    EXPECT_EQ(CellCharacter(ring.At(0)[0]), 'd');
    EXPECT_EQ(CellCharacter(ring.At(2)[254]), 'f');
    // At accepts 0 to Count() - 1 and throws std::out_of_range otherwise, as it also does on an
    // empty ring.
    EXPECT_THROW(ring.At(3), std::out_of_range);
    EXPECT_THROW(ring.At(-1), std::out_of_range);
}

}  // namespace
