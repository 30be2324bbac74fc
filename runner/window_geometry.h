#pragma once

#include <optional>
#include <string_view>

namespace runner {

// The frameless main window's geometry as pure functions: hit testing, minimum and maximised
// sizes, caption metrics and the first placement. The window classes feed them what Windows
// reports and apply what they return.

enum class ResizeZone : int {
    client = 0,
    caption = 1,
    left = 2,
    right = 3,
    top = 4,
    bottom = 5,
    topLeft = 6,
    topRight = 7,
    bottomLeft = 8,
    bottomRight = 9,
};

// Win32 hit-test codes (HTCLIENT ... HTBOTTOMRIGHT); anything out of range gives HTCLIENT (1).
int ZoneToHitTest(ResizeZone zone);

// All in physical pixels.
struct HitTestInput {
    int width = 0;
    int height = 0;
    int border = 0;
    int caption = 0;
    int rightInset = 0;
    bool maximized = false;
};

// (x, y) in client coordinates. Corners before edges, edges before the caption band, except that
// the band's right inset stays client area (the app's own buttons live there).
ResizeZone ClassifyHit(const HitTestInput& input, int x, int y);

// DPI 0 or less counts as 96 everywhere below.
int HitTestBorder(int dpi, int frame, int paddedBorder);
// A logical length at this DPI, truncated: the caption height and right inset.
int ScaleToDpi(int dpi, double logical);
HitTestInput MakeHitTestInput(int width, int height, int dpi, int frame, int paddedBorder,
                              double captionHeight, double rightInset, bool maximized);

struct PixelSize {
    int width = 0;
    int height = 0;
};

struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Placement&, const Placement&) = default;
};

PixelSize MinTrackSize(int dpi);

// Where a maximised window goes, relative to its monitor: the work area, so the taskbar stays
// visible; the whole monitor when the work area is empty.
Placement MaximizedBounds(const PixelRect& workArea, const PixelRect& monitor);

struct CaptionMetrics {
    double height = 40.0;
    double rightInset = 140.0;
};

// Height to 0..200, inset to 0..600; negative (and NaN) gives 0.
CaptionMetrics ClampCaptionMetrics(double height, double rightInset);

// Exact, case-sensitive edge words of "startResize"; anything else is client.
ResizeZone ParseResizeEdge(std::string_view edge);

// The first placement in logical units. `workArea` is the primary work area in physical pixels
// (none when Windows would not say); `scale` is its DPI / 96.
Placement InitialWindowRect(const std::optional<PixelRect>& workArea, double scale);

}  // namespace runner
