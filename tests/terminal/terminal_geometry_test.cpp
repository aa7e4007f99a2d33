// The terminal's scroll bars, view offset and scrolling to the cursor.

#include "terminal/terminal_geometry.h"

#include <gtest/gtest.h>

namespace {

// Expected bar visibility, bar maxima and the size left for the view once the bars are taken out.
struct LayoutCase {
    const char* name;
    int clientWidth, clientHeight;
    bool vertical, horizontal;
    int verticalMax, horizontalMax;
    int visibleWidth, visibleHeight;
};

// A back buffer of 900 x 400 pixels (cells of 9 x 16), bars 15 pixels thick.
class TerminalLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(TerminalLayout, ShowsTheBarsTheBufferNeeds) {
    const LayoutCase& c = GetParam();
    TTerminalLayoutInput in;
    in.clientWidth = c.clientWidth;
    in.clientHeight = c.clientHeight;
    in.bufferWidth = 900;
    in.bufferHeight = 400;
    in.cellWidth = 9;
    in.cellHeight = 16;
    in.verticalBarWidth = 15;
    in.horizontalBarHeight = 15;
    // In every case a bar's maximum is the buffer size minus the visible size along it; for
    // TooShort that is 400 - 300 = 100.
    const TTerminalLayout layout = LayoutTerminal(in);
    EXPECT_EQ(layout.vertical.visible, c.vertical);
    EXPECT_EQ(layout.horizontal.visible, c.horizontal);
    EXPECT_EQ(layout.vertical.maximum, c.verticalMax);
    EXPECT_EQ(layout.horizontal.maximum, c.horizontalMax);
    EXPECT_EQ(layout.visibleWidth, c.visibleWidth);
    EXPECT_EQ(layout.visibleHeight, c.visibleHeight);
    // The large step is one cell along the bar: 16 pixels down and 9 across.
    if (layout.vertical.visible) {
        EXPECT_EQ(layout.vertical.largeStep, 16);
        EXPECT_EQ(layout.vertical.smallStep, 5);
    }
    if (layout.horizontal.visible) {
        EXPECT_EQ(layout.horizontal.largeStep, 9);
        EXPECT_EQ(layout.horizontal.smallStep, 3);
    }
}

// Taking out one bar can make the other one needed. At 910 x 300 the vertical bar narrows the view
// to 894, below the buffer's 900, so a horizontal bar appears too and the maxima become 116 and 6.
// A 0 x 0 client shows both bars with visible sizes held at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalLayout,
    testing::Values(
        LayoutCase{"Fits", 1000, 500, false, false, 0, 0, 1000, 500},
        LayoutCase{"FitsExactly", 900, 400, false, false, 0, 0, 900, 400},
        LayoutCase{"TooShort", 1000, 300, true, false, 100, 0, 984, 300},
        LayoutCase{"TooShortAndNoRoomBesideTheBar", 910, 300, true, true, 116, 6, 894, 284},
        LayoutCase{"TooNarrow", 800, 500, false, true, 0, 100, 800, 484},
        LayoutCase{"TooNarrowAndNoRoomAboveTheBar", 800, 410, true, true, 6, 116, 784, 394},
        LayoutCase{"TooSmall", 200, 100, true, true, 316, 716, 184, 84},
        LayoutCase{"Empty", 0, 0, true, true, 400, 900, 0, 0}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(TerminalViewOffset, FollowsTheBarOrPinsAShortScreenToTheBottom) {
    EXPECT_EQ(TerminalViewOffset(true, 37, 400, 300), 37);
    EXPECT_EQ(TerminalViewOffset(false, 37, 400, 400), 0);
    EXPECT_EQ(TerminalViewOffset(false, 0, 400, 350), 0);
    // The position is used only while the bar is shown; without the bar the offset is 0, unless
    // the third value (300) is below the fourth (400), which gives 300 - 400 = -100.
    EXPECT_EQ(TerminalViewOffset(false, 0, 300, 400), -100);
}

struct ShowCase {
    int position, maximum, visible, cellStart, cellEnd, expected;
};

TEST(TerminalScrollToCursor, MovesOnlyAsFarAsNeeded) {
    // The result is the nearest position that puts the cell inside the view. A cell ending at 112
    // in a 100-pixel view needs 112 - 100 = 12, and one starting at 96 above the view needs 96. A
    // needed 416 - 100 = 316 is capped at the maximum of 50, and a 10-pixel view gives 32 - 10 =
    // 22.
    const ShowCase cases[] = {
        {0, 1000, 100, 16, 32, 0},      // already in view
        {0, 1000, 100, 96, 112, 12},    // below: the bottom edges meet
        {200, 1000, 100, 96, 112, 96},  // above: the top edges meet
        {0, 50, 100, 400, 416, 50},     // never beyond the bar's maximum
        {80, 1000, 100, 0, 16, 0},      // back to the top after a reset
        {0, 1000, 10, 16, 32, 22},      // a view smaller than a cell shows its bottom
    };
    for (const ShowCase& c : cases) {
        EXPECT_EQ(ScrollPositionToShow(c.position, c.maximum, c.visible, c.cellStart, c.cellEnd), c.expected)
            << c.position << " " << c.cellStart;
    }
}

}  // namespace
