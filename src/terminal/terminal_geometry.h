#pragma once
// The activity terminal's geometry in pixels, apart from any toolkit: when
// its scroll bars show and how far they reach, where the back buffer sits in
// the window, and how far to scroll to bring the cursor into view.

// What the layout needs to know, all in pixels.
struct TTerminalLayoutInput {
    int clientWidth = 0;
    int clientHeight = 0;
    int bufferWidth = 0;    // Columns x cell width
    int bufferHeight = 0;   // Rows x cell height
    int cellWidth = 10;
    int cellHeight = 10;
    int verticalBarWidth = 0;
    int horizontalBarHeight = 0;
};

// One scroll bar: whether it shows, its range 0..maximum and its steps.
struct TTerminalScrollBarLayout {
    bool visible = false;
    int maximum = 0;
    int largeStep = 0;
    int smallStep = 0;
};

struct TTerminalLayout {
    TTerminalScrollBarLayout vertical;
    TTerminalScrollBarLayout horizontal;
    // The client area less the bars that show (each with one pixel of gap).
    int visibleWidth = 0;
    int visibleHeight = 0;
};

// A bar is needed when the back buffer does not fit the client area in its
// direction; when only one is needed, the other is needed too if the buffer
// does not fit beside the first. A bar reaches exactly to the buffer's far
// edge; its large step is one cell, its small step a quarter cell plus one.
TTerminalLayout LayoutTerminal(const TTerminalLayoutInput& input);

// The back buffer's offset in one direction for painting: the bar's position
// when the bar shows; otherwise 0, or bufferExtent - visibleExtent (negative)
// when the buffer is shorter, so that a short screen sits at the far end.
int TerminalViewOffset(bool barVisible, int barPosition, int bufferExtent, int visibleExtent);

// The scroll position that shows the span cellStart..cellEnd (cellEnd
// exclusive) within a view of visibleExtent pixels at position: grown when
// the span ends beyond the view, else shrunk when it starts before it, then
// kept within 0..maximum.
int ScrollPositionToShow(int position, int maximum, int visibleExtent, int cellStart, int cellEnd);
