/*
 * Draws a TSimpleTerminal screen into a back buffer image and paints that image as the widget. The
 * screen calls back through the painter interface: ScreenRebuilt measures a cell from the font,
 * then sizes and clears the buffer; CellChanged copies a cached glyph image into the buffer;
 * ScrolledUp advances the ring's top row; CursorMoved repaints the cursor bar. Glyph images are
 * cached per character and attribute combination and are dropped when colours, fonts or cell size
 * change. paintEvent copies the exposed part of the ring in screen order, offset by two owned
 * scroll bars that LayoutTerminal lays out when the widget is smaller than the buffer.
 */
#include "ui/terminal_widget.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace {

// Height in pixels of the cursor bar, which covers the bottom pixel rows of the cursor's cell.
constexpr int kCursorBarHeight = 4;

// Maps a cell's byte to its character through the codepage's AnsiToCodePoint; the code point is
// narrowed to char16_t.
QChar CellChar(unsigned char code) { return QChar(static_cast<char16_t>(pw::AnsiToCodePoint(code))); }

}  // namespace

QFont ActivityTerminalFont() {
    const QString lucida = QStringLiteral("Lucida Console");
    QFont font = QFontDatabase::families().contains(lucida) ? QFont(lucida)
                                                            : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    return font;
}

// screen_ gets this widget as its painter; the destructor's SetPainter(nullptr) undoes that.
TerminalWidget::TerminalWidget(QWidget* parent)
    : QWidget(parent),
      screen_(this),
      vertical_(new QScrollBar(Qt::Vertical, this)),
      horizontal_(new QScrollBar(Qt::Horizontal, this)) {
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills every exposed pixel itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    color_ = palette().color(QPalette::Base);
    highVideoColor_ = lowVideoColor_ = cursorColor_ = palette().color(QPalette::Text);
    vertical_->hide();
    horizontal_->hide();
    // A bar's move only changes the offset that ToWidget applies, so a full repaint is enough.
    connect(vertical_, &QScrollBar::valueChanged, this, [this] { update(); });
    connect(horizontal_, &QScrollBar::valueChanged, this, [this] { update(); });
    // Resetting rebuilds the screen, which reaches ScreenRebuilt and creates the back buffer with
    // the colours just set.
    screen_.ResetScreen();
}

// screen_ is a member and is destroyed after this body runs, so it is detached here and makes no
// callbacks into a widget that is half destroyed.
TerminalWidget::~TerminalWidget() { screen_.SetPainter(nullptr); }

void TerminalWidget::SetColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    // The background colour is part of every glyph and of the buffer's fill, so a new one needs a
    // rebuild rather than a redraw.
    screen_.ResetScreen();
}

void TerminalWidget::SetHighVideoFontColor(const QColor& color) {
    if (color == highVideoColor_) return;
    highVideoColor_ = color;
    RedrawAllCells();
}

void TerminalWidget::SetLowVideoFontColor(const QColor& color) {
    if (color == lowVideoColor_) return;
    lowVideoColor_ = color;
    RedrawAllCells();
}

// Draws every cell again from screen_ with fresh glyphs. This does nothing before the first
// rebuild has created the buffer.
void TerminalWidget::RedrawAllCells() {
    if (backBuffer_.isNull()) return;
    glyphs_.assign(glyphs_.size(), QImage());  // the colours changed
    for (int row = 0; row < screen_.Rows(); ++row) {
        for (int column = 0; column < screen_.Columns(); ++column) DrawCell(column, row);
    }
    update();
}

void TerminalWidget::SetCursorColor(const QColor& color) {
    if (color == cursorColor_) return;
    cursorColor_ = color;
    // Only the cursor bar's rectangle is repainted, and only while the bar is shown.
    if (displayCursor_) update(ToWidget(CursorBarRect()));
}

void TerminalWidget::SetDisplayCursor(bool display) {
    if (display == displayCursor_) return;
    displayCursor_ = display;
    update(ToWidget(CursorBarRect()));
}

void TerminalWidget::SetScrollToCursor(bool scroll) {
    scrollToCursor_ = scroll;
    if (scroll) ScrollCursorIntoView();
}

void TerminalWidget::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    // The widget resizes itself only when its parent has no layout; with a layout, updateGeometry
    // lets the layout read the new sizeHint.
    if (autoSize_ && !backBuffer_.isNull() && parentWidget() && !parentWidget()->layout()) {
        resize(backBuffer_.size());
    }
    updateGeometry();
}

QSize TerminalWidget::sizeHint() const {
    // With AutoSize the hint is the whole buffer; otherwise it is capped at 80x24 cells, so
    // 8x16-pixel cells give at most 640x384.
    if (autoSize_) return backBuffer_.size();
    // A window-sized view of the buffer; the scroll bars reach the rest.
    return backBuffer_.size().boundedTo(QSize(cellWidth_ * 80, cellHeight_ * 24));
}

