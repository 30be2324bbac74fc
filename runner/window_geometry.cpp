/*
 * Does the window's geometry as plain arithmetic, without state or system calls. For hit testing,
 * MakeHitTestInput scales the logical caption metrics to pixels, ClassifyHit picks the zone under
 * a point, and ZoneToHitTest gives the number Windows expects for it. The rest covers the minimum,
 * maximised and first placement of the window, and cleans up values that come from the app.
 */
#include "runner/window_geometry.h"

#include <algorithm>

namespace runner {

namespace {

constexpr int kDefaultDpi = 96;

// A DPI of 0 or less counts as 96, so a failed query cannot scale sizes to nothing.
int EffectiveDpi(int dpi) {
    return dpi > 0 ? dpi : kDefaultDpi;
}

// Comparisons with NaN are false, so NaN lands on 0 too.
double ClampTo(double value, double max) {
    if (!(value > 0.0)) return 0.0;
    return value > max ? max : value;
}

}  // namespace

// These are the WM_NCHITTEST results of Windows, from HTCLIENT (1) and HTCAPTION (2) to
// HTBOTTOMRIGHT (17). The bottom edge is 15, after the two top corners.
int ZoneToHitTest(ResizeZone zone) {
    switch (zone) {
        case ResizeZone::caption:
            return 2;
        case ResizeZone::left:
            return 10;
        case ResizeZone::right:
            return 11;
        case ResizeZone::top:
            return 12;
        case ResizeZone::bottom:
            return 15;
        case ResizeZone::topLeft:
            return 13;
        case ResizeZone::topRight:
            return 14;
        case ResizeZone::bottomLeft:
            return 16;
        case ResizeZone::bottomRight:
            return 17;
        case ResizeZone::client:
            break;
    }
    return 1;
}

// Takes x and y from the window's top left corner. The order decides overlaps: button inset, then
// borders, then caption. At 1000 by 700 with caption 40, inset 140 and border 8, (900, 3) is
// client, (500, 3) is top and (500, 20) is caption.
ResizeZone ClassifyHit(const HitTestInput& input, int x, int y) {
    const int width = input.width;
    const int height = input.height;
    if (width <= 0 || height <= 0) return ResizeZone::client;

    bool inCaption = false;
    if (input.caption > 0 && y < input.caption) {
        // The app's buttons sit in the inset; not even the top edge may take their clicks.
        if (x >= width - std::max(input.rightInset, 0)) return ResizeZone::client;
        inCaption = true;
    }

    const int border = input.border;
    if (!input.maximized && border > 0) {
        const bool top = y < border;
        const bool bottom = y >= height - border;
        const bool left = x < border;
        const bool right = x >= width - border;
        // Corners go before sides, because a corner point also satisfies both of its side tests.
        if (top && left) return ResizeZone::topLeft;
        if (top && right) return ResizeZone::topRight;
        if (bottom && left) return ResizeZone::bottomLeft;
        if (bottom && right) return ResizeZone::bottomRight;
        if (top) return ResizeZone::top;
        if (bottom) return ResizeZone::bottom;
        if (left) return ResizeZone::left;
        if (right) return ResizeZone::right;
    }
    return inCaption ? ResizeZone::caption : ResizeZone::client;
}

int HitTestBorder(int dpi, int frame, int paddedBorder) {
    // Multiplying first keeps the integer division from losing more than the final fraction: 144
    // DPI gives 9 and 120 gives 7. A thicker system frame wins over this minimum.
    return std::max(EffectiveDpi(dpi) * 6 / kDefaultDpi, frame + paddedBorder);
}

int ScaleToDpi(int dpi, double logical) {
    // The cast drops the fraction: 41 logical pixels at 120 DPI are 51.25, so 51.
    return static_cast<int>(EffectiveDpi(dpi) / double(kDefaultDpi) * logical);
}

HitTestInput MakeHitTestInput(int width, int height, int dpi, int frame, int paddedBorder,
                              double captionHeight, double rightInset, bool maximized) {
    HitTestInput input;
    input.width = width;
    input.height = height;
    input.border = HitTestBorder(dpi, frame, paddedBorder);
    input.caption = ScaleToDpi(dpi, captionHeight);
    input.rightInset = ScaleToDpi(dpi, rightInset);
    input.maximized = maximized;
    return input;
}

PixelSize MinTrackSize(int dpi) {
    return {ScaleToDpi(dpi, 420.0), ScaleToDpi(dpi, 560.0)};
}

Placement MaximizedBounds(const PixelRect& workArea, const PixelRect& monitor) {
    if (workArea.Width() <= 0 || workArea.Height() <= 0) {
        return {0, 0, monitor.Width(), monitor.Height()};
    }
    // The position is relative to the monitor, not the desktop: a monitor starting at 1920 whose
    // work area starts at 1968 gives x = 48.
    return {workArea.left - monitor.left, workArea.top - monitor.top, workArea.Width(),
            workArea.Height()};
}

CaptionMetrics ClampCaptionMetrics(double height, double rightInset) {
    return {ClampTo(height, 200.0), ClampTo(rightInset, 600.0)};
}

ResizeZone ParseResizeEdge(std::string_view edge) {
    struct Word {
        std::string_view text;
        ResizeZone zone;
    };
    static constexpr Word kWords[] = {
        {"left", ResizeZone::left},
        {"right", ResizeZone::right},
        {"top", ResizeZone::top},
        {"bottom", ResizeZone::bottom},
        {"topLeft", ResizeZone::topLeft},
        {"topRight", ResizeZone::topRight},
        {"bottomLeft", ResizeZone::bottomLeft},
        {"bottomRight", ResizeZone::bottomRight},
    };
    // The match is exact and case-sensitive. "caption" is not in the table, so it yields client
    // like any unknown word.
    for (const Word& word : kWords) {
        if (word.text == edge) return word.zone;
    }
    return ResizeZone::client;
}

Placement InitialWindowRect(const std::optional<PixelRect>& workArea, double scale) {
    if (!workArea) return {10, 10, 1120, 820};
    // Written so that NaN fails the test too, which keeps the divisions below away from zero,
    // negative and NaN scales.
    if (!(scale > 0.0)) scale = 1.0;

    const int workWidth = static_cast<int>(workArea->Width() / scale);
    const int workHeight = static_cast<int>(workArea->Height() / scale);
    // Everything from here on is in logical units. A 1920 by 1040 work area at scale 1.5 becomes
    // 1280 by 693, giving a height of 681, a width of 1120 and, from a zero origin, the position
    // (80, 6).
    const int height = std::clamp(workHeight - 12, 600, 820);
    // No lower bound on the width: the minimum track size takes over once the window exists.
    const int width = std::min(workWidth, 1120);
    const int x = std::max((workWidth - width) / 2, 0) + static_cast<int>(workArea->left / scale);
    // The lower bound of 600 can exceed a short work area. At 500 high the centring offset would
    // be -50; the max makes it 0, so the title bar stays inside and the bottom overhangs.
    const int y = std::max((workHeight - height) / 2, 0) + static_cast<int>(workArea->top / scale);
    return {x, y, width, height};
}

}  // namespace runner
