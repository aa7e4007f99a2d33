/*
 * The screen lives in a fixed 512 by 255 cell store, of which only the top-left Rows by Columns
 * are in use, with a cursor that WriteChar moves. Each character either moves the cursor or stores
 * a cell through PutCell. A line feed on the bottom row scrolls the whole store up and pushes the
 * top row into the scroll-back ring. The painter, when set, hears of each change after the store
 * holds it.
 */
#include "terminal/simple_terminal.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char kBackspace = 8;
constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;
}  // namespace

TSimpleTerminal::TSimpleTerminal(TSimpleTerminalPainter* painter)
    : painter_(painter),
      cells_(std::make_unique<CellStore>()),
      scrollBack_(std::make_unique<TTeminalScrollBuffer>(kScrollBackRows)) {
    // The whole store is blanked, not only the rows in use, so rows and columns added later start
    // out blank.
    std::fill_n(&cells_->cells[0][0], kMaxRows * kMaxColumns, kBlankTerminalCell);
}

TSimpleTerminal::~TSimpleTerminal() = default;

void TSimpleTerminal::SetRows(int rows) {
    // Repeating the current value is ignored, so it does not clear the screen.
    if (rows < 1 || rows > kMaxRows || rows == rows_) return;
    rows_ = rows;
    ResetScreen();
}

void TSimpleTerminal::SetColumns(int columns) {
    if (columns < 1 || columns > kMaxColumns || columns == columns_) return;
    columns_ = columns;
    ResetScreen();
}

void TSimpleTerminal::ResetScreen() {
    cursorRow_ = 0;
    cursorColumn_ = 0;
    // A fresh ring drops every row that scrolled off before.
    scrollBack_ = std::make_unique<TTeminalScrollBuffer>(kScrollBackRows);
    std::fill_n(&cells_->cells[0][0], kMaxRows * kMaxColumns, kBlankTerminalCell);
    if (painter_) painter_->ScreenRebuilt();
}

void TSimpleTerminal::WriteText(std::string_view text) {
    for (char c : text) WriteChar(c);
}

void TSimpleTerminal::WriteChar(char c) {
    const int oldColumn = cursorColumn_;
    const int oldRow = cursorRow_;
    const auto code = static_cast<unsigned char>(c);
    if (c == kBackspace) {
        if (cursorColumn_ > 0) --cursorColumn_;  // nothing is erased
    } else if (c == kLineFeed) {
        NewLine();
    } else if (c == kCarriageReturn) {
        if (cursorColumn_ == 0) return;  // nothing moves, nothing to show
        cursorColumn_ = 0;
    } else if (code >= 32) {
        PutCell(cursorColumn_, cursorRow_,
                MakeTerminalCell(code, static_cast<TTerminalCharAttributes>(defaultAttributes_ & ~tca_Null)));
        ++cursorColumn_;
        // With 80 columns, the 80th character leaves the cursor at 80; it then wraps to column 0
        // of the next line, or stays on column 79.
        if (cursorColumn_ >= columns_) {
            if (lineWrap_) {
                cursorColumn_ = 0;
                NewLine();
            } else {
                // Further characters overwrite the row's last cell until a CR or LF.
                cursorColumn_ = columns_ - 1;
            }
        }
    } else {
        return;  // TAB and the other control characters are ignored
    }
    CursorMoved(oldColumn, oldRow);
}

void TSimpleTerminal::NewLine() {
    ++cursorRow_;
    if (cursorRow_ >= rows_) {
        cursorRow_ = rows_ - 1;
        // Under scroll lock the cursor stays on the bottom row, and later lines overwrite that
        // row.
        if (!scrollLock_) ScrollUp();
    }
}

void TSimpleTerminal::ScrollUp() {
    auto& cells = cells_->cells;
    TTeminalScrollBuffer::Row top;
    std::copy_n(cells[0], kMaxColumns, top.begin());
    scrollBack_->Push(top);
    // All 512 rows move, not only the rows in use, and the freed last row is blanked.
    std::memmove(&cells[0][0], &cells[1][0], sizeof(TTerminalCell) * kMaxColumns * (kMaxRows - 1));
    std::fill_n(cells[kMaxRows - 1], kMaxColumns, kBlankTerminalCell);
    if (painter_) painter_->ScrolledUp();
}

void TSimpleTerminal::CursorMoved(int oldColumn, int oldRow) {
    if (painter_) painter_->CursorMoved(oldColumn, oldRow);
}

void TSimpleTerminal::PutCell(int column, int row, TTerminalCell cell) {
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_) return;
    cells_->cells[row][column] = cell;
    if (painter_) painter_->CellChanged(column, row);
}

TTerminalCell TSimpleTerminal::GetCell(int column, int row) const {
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_) return kBlankTerminalCell;
    return cells_->cells[row][column];
}

std::string TSimpleTerminal::RowText(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column) text += static_cast<char>(CellCharacter(GetCell(column, row)));
    // An all-blank row gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string TSimpleTerminal::ScreenText() const {
    std::string text;
    int lastUsed = -1;
    for (int row = 0; row < rows_; ++row) {
        // Rows after the last non-empty one are left out, while empty rows before it stay as lone
        // newlines.
        if (!RowText(row).empty()) lastUsed = row;
    }
    for (int row = 0; row <= lastUsed; ++row) text += RowText(row) + "\n";
    return text;
}
