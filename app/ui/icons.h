#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The app's icons, drawn from vector shapes so they stay sharp at any size and take any colour.
namespace icons {

enum class Glyph {
    info,          // "i" in a circle
    check,         // a check mark in a circle
    error,         // "!" in a circle
    help,          // "?" in a circle
    chevronRight,  // ">"
    home,
    servers,       // a globe or a list of nodes
    plans,         // a shopping bag or a tag
    orders,        // a receipt
    settings,      // a gear
    support,       // a speech bubble
};

// A square pixmap of `size` logical pixels for the device pixel ratio `dpr`.
QPixmap pixmap(Glyph glyph, const QColor& color, int size, qreal dpr = 1.0);
QIcon icon(Glyph glyph, const QColor& color, int size);

}  // namespace icons
