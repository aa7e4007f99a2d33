#pragma once
// TerminalWidget: paints the activity terminal's screen model
// (terminal/simple_terminal.h). Every cell is drawn into a back buffer of
// exactly Rows x Columns cells and only the changed part is repainted;
// scrolling moves the buffer's image with one copy. Two owned scroll bars
// appear when the widget is smaller than the buffer.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <string_view>
#include <vector>

#include "terminal/simple_terminal.h"
#include "terminal/terminal_geometry.h"

class QPainter;
class QScrollBar;

// The activity terminal's font: "Lucida Console" at 12 pixels, or the
// system's monospaced font at 12 pixels where it is absent.
QFont ActivityTerminalFont();

class TerminalWidget : public QWidget, private TSimpleTerminalPainter {
    Q_OBJECT
public:
    explicit TerminalWidget(QWidget* parent = nullptr);
    ~TerminalWidget() override;

    TSimpleTerminal& Screen() { return screen_; }
    const TSimpleTerminal& Screen() const { return screen_; }
    void ResetScreen() { screen_.ResetScreen(); }
    void WriteText(std::string_view text) { screen_.WriteText(text); }

    // Background colour; a new colour rebuilds (and clears) the screen, as a new font does.
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    QColor HighVideoFontColor() const { return highVideoColor_; }
    void SetHighVideoFontColor(const QColor& color);
    QColor LowVideoFontColor() const { return lowVideoColor_; }
    void SetLowVideoFontColor(const QColor& color);
    QColor CursorColor() const { return cursorColor_; }
    void SetCursorColor(const QColor& color);

    bool DisplayCursor() const { return displayCursor_; }
    void SetDisplayCursor(bool display);
    bool ScrollToCursor() const { return scrollToCursor_; }
    void SetScrollToCursor(bool scroll);
    // With AutoSize, a rebuild sizes the widget to its back buffer (unless a layout manages it).
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    bool WantReturns() const { return wantReturns_; }
    void SetWantReturns(bool want) { wantReturns_ = want; }
    bool WantArrowKeys() const { return wantArrowKeys_; }
    void SetWantArrowKeys(bool want) { wantArrowKeys_ = want; }
    bool WantTabs() const { return wantTabs_; }
    void SetWantTabs(bool want) { wantTabs_ = want; }

    // One cell's size in pixels, measured from the font at each rebuild.
    QSize CellSize() const { return {cellWidth_, cellHeight_}; }
    // The back buffer holds the screen's rows as a ring (see ScrolledUp);
    // ScreenImage gives them in screen order.
    const QImage& BackBuffer() const { return backBuffer_; }
    QImage ScreenImage() const;
    QScrollBar* VerticalBar() const { return vertical_; }
    QScrollBar* HorizontalBar() const { return horizontal_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // TSimpleTerminalPainter
    void ScreenRebuilt() override;
    void CellChanged(int column, int row) override;
    void ScrolledUp() override;
    void CursorMoved(int oldColumn, int oldRow) override;

    void MeasureCell();
    // The cell's picture, drawn once per character, attributes and colours.
    const QImage& Glyph(TTerminalCell cell);
    // The back buffer's row that holds the screen's row.
    int BufferRow(int row) const;
    void DrawCell(int column, int row);
    void RedrawAllCells();
    void LayoutScrollBars();
    void ScrollCursorIntoView();
    // A rectangle of the back buffer, in widget coordinates.
    QRect ToWidget(const QRect& bufferRect) const;
    QRect CellRect(int column, int row) const;
    QRect CursorBarRect() const;

    TSimpleTerminal screen_;
    static constexpr int kGlyphCount = 0x1000;  // 256 characters x bold, underlined, high video, inverted
    QImage backBuffer_;
    int topRow_ = 0;  // the back buffer's row that shows the screen's row 0
    std::vector<QImage> glyphs_;
    QFont fonts_[4];  // plain, bold, underlined, bold and underlined
    int fontAscent_ = 0;
    int cellWidth_ = 10;
    int cellHeight_ = 10;
    TTerminalLayout layout_;
    QScrollBar* vertical_;
    QScrollBar* horizontal_;
    QColor color_;
    QColor highVideoColor_;
    QColor lowVideoColor_;
    QColor cursorColor_;
    bool displayCursor_ = true;
    bool scrollToCursor_ = true;
    bool autoSize_ = true;
    bool wantReturns_ = true;
    bool wantArrowKeys_ = true;
    bool wantTabs_ = true;
    bool rebuilding_ = false;
};
