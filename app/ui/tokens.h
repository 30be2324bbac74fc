#pragma once

#include <QColor>
#include <QRgb>

// The colours that carry meaning, shared by the UI kit, the theme and the shell's furniture.
namespace tokens {

inline constexpr QRgb kBrandBlue = 0xFF376FBC;      // primary actions, info toasts, the glow
inline constexpr QRgb kGradientStart = 0xFF3E78C5;  // brand gradient, top left...
inline constexpr QRgb kGradientEnd = 0xFF3268B2;    // ...to bottom right
inline constexpr QRgb kErrorRed = 0xFFAE473C;
inline constexpr QRgb kSuccessGreen = 0xFF3C7860;
inline constexpr QRgb kWarningAmber = 0xFFAD6835;
inline constexpr QRgb kInk = 0xFF253547;
inline constexpr QRgb kMuted = 0xFF667485;
inline constexpr QRgb kOutline = 0xFFDDE4ED;
inline constexpr QRgb kPage = 0xFFF6F8FC;

// The shell's palette adds these.
inline constexpr QRgb kSoftTint = 0xFFEDF2FA;      // account tile, hovered caption buttons
inline constexpr QRgb kSelectedTint = 0xFFE5EEFC;  // the selected rail entry
inline constexpr QRgb kHint = 0xFF8C99A8;          // hint text of input fields
inline constexpr QRgb kSwitchOff = 0xFFD9D9D9;     // track of a switch that is off
inline constexpr QRgb kScrim = 0x4D253547;         // behind dialogs

inline QColor color(QRgb argb) {
    return QColor::fromRgba(argb);
}

}  // namespace tokens

#include <QFont>

namespace tokens {

// Text sizes are given in logical pixels. Qt works at 96 logical dots per inch on every platform
// we run on, so a pixel is three quarters of a point; point sizes keep fractional sizes (12.5).
inline QFont font(qreal pixels, int weight = QFont::Normal, qreal letterSpacing = 0) {
    QFont f;
    f.setPointSizeF(pixels * 0.75);
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

}  // namespace tokens
