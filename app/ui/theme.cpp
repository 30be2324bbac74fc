/*
 * Builds the light theme from one seed colour and turns it into a Qt palette and a style sheet.
 * The seed is taken to OKLab for its hue and chroma, and each role is then a tone of a palette on
 * that hue, found by searching for the lightness with the right luminance. appTheme() lays the
 * fixed token colours over that scheme, and apply() installs the result. The colour maths works on
 * linear channels, so values pass through toLinear() on the way in and toGamma() on the way out.
 */
#include "app/ui/theme.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ui/tokens.h"

namespace theme {

namespace {

using Vec3 = std::array<double, 3>;

// Undoes the sRGB transfer curve for one channel in 0..1; the straight piece near black avoids the
// steep start of a pure power curve.
double toLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double toGamma(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Björn Ottosson's OKLab, from and to linear sRGB.
Vec3 oklabFromLinear(const Vec3& rgb) {
    // Each row of weights adds up to 1, so a grey gives three equal values and ends with a and b
    // at practically 0. White gives lightness 1.
    const double l =
        std::cbrt(0.4122214708 * rgb[0] + 0.5363325363 * rgb[1] + 0.0514459929 * rgb[2]);
    const double m =
        std::cbrt(0.2119034982 * rgb[0] + 0.6806995451 * rgb[1] + 0.1073969566 * rgb[2]);
    const double s =
        std::cbrt(0.0883024619 * rgb[0] + 0.2817188376 * rgb[1] + 0.6299787005 * rgb[2]);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double cube(double x) {
    return x * x * x;
}

// Called tens of thousands of times while a scheme is worked out at start: cubes by multiplying,
// not through pow.
Vec3 linearFromOklab(const Vec3& lab) {
    // Nothing is clamped here: a colour sRGB cannot show comes out with a channel below 0 or above
    // 1, which is what inGamut() looks for.
    const double l = cube(lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2]);
    const double m = cube(lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2]);
    const double s = cube(lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2]);
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool inGamut(const Vec3& rgb) {
    // Leaves room for rounding, so that colours right on the edge, such as white, are not turned
    // down.
    constexpr double e = 1e-7;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -e && c <= 1 + e; });
}

double luminance(const Vec3& rgb) {
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

// The two pieces meet at tone 8: the cube root of 216/24389 is 6/29, and 116 * 6/29 - 16 = 8.
double toneFromLuminance(double y) {
    return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389 / 27;
}

double luminanceFromTone(double tone) {
    // The inverse of toneFromLuminance(). Tone 40 gives (56/116) cubed, about 0.1125.
    const double f = (tone + 16) / 116;
    return tone > 8 ? f * f * f : tone * 27 / 24389;
}

// The most chroma up to `chroma` that sRGB can show at this lightness and hue. The hue's
// direction is worked out once for the whole search (the same values each step would compute).
Vec3 clipToGamut(double lightness, double chroma, double hue) {
    const double h = hue * M_PI / 180;
    const double cosH = std::cos(h), sinH = std::sin(h);
    auto at = [&](double c) { return linearFromOklab({lightness, c * cosH, c * sinH}); };
    Vec3 rgb = at(chroma);
    if (inGamut(rgb)) return rgb;
    // Throughout the search low is showable and high is not. It starts from chroma 0, a grey,
    // which fits for any lightness in 0..1. 24 halvings bring a chroma of 0.16 down to a step of
    // about 1e-8.
    double low = 0, high = chroma;
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2;
        (inGamut(at(mid)) ? low : high) = mid;
    }
    // Takes low, not the midpoint, because only low is known to be in gamut.
    return at(low);
}

