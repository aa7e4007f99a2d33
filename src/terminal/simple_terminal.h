#pragma once
// TSimpleTerminal: the screen model of the activity terminal, a teletype-like
// grid of character cells with a cursor, written one character at a time and
// scrolling up when a line feed reaches the bottom row. It knows nothing of
// drawing: a painter (the widget) is told of every change and draws it.

#include <memory>
#include <string>
#include <string_view>

#include "terminal/terminal_cell.h"
#include "terminal/terminal_scroll_buffer.h"

// What the screen model tells whoever draws it. Each call comes after the
// model has changed, so the painter may read the model.
class TSimpleTerminalPainter {
public:
    virtual ~TSimpleTerminalPainter() = default;
    // Every cell is blank and the cursor at 0, 0; Rows or Columns may have changed.
    virtual void ScreenRebuilt() = 0;
    // One cell was stored.
    virtual void CellChanged(int column, int row) = 0;
    // The rows moved up by one; the bottom row is blank.
    virtual void ScrolledUp() = 0;
    // The cursor moved (or a write asked for it to be shown); the painter
    // scrolls it into view.
    virtual void CursorMoved(int oldColumn, int oldRow) = 0;
};

class TSimpleTerminal {
public:
    static constexpr int kMaxRows = 512;
    static constexpr int kMaxColumns = 255;
    static constexpr int kScrollBackRows = 128;

    explicit TSimpleTerminal(TSimpleTerminalPainter* painter = nullptr);
    ~TSimpleTerminal();
    TSimpleTerminal(const TSimpleTerminal&) = delete;
    TSimpleTerminal& operator=(const TSimpleTerminal&) = delete;

    void SetPainter(TSimpleTerminalPainter* painter) { painter_ = painter; }

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    // A new value in 1..512 (rows) or 1..255 (columns) rebuilds the screen,
    // which clears it; any other value is ignored.
    void SetRows(int rows);
    void SetColumns(int columns);

    bool LineWrap() const { return lineWrap_; }
    void SetLineWrap(bool wrap) { lineWrap_ = wrap; }
    bool ScrollLock() const { return scrollLock_; }
    void SetScrollLock(bool lock) { scrollLock_ = lock; }
    // Attributes of written characters (tca_Null is always left out).
    TTerminalCharAttributes DefaultAttributes() const { return defaultAttributes_; }
    void SetDefaultAttributes(TTerminalCharAttributes attributes) { defaultAttributes_ = attributes; }

    // Every cell blank, cursor at row 0, column 0, a fresh scroll-back ring.
    void ResetScreen();
    // WriteChar for every byte, in order.
    void WriteText(std::string_view text);
    // BS, LF and CR move the cursor, codes 32 to 255 are stored at the cursor,
    // every other control character is ignored.
    void WriteChar(char c);

    // Stores a cell; ignored outside the current rows and columns.
    void PutCell(int column, int row, TTerminalCell cell);
    // The stored cell; a blank cell outside the current rows and columns.
    TTerminalCell GetCell(int column, int row) const;

    int CursorRow() const { return cursorRow_; }
    int CursorColumn() const { return cursorColumn_; }

    const TTeminalScrollBuffer& ScrollBack() const { return *scrollBack_; }

    // The characters of one row's current columns, trailing blanks left out.
    std::string RowText(int row) const;
    // RowText of every current row, each followed by "\n", trailing empty rows left out.
    std::string ScreenText() const;

private:
    struct CellStore {
        TTerminalCell cells[kMaxRows][kMaxColumns];
    };

    void NewLine();
    void ScrollUp();
    void CursorMoved(int oldColumn, int oldRow);

    TSimpleTerminalPainter* painter_;
    // Allocated once: changing Rows or Columns never reallocates it.
    std::unique_ptr<CellStore> cells_;
    std::unique_ptr<TTeminalScrollBuffer> scrollBack_;
    int rows_ = 24;
    int columns_ = 80;
    bool lineWrap_ = true;
    bool scrollLock_ = false;
    TTerminalCharAttributes defaultAttributes_ = 0;
    int cursorRow_ = 0;
    int cursorColumn_ = 0;
};
