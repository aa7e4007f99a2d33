/*
 * The terminal view works out which scroll bars it needs, how much of the client area is left for
 * cells, and the scroll position that brings a cell into view.
 */
#include "terminal/terminal_geometry.h"

#include <algorithm>

namespace {

TTerminalScrollBarLayout BarLayout(bool visible, int bufferExtent, int visibleExtent, int cellExtent) {
    TTerminalScrollBarLayout bar;
    bar.visible = visible;
    if (!visible) return bar;
    bar.maximum = std::max(0, bufferExtent - visibleExtent);
    bar.largeStep = cellExtent;
    // For example, a cell 16 high gives a small step of 5.
    bar.smallStep = cellExtent / 4 + 1;
    return bar;
}

}  // namespace

TTerminalLayout LayoutTerminal(const TTerminalLayoutInput& in) {
    const int besideVertical = in.clientWidth - (in.verticalBarWidth + 1);
    const int aboveHorizontal = in.clientHeight - (in.horizontalBarHeight + 1);
    bool vertical = in.clientHeight < in.bufferHeight;
    bool horizontal = in.clientWidth < in.bufferWidth;
    // One bar shrinks the other extent by its size plus one, which can make the other bar needed.
    // With a client 400 wide, a buffer 395 wide and a vertical bar 16 wide, 383 is left, so both
    // bars show.
    if (vertical && !horizontal) horizontal = besideVertical < in.bufferWidth;
    else if (horizontal && !vertical) vertical = aboveHorizontal < in.bufferHeight;

    TTerminalLayout layout;
    layout.visibleWidth = std::max(0, vertical ? besideVertical : in.clientWidth);
    layout.visibleHeight = std::max(0, horizontal ? aboveHorizontal : in.clientHeight);
    layout.vertical = BarLayout(vertical, in.bufferHeight, layout.visibleHeight, in.cellHeight);
    layout.horizontal = BarLayout(horizontal, in.bufferWidth, layout.visibleWidth, in.cellWidth);
    return layout;
}

int TerminalViewOffset(bool barVisible, int barPosition, int bufferExtent, int visibleExtent) {
    if (barVisible) return barPosition;
    // Without a bar, a buffer smaller than the view gives a negative offset, for example 300 - 400
    // = -100.
    return bufferExtent >= visibleExtent ? 0 : bufferExtent - visibleExtent;
}

int ScrollPositionToShow(int position, int maximum, int visibleExtent, int cellStart, int cellEnd) {
    // The end is checked first, so a cell larger than the view is aligned at its end. Position 0,
    // view 100 and a cell ending at 112 give 12.
    if (cellEnd > position + visibleExtent) {
        position += cellEnd - (position + visibleExtent);
    } else if (cellStart < position) {
        position -= position - cellStart;
    }
    return std::clamp(position, 0, std::max(0, maximum));
}
