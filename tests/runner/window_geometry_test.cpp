/*
 * Checks the window geometry arithmetic with plain numbers, so no window or display is needed.
 * Metrics and a DPI go through MakeHitTestInput into a HitTestInput, ClassifyHit turns a point in
 * it into a ResizeZone, and ZoneToHitTest turns that zone into the code Windows expects. The
 * remaining cases cover edge words, minimum size, maximised bounds, caption limits and first
 * placement. The cases share no state, and most are tables whose failure message names the row.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "runner/window_geometry.h"

using namespace runner;

namespace {

// A 1120 x 820 client with Windows' usual frame metrics (frame 4 + padded border 4 at 96 DPI).
HitTestInput Client(int dpi, bool maximized = false) {
    const int scaled = dpi / 96;
    return MakeHitTestInput(1120 * dpi / 96, 820 * dpi / 96, dpi, 4 * scaled, 4 * scaled, 40.0,
                            140.0, maximized);
}

TEST(WindowGeometry, HitTestsTheCaptionBandAndTheEdgesAt96Dpi) {
    const HitTestInput input = Client(96);
    EXPECT_EQ(input.border, 8);  // frame + padded border beat 6
    EXPECT_EQ(input.caption, 40);
    EXPECT_EQ(input.rightInset, 140);

    struct Case {
        int x, y;
        ResizeZone zone;
    };
    // With a width of 1120, a height of 820 and a border of 8, the right edge starts at x = 1112
    // and the bottom edge at y = 812. The inset starts at 1120 - 140 = 980, so 979 is the last x
    // that drags the window.
    const std::vector<Case> cases = {
        {500, 20, ResizeZone::caption},
        {1000, 20, ResizeZone::client},  // in the right inset
        {500, 2, ResizeZone::top},
        {2, 2, ResizeZone::topLeft},
        {1118, 2, ResizeZone::client},  // the inset is tested before the corners
        {2, 20, ResizeZone::left},      // edges win over the caption band
        {1118, 400, ResizeZone::right},
        {500, 818, ResizeZone::bottom},
        {2, 818, ResizeZone::bottomLeft},
        {1118, 818, ResizeZone::bottomRight},
        {500, 400, ResizeZone::client},
        {500, 40, ResizeZone::client},  // the band ends above y = caption
        {979, 20, ResizeZone::caption},
        {980, 20, ResizeZone::client},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyHit(input, c.x, c.y), c.zone) << c.x << "," << c.y;
    }
}

TEST(WindowGeometry, ScalesTheBandAndTheBorderAt144Dpi) {
    // Zero frame metrics leave the 6-pixel minimum to decide the border: 6 * 144 / 96 = 9. The
    // band becomes 40 * 1.5 = 60 and the inset 140 * 1.5 = 210.
    const HitTestInput input = MakeHitTestInput(1680, 1230, 144, 0, 0, 40.0, 140.0, false);
    EXPECT_EQ(input.caption, 60);
    EXPECT_EQ(input.rightInset, 210);
    EXPECT_EQ(input.border, 9);
    EXPECT_EQ(ClassifyHit(input, 800, 59), ResizeZone::caption);
    EXPECT_EQ(ClassifyHit(input, 800, 60), ResizeZone::client);
    EXPECT_EQ(ClassifyHit(input, 1680 - 210, 30), ResizeZone::client);
    EXPECT_EQ(ClassifyHit(input, 1680 - 211, 30), ResizeZone::caption);
    // The border covers x from 0 to 8, so 9 is the first client pixel.
    EXPECT_EQ(ClassifyHit(input, 8, 600), ResizeZone::left);
    EXPECT_EQ(ClassifyHit(input, 9, 600), ResizeZone::client);
    // Large system frames win over the 6-pixel minimum.
    EXPECT_EQ(HitTestBorder(144, 8, 6), 14);
    EXPECT_EQ(HitTestBorder(0, 0, 0), 6);  // no DPI reported counts as 96
}

// The border is still 8 here, but the maximised flag turns the edges off: a corner inside the band
// counts as caption, and one outside it as client.
TEST(WindowGeometry, MaximisedWindowHasNoResizeZones) {
    const HitTestInput input = Client(96, true);
    EXPECT_EQ(ClassifyHit(input, 2, 2), ResizeZone::caption);
    EXPECT_EQ(ClassifyHit(input, 500, 2), ResizeZone::caption);
    EXPECT_EQ(ClassifyHit(input, 2, 400), ResizeZone::client);
    EXPECT_EQ(ClassifyHit(input, 1118, 818), ResizeZone::client);
}

TEST(WindowGeometry, WithoutACaptionBandOnlyEdgesRemain) {
    HitTestInput input = Client(96);
    input.caption = 0;
    // With the inset gone too, the point (1118, 2), client in the 96 DPI table, becomes the top
    // right corner.
    input.rightInset = 0;
    EXPECT_EQ(ClassifyHit(input, 500, 20), ResizeZone::client);
    EXPECT_EQ(ClassifyHit(input, 1118, 2), ResizeZone::topRight);
    EXPECT_EQ(ClassifyHit(input, 500, 2), ResizeZone::top);

    // A band without an inset reaches the right edge, which still wins.
    input.caption = 40;
    EXPECT_EQ(ClassifyHit(input, 1100, 20), ResizeZone::caption);
    // The right edge starts at 1120 - 8 = 1112, so 1115 resizes while 1100 still drags.
    EXPECT_EQ(ClassifyHit(input, 1115, 20), ResizeZone::right);

    // A width of zero gives client even at (0, 0), which would otherwise lie in the top left
    // corner.
    const HitTestInput empty{0, 820, 8, 40, 140, false};
    EXPECT_EQ(ClassifyHit(empty, 0, 0), ResizeZone::client);
}

TEST(WindowGeometry, ZonesMapToWin32HitTestCodes) {
    // The zones are written as numbers, which pins the order of the ResizeZone enumerators:
    // reordering them breaks this table. The codes are Win32's own, such as HTCAPTION = 2, HTLEFT
    // = 10 and HTBOTTOMRIGHT = 17. Values outside the enumerators, 10 and -1, give HTCLIENT = 1.
    const std::vector<std::pair<int, int>> cases = {{0, 1},  {1, 2},  {2, 10}, {3, 11},
                                                    {4, 12}, {5, 15}, {6, 13}, {7, 14},
                                                    {8, 16}, {9, 17}, {10, 1}, {-1, 1}};
    for (auto [zone, code] : cases) {
        EXPECT_EQ(ZoneToHitTest(static_cast<ResizeZone>(zone)), code) << zone;
    }
}

// Client stands for "no edge" here. Matching is case-sensitive and trims no blanks, and "caption"
// is refused because it names a zone but not an edge.
TEST(WindowGeometry, ParsesExactEdgeWordsOnly) {
    const std::vector<std::pair<std::string, ResizeZone>> cases = {
        {"left", ResizeZone::left},
        {"right", ResizeZone::right},
        {"top", ResizeZone::top},
        {"bottom", ResizeZone::bottom},
        {"topLeft", ResizeZone::topLeft},
        {"topRight", ResizeZone::topRight},
        {"bottomLeft", ResizeZone::bottomLeft},
        {"bottomRight", ResizeZone::bottomRight},
        {"Left", ResizeZone::client},
        {"topleft", ResizeZone::client},
        {" left", ResizeZone::client},
        {"left ", ResizeZone::client},
        {"caption", ResizeZone::client},
        {"", ResizeZone::client},
    };
    for (const auto& [word, zone] : cases) EXPECT_EQ(ParseResizeEdge(word), zone) << word;
}

TEST(WindowGeometry, MinimumTrackSizeFollowsDpi) {
    struct Case {
        int dpi, width, height;
    };
    // The base is 420 x 560 at 96 DPI, so 120 DPI gives 420 * 120 / 96 = 525 and 560 * 120 / 96 =
    // 700. A DPI of 0 counts as 96.
    for (const Case& c : std::vector<Case>{
             {96, 420, 560}, {120, 525, 700}, {144, 630, 840}, {168, 735, 980}, {0, 420, 560}}) {
        const PixelSize size = MinTrackSize(c.dpi);
        EXPECT_EQ(size.width, c.width) << c.dpi;
        EXPECT_EQ(size.height, c.height) << c.dpi;
    }
    // Truncated, not rounded: 97/96 of 420 is 424.4 and of 560 is 565.8.
    const PixelSize odd = MinTrackSize(97);
    EXPECT_EQ(odd.width, 424);
    EXPECT_EQ(odd.height, 565);
}

// The work area comes first and the monitor second. The resulting position is relative to the
// monitor's corner: a work area at -1920 on a monitor at -1920 gives x = 0.
TEST(WindowGeometry, MaximisedBoundsKeepTheTaskbarVisible) {
    // Taskbar at the bottom of a secondary monitor left of the primary.
    EXPECT_EQ(MaximizedBounds({-1920, 0, 0, 1040}, {-1920, 0, 0, 1080}),
              (Placement{0, 0, 1920, 1040}));
    // Taskbar on the left.
    EXPECT_EQ(MaximizedBounds({60, 0, 1920, 1080}, {0, 0, 1920, 1080}),
              (Placement{60, 0, 1860, 1080}));
    // An empty work area falls back to the whole monitor.
    EXPECT_EQ(MaximizedBounds({100, 100, 100, 900}, {0, 0, 2560, 1440}),
              (Placement{0, 0, 2560, 1440}));
    // A negative height counts as empty, just as a zero width does.
    EXPECT_EQ(MaximizedBounds({0, 0, 1920, -5}, {0, 0, 1920, 1080}), (Placement{0, 0, 1920, 1080}));
}

TEST(WindowGeometry, ClampsCaptionMetrics) {
    struct Case {
        double height, inset, wantHeight, wantInset;
    };
    // Height is held to 0..200 and inset to 0..600, each on its own. NaN must become 0; if it got
    // through, the comparison would fail, since NaN equals nothing.
    const std::vector<Case> cases = {
        {1000, -5, 200, 0},   {0, 0, 0, 0},      {40, 138, 40, 138},
        {200, 600, 200, 600}, {-1, 601, 0, 600}, {NAN, NAN, 0, 0},
    };
    for (const Case& c : cases) {
        const CaptionMetrics m = ClampCaptionMetrics(c.height, c.inset);
        EXPECT_EQ(m.height, c.wantHeight) << c.height;
        EXPECT_EQ(m.rightInset, c.wantInset) << c.inset;
    }
}

TEST(WindowGeometry, InitialPlacementFitsTheWorkArea) {
    struct Case {
        const char* what;
        std::optional<PixelRect> work;
        double scale;
        Placement want;
    };
    // The window is centred in the work area: (1920 - 1120) / 2 = 400 and (1040 - 820) / 2 = 110,
    // plus the area's origin. Height never drops below 600, even in a 500-high area, where y stays
    // at 0 instead of going negative. In the -2561 row the origin truncates toward zero to -1707,
    // so x = -1707 + 293 = -1414. Its height is scaled as a difference: 1400 / 1.5 gives 933 and y
    // = 200 + 56, while subtracting truncated edges (1134 - 200 = 934) would give 257.
    const std::vector<Case> cases = {
        {"no work area", std::nullopt, 1.0, {10, 10, 1120, 820}},
        {"1920x1040", PixelRect{0, 0, 1920, 1040}, 1.0, {400, 110, 1120, 820}},
        {"1920x1040 below a top taskbar", PixelRect{0, 40, 1920, 1080}, 1.0, {400, 150, 1120, 820}},
        {"1366x728", PixelRect{0, 0, 1366, 728}, 1.0, {123, 6, 1120, 716}},
        {"1280x600", PixelRect{0, 0, 1280, 600}, 1.0, {80, 0, 1120, 600}},
        {"1280x600 at top 30", PixelRect{0, 30, 1280, 630}, 1.0, {80, 30, 1120, 600}},
        {"shorter than 600", PixelRect{0, 0, 1024, 500}, 1.0, {0, 0, 1024, 600}},
        {"narrow", PixelRect{0, 0, 800, 1040}, 1.0, {0, 110, 800, 820}},
        // 2560 / 1.5 = 1706.67 and 1400 / 1.5 = 933.33, both truncated.
        {"150% on 2560x1400", PixelRect{0, 0, 2560, 1400}, 1.5, {293, 56, 1120, 820}},
        {"150% with an origin", PixelRect{-2561, 301, -1, 1701}, 1.5, {-1414, 256, 1120, 820}},
        {"no scale", PixelRect{0, 0, 1920, 1040}, 0.0, {400, 110, 1120, 820}},
    };
    for (const Case& c : cases) EXPECT_EQ(InitialWindowRect(c.work, c.scale), c.want) << c.what;
}

}  // namespace
