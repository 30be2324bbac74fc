#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

// The app's light theme. Every screen gets the same one whatever the system's dark-mode setting.
namespace theme {

// The tonal colour roles of a light scheme, named as in the toolkit's design system.
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer;
    QColor surfaceContainerHigh, surfaceContainerHighest;
    QColor onSurface, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;
};

// The light scheme derived from `seed` alone, before the app's own colours replace the roles
// the brand must not change. Tones follow the light scheme: roles 40, on-roles 100, containers
// 90, on-containers 10; surfaces from the neutral palette.
ColorScheme tonalScheme(const QColor& seed);

// The colour of `hue` (degrees, OKLCH) and `chroma` (OKLCH) whose CIE lightness L* is `tone`
// (0..100), with the chroma reduced as far as sRGB needs.
QColor tonalColor(qreal hue, qreal chroma, qreal tone);
// CIE L* of a colour, 0..100.
qreal toneOf(const QColor& color);

struct Theme {
    ColorScheme colors;
    QColor page;         // page background
    QColor canvas;       // transparent
    QColor dialog;       // dialogs and bottom sheets
    QColor dialogScrim;  // ink at about 30 %
    QColor splash;       // press feedback: ink 7 %
    QColor highlight;    // ink 4 %
    QColor focus;        // accent 38 %
    QColor icon;
    QColor hint;
    QColor switchThumb, switchTrackOn, switchTrackOff;

    // Window page, Base and Button white, text ink, highlight and links accent, placeholder hint.
    QPalette palette() const;
    // Dividers, input fields, progress bars, scroll bars, dialogs and tooltips.
    QString styleSheet() const;
};

Theme appTheme(const QColor& seed);

// Installs the palette and the style sheet app-wide.
void apply(QApplication& app, const Theme& theme);
// The style sheet on `root` and its children; the palette app-wide all the same, because widgets
// that a style sheet rule reaches start from the application's palette rather than their
// parent's (a field would otherwise lose the hint and ink colours), and so do dialogs.
void apply(QWidget* root, const Theme& theme);

}  // namespace theme
