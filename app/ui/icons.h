#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

// The app's icons, drawn from vector shapes so they stay sharp at any size and take any colour.
namespace icons {

enum class Glyph {
    info,          // "i" in a circle
    check,         // a check mark in a circle
    error,         // "!" in a circle
    help,          // "?" in a circle
    chevronRight,  // ">"
    home,          // a house
    servers,       // a globe
    subscription,  // a document
    plans,         // a membership card
    orders,        // a long receipt
    settings,      // a gear
    support,       // a speech bubble
    wallet,        // a wallet with its clasp
    tag,           // a price tag
    replay,        // a circular arrow
    clock,         // a clock face
    cancel,        // a cross in a circle
    money,         // a banknote
    bolt,          // a lightning bolt
    devices,       // a screen beside a phone
    speed,         // a gauge
    tv,            // a television
    shield,        // a shield with a check mark
    mail,          // an envelope
    lock,          // a padlock
};

inline constexpr Glyph kAllGlyphs[] = {
    Glyph::info,     Glyph::check,   Glyph::error,        Glyph::help,  Glyph::chevronRight,
    Glyph::home,     Glyph::servers, Glyph::subscription, Glyph::plans, Glyph::orders,
    Glyph::settings, Glyph::support, Glyph::wallet,       Glyph::tag,   Glyph::replay,
    Glyph::clock,    Glyph::cancel,  Glyph::money,        Glyph::bolt,  Glyph::devices,
    Glyph::speed,    Glyph::tv,      Glyph::shield,       Glyph::mail,  Glyph::lock,
};

// A square pixmap of `size` logical pixels for the device pixel ratio `dpr`. The glyph is drawn
// on a 24-unit grid with a 2-unit margin, in `color` (its alpha included).
QPixmap pixmap(Glyph glyph, const QColor& color, int size, qreal dpr = 1.0);
// Draws the glyph into `box` as vectors, so it stays sharp under any scale the painter has.
void paint(QPainter& painter, Glyph glyph, const QColor& color, const QRectF& box);
// Holds pixmaps for 1x and 2x screens.
QIcon icon(Glyph glyph, const QColor& color, int size);

}  // namespace icons
