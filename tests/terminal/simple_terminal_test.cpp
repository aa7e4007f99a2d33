// The activity terminal's screen model: writing, wrapping, scrolling, the
// cursor and the limits of Rows and Columns, without any widget.

#include "terminal/simple_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the model tells its painter, checking that every call comes
// after the model has changed.
class RecordingPainter : public TSimpleTerminalPainter {
public:
    // Keeps the terminal so each call reads the model's state at the moment it is told; the
    // recorded text therefore shows whether the change had already happened.
    explicit RecordingPainter(const TSimpleTerminal* terminal) : terminal_(terminal) {}
    void ScreenRebuilt() override { calls.push_back("rebuilt"); }
    void CellChanged(int column, int row) override {
        calls.push_back("cell " + std::to_string(column) + "," + std::to_string(row) + " " +
                        static_cast<char>(CellCharacter(terminal_->GetCell(column, row))));
    }
    // Records the new top row, so a scroll reported before the rows moved would show the wrong
    // text.
    void ScrolledUp() override { calls.push_back("scrolled, top " + terminal_->RowText(0)); }
    // Pairs the old position passed in with the terminal's current one; an unmoved cursor still
    // gives an entry such as "cursor 1,1->1,1".
    void CursorMoved(int oldColumn, int oldRow) override {
        calls.push_back("cursor " + std::to_string(oldColumn) + "," + std::to_string(oldRow) + "->" +
                        std::to_string(terminal_->CursorColumn()) + "," +
                        std::to_string(terminal_->CursorRow()));
    }
    std::vector<std::string> calls;

private:
    const TSimpleTerminal* terminal_;
};