// At least 4 columns by 2 rows of cells.
QSize TerminalWidget::minimumSizeHint() const { return {cellWidth_ * 4, cellHeight_ * 2}; }

// Builds the four font variants, indexed with bit 1 for bold and bit 2 for underline (the index
// Glyph uses), and derives the cell size from the plain font's metrics.
void TerminalWidget::MeasureCell() {
    QFont plain = font();
    plain.setBold(false);
    plain.setUnderline(false);
    for (int i = 0; i < 4; ++i) {
        fonts_[i] = plain;
        fonts_[i].setBold(i & 1);
        fonts_[i].setUnderline(i & 2);
    }
    const QFontMetrics metrics(plain);
    fontAscent_ = metrics.ascent();
    // Only printable characters can reach a cell; control characters would
    // measure as whatever box a fallback font draws for them.
    int widest = 2;
    for (int code = 32; code <= 255; ++code) {
        const QChar c = CellChar(static_cast<unsigned char>(code));
        if (c.isPrint()) widest = std::max(widest, metrics.horizontalAdvance(c));
    }
    // One pixel of spacing is added to the width and two to the height, so an advance of 7 and a
    // font height of 14 give an 8x16 cell. Because widest starts at 2, the width is at least 3.
    cellWidth_ = widest + 1;
    cellHeight_ = metrics.height() + 2;
}

void TerminalWidget::ScreenRebuilt() {
    // rebuilding_ keeps ScrollCursorIntoView idle while the resize and scroll-bar layout below
    // run.
    rebuilding_ = true;
    MeasureCell();
    // Every cached glyph is dropped because the fonts and cell size may have changed; kGlyphCount
    // covers each 12-bit index that Glyph builds.
    glyphs_.assign(kGlyphCount, QImage());
    const QSize size(cellWidth_ * screen_.Columns(), cellHeight_ * screen_.Rows());
    // The image is reallocated only when its size changes, but it is filled with the background
    // either way, so the screen comes back blank. Resetting topRow_ then makes buffer rows equal
    // screen rows.
    if (backBuffer_.size() != size) backBuffer_ = QImage(size, QImage::Format_RGB32);
    backBuffer_.fill(color_);
    topRow_ = 0;
    if (autoSize_ && parentWidget() && !parentWidget()->layout()) resize(backBuffer_.size());
    updateGeometry();
    // This runs after the possible resize, so the bars fit the widget's current size.
    LayoutScrollBars();
    rebuilding_ = false;
    update();
}

QRect TerminalWidget::CellRect(int column, int row) const {
    return {column * cellWidth_, row * cellHeight_, cellWidth_, cellHeight_};
}

// For a cell at y 32 with height 16, bottom() is 47, so the bar covers pixel rows 44 to 47.
QRect TerminalWidget::CursorBarRect() const {
    const QRect cell = CellRect(screen_.CursorColumn(), screen_.CursorRow());
    return {cell.left(), cell.bottom() + 1 - kCursorBarHeight, cell.width(), kCursorBarHeight};
}

// Subtracts the scroll offsets that TerminalViewOffset computes from each bar's value, the buffer
// extent and the visible extent; it depends on layout_ from the last LayoutScrollBars.
QRect TerminalWidget::ToWidget(const QRect& bufferRect) const {
    const int x = TerminalViewOffset(layout_.horizontal.visible, horizontal_->value(), backBuffer_.width(),
                                     layout_.visibleWidth);
    const int y = TerminalViewOffset(layout_.vertical.visible, vertical_->value(), backBuffer_.height(),
                                     layout_.visibleHeight);
    return bufferRect.translated(-x, -y);
}

const QImage& TerminalWidget::Glyph(TTerminalCell cell) {
    const TTerminalCharAttributes attributes = CellAttributes(cell);
    // Bits 0–7 hold the character byte, and bits 8–11 hold bold, underlined, high video and
    // inverted. For example, 'A' (0x41) drawn bold and inverted gives index 0x941.
    const int index = CellCharacter(cell) | ((attributes & tca_Bold) ? 0x100 : 0) |
                      ((attributes & tca_Underlined) ? 0x200 : 0) | ((attributes & tca_HighVideo) ? 0x400 : 0) |
                      ((attributes & tca_Inverted) ? 0x800 : 0);
    QImage& glyph = glyphs_[static_cast<size_t>(index)];
    // A cached image is reused until RedrawAllCells or ScreenRebuilt empties the cache.
    if (!glyph.isNull()) return glyph;

    QColor text = (attributes & tca_HighVideo) ? highVideoColor_ : lowVideoColor_;
    QColor background = color_;
    if (attributes & tca_Inverted) std::swap(text, background);
    glyph = QImage(cellWidth_, cellHeight_, QImage::Format_RGB32);
    glyph.fill(background);
    QPainter painter(&glyph);
    painter.setFont(fonts_[((attributes & tca_Bold) ? 1 : 0) | ((attributes & tca_Underlined) ? 2 : 0)]);
    painter.setPen(text);
    // Drawn at the cell's top-left corner; a blank still shows its underline.
    painter.drawText(0, fontAscent_, QString(CellChar(CellCharacter(cell))));
    return glyph;
}