QColor fromLinear(const Vec3& rgb) {
    // The inner clamp removes the overshoot that inGamut() tolerates, the outer one any rounding
    // of the curve itself.
    auto channel = [](double c) { return std::clamp(toGamma(std::clamp(c, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

Vec3 linearOf(const QColor& color) {
    // The colour may be held in another model such as HSV; alpha plays no part in the result.
    const QColor c = color.toRgb();
    return {toLinear(c.redF()), toLinear(c.greenF()), toLinear(c.blueF())};
}

// One hue at varying lightness. The chroma is an upper limit: very light and very dark tones may
// get less. Every tone() call runs the whole search again, so results are worth keeping.
struct TonalPalette {
    double hue;
    double chroma;
    QColor tone(double t) const { return tonalColor(hue, chroma, t); }
};

QColor withAlpha(QRgb rgb, double opacity) {
    QColor c = tokens::color(rgb);
    c.setAlphaF(float(opacity));
    return c;
}

// Alpha is written on the same 0..255 scale as the channels: opaque white is rgba(255, 255, 255,
// 255).
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

}  // namespace

QColor tonalColor(qreal hue, qreal chroma, qreal tone) {
    // The ends are exact whatever the hue and chroma, and skip the search.
    if (tone <= 0) return QColor(0, 0, 0);
    if (tone >= 100) return QColor(255, 255, 255);
    // OKLab lightness is close to L* but not equal to it off the grey axis, and the gamut clip
    // moves it further; search the lightness that lands on the tone's luminance.
    const double target = luminanceFromTone(tone);
    // Bisection, relying on luminance rising with lightness. For a grey of tone 40 the target is
    // 0.1125: the first guess 0.5 has luminance 0.125, so high drops to 0.5; 0.25 has about 0.016,
    // so low rises to it; the search closes in on 0.483. Each step can cost 26 conversions inside
    // clipToGamut(), so a tone takes up to about 750.
    double low = 0, high = 1;
    for (int i = 0; i < 28; ++i) {
        const double mid = (low + high) / 2;
        (luminance(clipToGamut(mid, chroma, hue)) < target ? low : high) = mid;
    }
    return fromLinear(clipToGamut((low + high) / 2, chroma, hue));
}

qreal toneOf(const QColor& color) {
    return toneFromLuminance(luminance(linearOf(color)));
}

ColorScheme tonalScheme(const QColor& seed) {
    const Vec3 lab = oklabFromLinear(linearOf(seed));
    const double seedChroma = std::hypot(lab[1], lab[2]);
    // atan2 gives -180..180; adding 360 before the remainder keeps the hue from going negative, so
    // -90 becomes 270.
    const double hue = std::fmod(std::atan2(lab[2], lab[1]) * 180 / M_PI + 360, 360);
    // A grey seed has no hue to speak of; it gives a grey scheme rather than an arbitrary red.
    const double vividness = std::min(1.0, seedChroma / 0.05);

    // Only the seed's hue passes through unchanged. Its chroma acts as a scale that is full from
    // 0.05 up: a seed of chroma 0.02 gives 0.4, so primary gets 0.04 here instead of 0.10.
    const TonalPalette primary{hue, 0.10 * vividness};
    const TonalPalette secondary{hue, 0.04 * vividness};
    // Turned 60 degrees from the seed and wrapped, so 330 becomes 30.
    const TonalPalette tertiary{std::fmod(hue + 60, 360), 0.065 * vividness};
    const TonalPalette neutral{hue, 0.012 * vividness};
    const TonalPalette neutralVariant{hue, 0.02 * vividness};
    // Independent of the seed and not scaled, so errors keep their colour even in a grey scheme.
    const TonalPalette error{29, 0.16};

    ColorScheme s;
    // A tone fixes the luminance, so contrast hardly depends on the hue: 100 on 40 is about 6.5 to
    // 1, and 10 on 90 about 13 to 1.
    auto roles = [](const TonalPalette& p, QColor& role, QColor& on, QColor& container,
                    QColor& onContainer) {
        role = p.tone(40);
        on = p.tone(100);
        container = p.tone(90);
        onContainer = p.tone(10);
    };
    roles(primary, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    roles(secondary, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    roles(tertiary, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    roles(error, s.error, s.onError, s.errorContainer, s.onErrorContainer);
    s.surface = neutral.tone(98);
    s.surfaceDim = neutral.tone(87);
    s.surfaceBright = neutral.tone(98);
    s.surfaceContainerLowest = neutral.tone(100);
    s.surfaceContainerLow = neutral.tone(96);
    s.surfaceContainer = neutral.tone(94);
    s.surfaceContainerHigh = neutral.tone(92);
    s.surfaceContainerHighest = neutral.tone(90);
    s.onSurface = neutral.tone(10);
    s.onSurfaceVariant = neutralVariant.tone(30);
    s.outline = neutralVariant.tone(50);
    s.outlineVariant = neutralVariant.tone(80);
    s.inverseSurface = neutral.tone(20);
    s.onInverseSurface = neutral.tone(95);
    s.inversePrimary = primary.tone(80);
    s.shadow = neutral.tone(0);
    s.scrim = neutral.tone(0);
    return s;
}

Theme appTheme(const QColor& seed) {
    ColorScheme s = tonalScheme(seed);
    // The brand's seed never reaches the primary colour, the surfaces or the text.
    const QColor white(Qt::white);
    // Roles not assigned below, such as secondary, tertiary and the primary container, keep what
    // the seed gave them.
    s.primary = tokens::color(tokens::kBrandBlue);
    s.onPrimary = white;
    s.surface = s.surfaceDim = s.surfaceBright = white;
    s.surfaceContainerLowest = s.surfaceContainer = white;
    s.surfaceContainerHigh = s.surfaceContainerHighest = white;
    // The one surface role that is not white: it matches the page background.
    s.surfaceContainerLow = tokens::color(tokens::kPage);
    s.onSurface = tokens::color(tokens::kInk);
    s.onSurfaceVariant = tokens::color(tokens::kMuted);
    s.outline = s.outlineVariant = tokens::color(tokens::kOutline);
    s.error = tokens::color(tokens::kErrorRed);

    Theme t;
    // A copy, so changes to the scheme have to be made above this line.
    t.colors = s;
    t.page = tokens::color(tokens::kPage);
    t.canvas = Qt::transparent;
    t.dialog = white;
    t.dialogScrim = tokens::color(tokens::kScrim);
    t.splash = withAlpha(tokens::kInk, 0.07);
    t.highlight = withAlpha(tokens::kInk, 0.04);
    t.focus = withAlpha(tokens::kBrandBlue, 0.38);
    t.icon = tokens::color(tokens::kInk);
    t.hint = tokens::color(tokens::kHint);
    t.switchThumb = white;
    t.switchTrackOn = tokens::color(tokens::kBrandBlue);
    t.switchTrackOff = tokens::color(tokens::kSwitchOff);
    return t;
}

QPalette Theme::palette() const {
    const ColorScheme& s = colors;
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Disabled widgets differ only in their three text roles, which take the hint colour;
        // backgrounds and the accent stay.
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, page);
        p.setColor(group, QPalette::WindowText, disabled ? hint : s.onSurface);
        p.setColor(group, QPalette::Base, s.surface);
        p.setColor(group, QPalette::AlternateBase, page);
        p.setColor(group, QPalette::Text, disabled ? hint : s.onSurface);
        p.setColor(group, QPalette::PlaceholderText, hint);
        p.setColor(group, QPalette::Button, s.surface);
        p.setColor(group, QPalette::ButtonText, disabled ? hint : s.onSurface);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Highlight, s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::LinkVisited, s.primary);
        // Inverted, ink behind white, in line with the QToolTip rule in styleSheet().
        p.setColor(group, QPalette::ToolTipBase, s.onSurface);
        p.setColor(group, QPalette::ToolTipText, Qt::white);
        // Styles draw bevels and frames from these five roles, so they are set from the theme
        // rather than left to Qt's defaults.
        p.setColor(group, QPalette::Light, Qt::white);
        p.setColor(group, QPalette::Midlight, page);
        p.setColor(group, QPalette::Mid, s.outline);
        p.setColor(group, QPalette::Dark, s.onSurfaceVariant);
        p.setColor(group, QPalette::Shadow, s.onSurface);
    }
    return p;
}

QString Theme::styleSheet() const {
    const ColorScheme& s = colors;
    const QString line = css(s.outline);
    const QString accent = css(s.primary);
    QColor track = s.primary;
    track.setAlphaF(0.16f);
    QColor thumb = s.onSurface;
    thumb.setAlphaF(0.22f);
    QColor thumbHover = s.onSurface;
    thumbHover.setAlphaF(0.38f);

    // Frame shapes 4 and 5 are QFrame's HLine and VLine, drawn as one-pixel dividers. The markers
    // are numbered by the order of the arguments at the end and may repeat: %1 outline, %2 accent,
    // %3 surface, %4 on-primary, %5 progress track, %6 and %7 scroll handle at rest and hovered,
    // %8 ink. A new colour needs the next number and a new last argument.
    return QStringLiteral(R"(
QFrame[frameShape="4"], QFrame[frameShape="5"] {
    border: none;
    background: %1;
}
QFrame[frameShape="4"] { min-height: 1px; max-height: 1px; }
QFrame[frameShape="5"] { min-width: 1px; max-width: 1px; }
QLineEdit, QTextEdit, QPlainTextEdit {
    background: %3;
    border: 1px solid %1;
    border-radius: 12px;
    padding: 14px;
    selection-background-color: %2;
    selection-color: %4;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: %2; }
QProgressBar {
    border: none;
    border-radius: 2px;
    background: %5;
    text-align: center;
}
QProgressBar::chunk { background: %2; border-radius: 2px; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }
QScrollBar::handle { background: %6; border-radius: 2px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %7; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QDialog { background: %3; }
QToolTip { background: %8; color: %4; border: none; padding: 6px 8px; }
)")
        .arg(line, accent, css(s.surface), css(s.onPrimary), css(track), css(thumb),
             css(thumbHover), css(s.onSurface));
}

void apply(QApplication& app, const Theme& theme) {
    app.setPalette(theme.palette());
    app.setStyleSheet(theme.styleSheet());
}

void apply(QWidget* root, const Theme& theme) {
    QApplication::setPalette(theme.palette());
    // Set on the root as well, so its subtree inherits these colours from it directly. The root
    // must not be null.
    root->setPalette(theme.palette());
    root->setStyleSheet(theme.styleSheet());
}

}  // namespace theme