// The characters of a row in the scroll-back ring, trailing blanks left out.
std::string RingRowText(const TTeminalScrollBuffer& ring, int i) {
    std::string row;
    for (TTerminalCell cell : ring.At(i)) row += static_cast<char>(CellCharacter(cell));
    // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
    // is erased and the text is empty.
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

struct WriteCase {
    const char* name;
    int rows;
    int columns;
    bool lineWrap;
    bool scrollLock;
    std::string text;
    std::string screen;  // ScreenText: rows joined by "\n"
    int cursorColumn;
    int cursorRow;
    // Rows that left the screen, oldest first, as RingRowText gives them.
    std::vector<std::string> scrolledOff;
};

class TerminalWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(TerminalWrite, LeavesScreenCursorAndScrollBack) {
    const WriteCase& c = GetParam();
    TSimpleTerminal terminal;
    // Size and modes are set before writing, because an accepted SetRows or SetColumns clears the
    // screen (see TerminalSize).
    terminal.SetRows(c.rows);
    terminal.SetColumns(c.columns);
    terminal.SetLineWrap(c.lineWrap);
    terminal.SetScrollLock(c.scrollLock);
    terminal.WriteText(c.text);

    EXPECT_EQ(terminal.ScreenText(), c.screen);
    EXPECT_EQ(terminal.CursorColumn(), c.cursorColumn);
    EXPECT_EQ(terminal.CursorRow(), c.cursorRow);
    std::vector<std::string> scrolledOff;
    for (int i = 0; i < terminal.ScrollBack().Count(); ++i) scrolledOff.push_back(RingRowText(terminal.ScrollBack(), i));
    EXPECT_EQ(scrolledOff, c.scrolledOff);
}

// As these cases expect it, ScreenText ends each row with "\n" and leaves out blank rows after the
// last written one, so an untouched screen is "". With wrap on, writing the last column moves the
// cursor to the next row at once, scrolling on the bottom row: on a 1 x 1 screen, "ab" pushes a
// and then b into the ring and leaves the cursor at 0,0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalWrite,
    testing::Values(
        // Without CR each letter lands one column further right; a scrolls off the top.
        WriteCase{"LineFeedsScrollOffTheTop", 3, 80, true, false, "a\nb\nc\nd", " b\n  c\n   d\n", 4, 2, {"a"}},
        WriteCase{"LogLinesWithCrLf", 3, 80, true, false, "one\r\ntwo\r\n", "one\ntwo\n", 0, 2, {}},
        WriteCase{"NoWrapOverwritesLastCell", 24, 4, false, false, "abcdef", "abcf\n", 3, 0, {}},
        WriteCase{"NoWrapUntilCrLf", 24, 4, false, false, "abcdef\r\ngh", "abcf\ngh\n", 2, 1, {}},
        WriteCase{"WrapMovesToNextRow", 24, 4, true, false, "abcde", "abcd\ne\n", 1, 1, {}},
        WriteCase{"WrapOnBottomRowScrolls", 2, 2, true, false, "abcde", "cd\ne\n", 1, 1, {"ab"}},
        WriteCase{"ScrollLockOverwritesLastRow", 2, 80, true, true, "a\r\nb\r\nc", "a\nc\n", 1, 1, {}},
        WriteCase{"BackspaceMovesLeftWithoutErasing", 24, 80, true, false, "ab\b", "ab\n", 1, 0, {}},
        WriteCase{"BackspaceThenOverwrite", 24, 80, true, false, "ab\bc", "ac\n", 2, 0, {}},
        WriteCase{"BackspaceAtColumnZero", 24, 80, true, false, "\bx", "x\n", 1, 0, {}},
        WriteCase{"TabAndControlsIgnored", 24, 80, true, false, "a\tb\x01\x1b\x7f", "ab\x7f\n", 3, 0, {}},
        WriteCase{"NulIgnored", 24, 80, true, false, std::string("a\0b", 3), "ab\n", 2, 0, {}},
        WriteCase{"CrAtColumnZero", 24, 80, true, false, "\r\r", "", 0, 0, {}},
        WriteCase{"HighBytesStored", 24, 80, true, false, "caf\xe9 \xff", "caf\xe9 \xff\n", 6, 0, {}},
        WriteCase{"OneByOne", 1, 1, true, false, "ab", "", 0, 0, {"a", "b"}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// tca_Null in the defaults is not copied into written cells: writing x with Null|Bold|Inverted
// stores only Bold|Inverted, while the unwritten cell beside it stays kBlankTerminalCell.
TEST(TerminalWrite, WrittenCellsTakeDefaultAttributesWithoutNull) {
    TSimpleTerminal terminal;
    EXPECT_EQ(terminal.GetCell(0, 0), kBlankTerminalCell);
    terminal.SetDefaultAttributes(tca_Null | tca_Bold | tca_Inverted);
    terminal.WriteText("x");
    EXPECT_EQ(terminal.GetCell(0, 0), MakeTerminalCell('x', tca_Bold | tca_Inverted));
    EXPECT_EQ(CellCharacter(terminal.GetCell(0, 0)), 'x');
    EXPECT_EQ(CellAttributes(terminal.GetCell(0, 0)), tca_Bold | tca_Inverted);
    EXPECT_EQ(terminal.GetCell(1, 0), kBlankTerminalCell);
}

TEST(TerminalWrite, ManyLinesKeepTheLastRowsOnScreenAndTheRingBounded) {
    TSimpleTerminal terminal;
    terminal.SetRows(3);
    for (int i = 0; i < 300; ++i) terminal.WriteText("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(terminal.ScreenText(), "line 298\nline 299\n");
    EXPECT_EQ(terminal.CursorRow(), 2);
    // The ring of 128 holds the 127 newest rows that left the screen.
    ASSERT_EQ(terminal.ScrollBack().Count(), 127);
    EXPECT_EQ(RingRowText(terminal.ScrollBack(), 126), "line 297");
    // Only 127 of them remain, with the newest at index 126, so 297 - 126 = 171 is the oldest one
    // kept.
    EXPECT_EQ(RingRowText(terminal.ScrollBack(), 0), "line 171");
}

struct SizeCase {
    bool rows;
    // value goes to SetRows when rows is true, else to SetColumns; accepted says whether the
    // terminal should take it.
    int value;
    bool accepted;
};

class TerminalSize : public testing::TestWithParam<SizeCase> {};

TEST_P(TerminalSize, OnlyValuesInRangeRebuildTheScreen) {
    const SizeCase& c = GetParam();
    TSimpleTerminal terminal;
    terminal.WriteText("keep\r\n");
    if (c.rows) terminal.SetRows(c.value);
    else terminal.SetColumns(c.value);

    // Rows are accepted from 1 to 512 and columns from 1 to 255. A value equal to the current 24
    // rows or 80 columns counts as not accepted, so "keep" and the cursor on row 1 stay in place.
    if (c.accepted) {
        EXPECT_EQ(c.rows ? terminal.Rows() : terminal.Columns(), c.value);
        EXPECT_EQ(terminal.ScreenText(), "");
        EXPECT_EQ(terminal.CursorRow(), 0);
    } else {
        EXPECT_EQ(terminal.Rows(), 24);
        EXPECT_EQ(terminal.Columns(), 80);
        EXPECT_EQ(terminal.ScreenText(), "keep\n");
        EXPECT_EQ(terminal.CursorRow(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, TerminalSize,
                         testing::Values(SizeCase{true, 0, false}, SizeCase{true, -1, false},
                                         SizeCase{true, 513, false}, SizeCase{true, 24, false},
                                         SizeCase{true, 1, true}, SizeCase{true, 512, true},
                                         SizeCase{false, 0, false}, SizeCase{false, 256, false},
                                         SizeCase{false, 80, false}, SizeCase{false, 1, true},
                                         SizeCase{false, 255, true}));

TEST(TerminalCells, PutAndGetOutsideTheCurrentSize) {
    TSimpleTerminal terminal;
    terminal.SetRows(2);
    terminal.SetColumns(3);
    const TTerminalCell x = MakeTerminalCell('x', tca_HighVideo);
    terminal.PutCell(2, 1, x);
    EXPECT_EQ(terminal.GetCell(2, 1), x);
    // PutCell ignores positions outside the current 3 x 2 size and GetCell reads them back blank,
    // even where they lie within the largest allowed size, as 254,511 does.
    for (auto [column, row] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {254, 511}}) {
        terminal.PutCell(column, row, x);
        EXPECT_EQ(terminal.GetCell(column, row), kBlankTerminalCell) << column << "," << row;
    }
}

TEST(TerminalCells, ResetScreenClearsCellsCursorAndScrollBack) {
    TSimpleTerminal terminal;
    terminal.SetRows(2);
    terminal.WriteText("a\r\nb\r\nc");
    ASSERT_EQ(terminal.ScrollBack().Count(), 1);
    // Clears cells, cursor and ring but keeps the size set before it.
    terminal.ResetScreen();
    EXPECT_EQ(terminal.ScreenText(), "");
    EXPECT_EQ(terminal.CursorColumn(), 0);
    EXPECT_EQ(terminal.CursorRow(), 0);
    EXPECT_EQ(terminal.ScrollBack().Count(), 0);
    EXPECT_EQ(terminal.Rows(), 2);
}

TEST(TerminalPainter, IsToldOfEveryChangeAfterItHappened) {
    TSimpleTerminal terminal;
    RecordingPainter painter(&terminal);
    terminal.SetPainter(&painter);
    terminal.SetRows(2);
    // The painter is set before SetRows, so the rebuild is its first call. The second CR at column
    // 0 and the TAB produce no calls, while the LF on the bottom row reports a scroll and then the
    // unmoved cursor.
    terminal.WriteText("a\r\r\nb\t\nc");
    EXPECT_EQ(painter.calls, (std::vector<std::string>{
                                 "rebuilt",
                                 "cell 0,0 a", "cursor 0,0->1,0",
                                 "cursor 1,0->0,0",  // the second CR changes nothing and is not reported
                                 "cursor 0,0->0,1",
                                 "cell 0,1 b", "cursor 0,1->1,1",  // the TAB is not reported
                                 "scrolled, top b", "cursor 1,1->1,1",
                                 "cell 1,1 c", "cursor 1,1->2,1",
                             }));
}

TEST(TerminalPainter, ScrollLockedLineFeedDoesNotScroll) {
    TSimpleTerminal terminal;
    RecordingPainter painter(&terminal);
    terminal.SetRows(1);
    terminal.SetScrollLock(true);
    // The painter is set after SetRows, so no rebuild is recorded; with scroll lock on one row,
    // each LF only reports the cursor staying at 0,0.
    terminal.SetPainter(&painter);
    terminal.WriteText("\n\n");
    EXPECT_EQ(painter.calls, (std::vector<std::string>{"cursor 0,0->0,0", "cursor 0,0->0,0"}));
}

}  // namespace