// Rotates a screen row by topRow_: with 25 rows and topRow_ 3, screen row 24 is buffer row 2.
int TerminalWidget::BufferRow(int row) const { return (row + topRow_) % screen_.Rows(); }

void TerminalWidget::DrawCell(int column, int row) {
    const QImage& glyph = Glyph(screen_.GetCell(column, row));
    // One copy of the cell's pixel rows into the back buffer.
    const int top = BufferRow(row) * cellHeight_;
    // Both images are Format_RGB32 at 4 bytes per pixel, so one cell row is cellWidth_*4 bytes and
    // starts at column times that. The glyph has the same cell size because the cache is emptied
    // at each rebuild.
    const size_t bytes = static_cast<size_t>(cellWidth_) * 4;
    const size_t left = static_cast<size_t>(column) * bytes;
    for (int y = 0; y < cellHeight_; ++y) {
        std::memcpy(backBuffer_.scanLine(top + y) + left, glyph.constScanLine(y), bytes);
    }
}

// Draws the cell into the buffer, then repaints only that cell's rectangle on screen.
void TerminalWidget::CellChanged(int column, int row) {
    if (backBuffer_.isNull()) return;
    DrawCell(column, row);
    update(ToWidget(CellRect(column, row)));
}

void TerminalWidget::ScrolledUp() {
    if (backBuffer_.isNull()) return;
    // The back buffer is a ring of rows: scrolling moves its top by one row
    // and blanks the row that comes in at the bottom, instead of moving the image.
    topRow_ = (topRow_ + 1) % screen_.Rows();
    // The new bottom screen row is the buffer row the old top row used: with 25 rows and topRow_
    // going from 0 to 1, screen row 24 maps to buffer row 0.
    const int bottom = BufferRow(screen_.Rows() - 1) * cellHeight_;
    for (int y = 0; y < cellHeight_; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(backBuffer_.scanLine(bottom + y));
        std::fill_n(line, backBuffer_.width(), color_.rgb());
    }
    // Every screen row has moved, so the whole widget is repainted.
    update();
}

QImage TerminalWidget::ScreenImage() const {
    QImage image(backBuffer_.size(), QImage::Format_RGB32);
    const int shift = topRow_ * cellHeight_;
    const int height = backBuffer_.height();
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), backBuffer_.constScanLine((y + shift) % height),
                    static_cast<size_t>(backBuffer_.bytesPerLine()));
    }
    return image;
}

void TerminalWidget::CursorMoved(int oldColumn, int oldRow) {
    // Both the old and the new bar rectangles are repainted so the old bar disappears.
    if (displayCursor_) {
        const QRect old = CellRect(oldColumn, oldRow);
        update(ToWidget(QRect(old.left(), old.bottom() + 1 - kCursorBarHeight, old.width(), kCursorBarHeight)));
        update(ToWidget(CursorBarRect()));
    }
    ScrollCursorIntoView();
}

void TerminalWidget::ScrollCursorIntoView() {
    // Nothing scrolls while the option is off, during a rebuild, when no bar shows, or when the
    // cursor lies outside the screen's rows or columns.
    if (!scrollToCursor_ || rebuilding_) return;
    if (!layout_.vertical.visible && !layout_.horizontal.visible) return;
    const int row = screen_.CursorRow();
    const int column = screen_.CursorColumn();
    if (row >= screen_.Rows() || column >= screen_.Columns()) return;
    const QRect cell = CellRect(column, row);
    if (layout_.vertical.visible) {
        vertical_->setValue(ScrollPositionToShow(vertical_->value(), vertical_->maximum(), layout_.visibleHeight,
                                                 cell.top(), cell.top() + cell.height()));
    }
    if (layout_.horizontal.visible) {
        horizontal_->setValue(ScrollPositionToShow(horizontal_->value(), horizontal_->maximum(),
                                                   layout_.visibleWidth, cell.left(), cell.left() + cell.width()));
    }
}

// LayoutTerminal uses the client, buffer and cell sizes and the style's bar thickness to decide
// which bars show, their ranges and steps, and the visible area. layout_ keeps the result for
// ToWidget and paintEvent.
void TerminalWidget::LayoutScrollBars() {
    TTerminalLayoutInput in;
    in.clientWidth = width();
    in.clientHeight = height();
    in.bufferWidth = backBuffer_.width();
    in.bufferHeight = backBuffer_.height();
    in.cellWidth = cellWidth_;
    in.cellHeight = cellHeight_;
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    in.verticalBarWidth = extent;
    in.horizontalBarHeight = extent;
    layout_ = LayoutTerminal(in);

    const bool both = layout_.vertical.visible && layout_.horizontal.visible;
    if (layout_.vertical.visible) {
        // When both bars show, each one is shortened by the bar thickness to leave the corner,
        // which paintEvent fills.
        vertical_->setGeometry(width() - extent, 0, extent, height() - (both ? extent : 0));
        vertical_->setRange(0, layout_.vertical.maximum);
        vertical_->setPageStep(layout_.vertical.largeStep);
        vertical_->setSingleStep(layout_.vertical.smallStep);
        vertical_->show();
    } else {
        vertical_->hide();
        vertical_->setGeometry(width(), 0, extent, height());  // just outside the widget
        // A hidden bar goes back to value 0, so it starts at the origin when it shows again.
        vertical_->setValue(0);
    }
    if (layout_.horizontal.visible) {
        horizontal_->setGeometry(0, height() - extent, width() - (both ? extent : 0), extent);
        horizontal_->setRange(0, layout_.horizontal.maximum);
        horizontal_->setPageStep(layout_.horizontal.largeStep);
        horizontal_->setSingleStep(layout_.horizontal.smallStep);
        horizontal_->show();
    } else {
        horizontal_->hide();
        horizontal_->setGeometry(0, height(), width(), extent);
        horizontal_->setValue(0);
    }
    update();
}

void TerminalWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The whole exposed area is filled first, because the opaque-paint attribute means nothing
    // else erases what lies outside the buffer.
    painter.fillRect(event->rect(), color_);
    if (layout_.vertical.visible && layout_.horizontal.visible) {
        // The corner between the two bars.
        painter.fillRect(QRect(vertical_->x(), horizontal_->y(), vertical_->width(), horizontal_->height()),
                         palette().color(QPalette::Window));
    }
    const QRect visible(0, 0, layout_.visibleWidth, layout_.visibleHeight);
    // The part of the buffer that is on screen, limited to the area the bars leave visible and to
    // the exposed region.
    const QRect target = ToWidget(backBuffer_.rect()).intersected(visible).intersected(event->rect());
    if (target.isEmpty()) return;
    painter.setClipRect(target);
    // The screen's rows in order, from the ring's top row on: at most two copies.
    const QRect source = target.translated(-ToWidget(backBuffer_.rect()).topLeft());
    const int shift = topRow_ * cellHeight_;
    const int height = backBuffer_.height();
    // For example, with height 400, 16-pixel rows and topRow_ 3, shift is 48 and split is 352.
    // Source rows 340–359 then come from buffer rows 388–399 and then 0–7.
    const int split = height - shift;  // the screen's y where the ring wraps
    if (source.top() < split) {
        const QRect part(source.left(), source.top(), source.width(), std::min(source.bottom() + 1, split) - source.top());
        painter.drawImage(target.topLeft(), backBuffer_, part.translated(0, shift));
    }
    if (source.bottom() >= split) {
        const int top = std::max(source.top(), split);
        const QRect part(source.left(), top, source.width(), source.bottom() + 1 - top);
        painter.drawImage(QPoint(target.left(), target.top() + (top - source.top())), backBuffer_,
                          part.translated(0, shift - height));
    }
    // The bar is drawn over the copied buffer and is still limited to the clip rectangle.
    if (displayCursor_) painter.fillRect(ToWidget(CursorBarRect()), cursorColor_);
}

void TerminalWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutScrollBars();
    // A smaller visible area may hide the cursor, so the view follows it again.
    ScrollCursorIntoView();
}

void TerminalWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new font changes the cells' size: the screen is rebuilt, which clears it.
    if (event->type() == QEvent::FontChange) screen_.ResetScreen();
}

// Returns and arrows that the flags refuse are ignored so Qt passes them to the parent; every
// other key is accepted here and goes no further.
void TerminalWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool isArrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // Keys the terminal does not want go on to its window (a dialog's default button, say).
    if ((isReturn && !wantReturns_) || (isArrow && !wantArrowKeys_)) {
        event->ignore();
        return;
    }
    event->accept();
}

bool TerminalWidget::focusNextPrevChild(bool next) {
    if (wantTabs_) return false;  // Tab reaches keyPressEvent
    return QWidget::focusNextPrevChild(next);
}

void TerminalWidget::mousePressEvent(QMouseEvent* event) {
    // The right button takes the focus too, not only the left.
    if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) && !hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
    QWidget::mousePressEvent(event);
}
