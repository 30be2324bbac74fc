/*
 * Builds each glyph as SVG markup and draws it with Qt's SVG renderer. shapes gives the elements
 * of a glyph, renderer wraps them in a coloured document and keeps the parsed result, and pixmap
 * and paint draw from that. Opaque painting goes straight to the target as vectors; translucent
 * painting takes a detour through pixmap, which applies the alpha last. Parsed renderers stay in a
 * static map until the process ends, while finished pixmaps sit in QPixmapCache, which may drop
 * them at any time.
 */
#include "app/ui/icons.h"

#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QString>
#include <QSvgRenderer>
#include <QtMath>

#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace icons {

namespace {

// Outline shapes on a 24-unit grid, stroked 1.9 units wide with round ends and joins; `dot`
// marks filled shapes. Shapes keep 2 units clear of the edges, stroke included.
constexpr const char* kCircle = R"(<circle cx="12" cy="12" r="9"/>)";

QString gearOutline() {
    // Eight teeth between an inner and an outer radius, joined by arcs along the inner one.
    constexpr int kTeeth = 8;
    // The half-widths are degrees either side of a tooth's centre. Teeth stand 45 degrees apart,
    // so a root half of 14.5 leaves 45 - 29 = 16 degrees of inner arc between neighbours, and the
    // smaller tip half makes each tooth taper outwards.
    constexpr double kInner = 6.9, kOuter = 9.1, kTipHalf = 8.5, kRootHalf = 14.5;
    // Gives an absolute coordinate pair around the centre (12, 12). SVG's y axis points down, so
    // growing angles turn clockwise, which agrees with the sweep flag of 1 in the arcs below.
    // Plain place markers format numbers with a decimal point in every locale, as SVG needs.
    auto point = [](double radius, double degrees) {
        const double a = degrees * M_PI / 180;
        return QStringLiteral("%1 %2")
            .arg(12 + radius * std::cos(a), 0, 'f', 3)
            .arg(12 + radius * std::sin(a), 0, 'f', 3);
    };
    QString d;
    for (int i = 0; i < kTeeth; ++i) {
        // Taking off 90 degrees puts the first tooth at the top; the next is centred at -45.
        const double centre = i * 360.0 / kTeeth - 90;
        // The first tooth opens the path with a move. Later ones are reached by an arc from the
        // end of the tooth before, for the second tooth from -75.5 to -59.5 degrees.
        d += (i == 0 ? QStringLiteral("M") : QStringLiteral("A%1 %1 0 0 1 ").arg(kInner)) +
             point(kInner, centre - kRootHalf);
        d += QStringLiteral("L") + point(kOuter, centre - kTipHalf);
        d += QStringLiteral("A%1 %1 0 0 1 ").arg(kOuter) + point(kOuter, centre + kTipHalf);
        d += QStringLiteral("L") + point(kInner, centre + kRootHalf);
    }
    // The last root arc leads back to the starting point at -104.5 degrees, so Z adds no visible
    // straight edge.
    d += QStringLiteral("A%1 %1 0 0 1 ").arg(kInner) + point(kInner, -90 - kRootHalf) + "Z";
    return QStringLiteral(R"(<path d="%1"/><circle cx="12" cy="12" r="2.8"/>)").arg(d);
}

QString shapes(Glyph glyph) {
    // A dot on the vertical centre line, with its height left open. No stylesheet reads the class:
    // renderer looks for exactly this attribute text and swaps it for a fill, so both spellings
    // have to match.
    const QString dot = QStringLiteral(R"(<circle cx="12" cy="%1" r="1.2" class="dot"/>)");
    switch (glyph) {
        case Glyph::info:
            return kCircle + QStringLiteral(R"(<path d="M12 11v5.3"/>)") + dot.arg(7.9);
        case Glyph::check:
            return kCircle + QStringLiteral(R"(<path d="M8.2 12.3l2.6 2.6 5-5.2"/>)");
        case Glyph::error:
            return kCircle + QStringLiteral(R"(<path d="M12 7.4v5.5"/>)") + dot.arg(16.3);
        case Glyph::help:
            return kCircle +
                   QStringLiteral(
                       R"(<path d="M9.6 9.6a2.45 2.45 0 1 1 3.5 2.25c-.7.32-1.1.9-1.1 1.65v.3"/>)") +
                   dot.arg(16.7);
        case Glyph::chevronRight:
            return QStringLiteral(R"(<path d="M9.5 5.5 16 12l-6.5 6.5"/>)");
        case Glyph::home:
            return QStringLiteral(
                R"(<path d="M4.5 10.3 12 4.2l7.5 6.1V19a1.5 1.5 0 0 1-1.5 1.5h-3.3v-5.1a1 1 0 0 0-1-1h-3.4a1 1 0 0 0-1 1v5.1H6A1.5 1.5 0 0 1 4.5 19z"/>)");
        case Glyph::servers:
            return kCircle + QStringLiteral(R"(<ellipse cx="12" cy="12" rx="3.8" ry="9"/>)"
                                            R"(<path d="M3.7 9h16.6M3.7 15h16.6"/>)");
        case Glyph::subscription:
            return QStringLiteral(
                R"(<path d="M13.5 3.5H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V9z"/>)"
                R"(<path d="M13.5 3.5V8a1 1 0 0 0 1 1H19M8.8 13h6.4M8.8 16.5h4"/>)");
        case Glyph::plans:
            // The card is open at the bottom where the ribbon hangs out of it.
            return QStringLiteral(
                R"(<path d="M9 17H5a2 2 0 0 1-2-2V5.5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2V15a2 2 0 0 1-2 2h-4"/>)"
                R"(<path d="M3 13h18M9 13v7.6l3-1.6 3 1.6V13"/>)");
        case Glyph::orders:
            return QStringLiteral(
                R"(<path d="M6 20.5V5a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v15.5l-2-1.3-2 1.3-2-1.3-2 1.3-2-1.3z"/>)"
                R"(<path d="M9 8h6M9 11.5h6M9 15h3.5"/>)");
        case Glyph::settings:
            return gearOutline();
        case Glyph::support:
            return QStringLiteral(
                R"(<path d="M6 4.5h12a2 2 0 0 1 2 2V15a2 2 0 0 1-2 2h-8l-4 3.3V17a2 2 0 0 1-2-2V6.5a2 2 0 0 1 2-2z"/>)"
                R"(<path d="M8 9h8M8 12.5h5"/>)");
        case Glyph::wallet:
            return QStringLiteral(
                R"(<path d="M4 7.5A2.5 2.5 0 0 1 6.5 5H16.5v2.5"/>)"
                R"(<path d="M4 7.5V17a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-7.5a2 2 0 0 0-2-2H6.5A2.5 2.5 0 0 1 4 7.5z"/>)"
                R"(<circle cx="16" cy="13.3" r="1.2" class="dot"/>)");
        case Glyph::tag:
            return QStringLiteral(
                R"(<path d="M3.5 12.3V4.5a1 1 0 0 1 1-1h7.8l8.2 8.2a1.5 1.5 0 0 1 0 2.1l-6.6 6.6a1.5 1.5 0 0 1-2.1 0z"/>)"
                R"(<circle cx="8.2" cy="8.2" r="1.3" class="dot"/>)");
        case Glyph::replay:
            return QStringLiteral(R"(<path d="M4.6 12a7.4 7.4 0 1 0 2.2-5.25"/>)"
                                  R"(<path d="M6.6 3.4v3.5h3.5"/>)");
        case Glyph::clock:
            return kCircle + QStringLiteral(R"(<path d="M12 7.3V12l3.2 2"/>)");
        case Glyph::cancel:
            return kCircle + QStringLiteral(R"(<path d="M9.2 9.2l5.6 5.6M14.8 9.2l-5.6 5.6"/>)");
        case Glyph::money:
            // The two strokes of length .01 show up as round dots, because the group's round caps
            // extend them by half the stroke width on every side.
            return QStringLiteral(R"(<rect x="3" y="6.5" width="18" height="11" rx="2"/>)"
                                  R"(<circle cx="12" cy="12" r="2.6"/>)"
                                  R"(<path d="M6.5 9.6v.01M17.5 14.4v.01"/>)");
        case Glyph::bolt:
            return QStringLiteral(R"(<path d="M13.2 3 5.6 13.2h6L10.8 21l7.6-10.2h-6z"/>)");
        case Glyph::devices:
            return QStringLiteral(
                R"(<path d="M13.5 16H5a2 2 0 0 1-2-2V6.5a2 2 0 0 1 2-2h12a2 2 0 0 1 2 2V9"/>)"
                R"(<path d="M7.5 19.5h6M10.5 16v3.5"/>)"
                R"(<rect x="16" y="11" width="5" height="9" rx="1.2"/>)");
        case Glyph::speed:
            return QStringLiteral(R"(<path d="M4.4 17a8.6 8.6 0 1 1 15.2 0"/>)"
                                  R"(<path d="M12 14l4-4.4"/>)"
                                  R"(<circle cx="12" cy="14" r="1.3" class="dot"/>)");
        case Glyph::tv:
            return QStringLiteral(R"(<rect x="3" y="6.5" width="18" height="12" rx="2"/>)"
                                  R"(<path d="M9 3.2l3 3.3 3-3.3M8.5 21h7"/>)");
        case Glyph::shield:
            return QStringLiteral(
                R"(<path d="M12 3.2 5 6v5.5c0 4.3 3 7.7 7 9.3 4-1.6 7-5 7-9.3V6z"/>)"
                R"(<path d="M9.2 12.1l2 2 3.8-4"/>)");
        case Glyph::mail:
            return QStringLiteral(R"(<rect x="3" y="5.5" width="18" height="13" rx="2"/>)"
                                  R"(<path d="M3.8 7l8.2 6 8.2-6"/>)");
        case Glyph::lock:
            return QStringLiteral(R"(<rect x="4.5" y="10.5" width="15" height="10" rx="2"/>)"
                                  R"(<path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>)"
                                  R"(<circle cx="12" cy="15.5" r="1.3" class="dot"/>)");
    }
    // Each enumerator returns above. Without a default case, compilers can warn when a new glyph
    // has no shape yet.
    return {};
}

// The colour has to be opaque, as both callers make it: the ink is written without alpha, so
// translucent keys would only add entries that look alike. The returned reference stays valid as
// the map grows, since the renderer is held by pointer and entries are not erased.
QSvgRenderer& renderer(Glyph glyph, QRgb color) {
    // Parsed once per glyph and colour; icons are only drawn on the UI thread.
    static std::map<std::pair<Glyph, QRgb>, std::unique_ptr<QSvgRenderer>> cache;
    // For a new pair this inserts a null pointer, and filling it through the reference needs no
    // second lookup.
    auto& slot = cache[{glyph, color}];
    if (!slot) {
        const QString ink = QColor(color).name();
        QString body = shapes(glyph);
        // The surrounding group has a stroke and no fill, so a dot must carry both attributes
        // itself to override them.
        body.replace(QLatin1String(R"(class="dot")"),
                     QStringLiteral(R"(fill="%1" stroke="none")").arg(ink));
        // One arg call with both values fills the markers in a single pass, so nothing inside the
        // inserted body is taken for a marker.
        const QString svg =
            QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                           R"(<g fill="none" stroke="%1" stroke-width="1.9" )"
                           R"(stroke-linecap="round" stroke-linejoin="round">%2</g></svg>)")
                .arg(ink, body);
        slot = std::make_unique<QSvgRenderer>(svg.toUtf8());
    }
    return *slot;
}

}  // namespace

QPixmap pixmap(Glyph glyph, const QColor& color, int size, qreal dpr) {
    // The key names all that affects the image; leaving one part out would return the wrong
    // pixmap. QPixmapCache is shared across the application, so the prefix keeps these entries
    // apart from others.
    const QString key = QStringLiteral("icons/%1/%2/%3/%4")
                            .arg(int(glyph))
                            .arg(color.rgba(), 8, 16)
                            .arg(size)
                            .arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    // Size 24 at a ratio of 1.5 gives 36 pixels. The minimum of 1 matters because an image of zero
    // size is null and cannot be painted on.
    const int pixels = std::max(1, qRound(size * dpr));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn opaque, then the colour's alpha goes over the whole glyph at once, so strokes
        // that cross do not show darker where they overlap.
        renderer(glyph, color.rgb() | 0xFF000000u).render(&painter, QRectF(0, 0, pixels, pixels));
        if (color.alpha() < 255) {
            // DestinationIn keeps what is already drawn and multiplies it by the source's alpha,
            // so the black itself does not show. With alpha 128, a solid stroke ends up at 128 and
            // empty pixels stay clear.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(image.rect(), QColor(0, 0, 0, color.alpha()));
        }
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    // Set only after rendering, because the painter above works in device pixels. A 48-pixel image
    // with a ratio of 2 then counts as 24 logical pixels.
    result.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, result);
    return result;
}

void paint(QPainter& painter, Glyph glyph, const QColor& color, const QRectF& box) {
    // With full alpha, crossing strokes cannot darken each other, so no intermediate image is
    // needed.
    if (color.alpha() == 255) {
        renderer(glyph, color.rgba()).render(&painter, box);
        return;
    }
    // A translucent glyph goes through a pixmap; twice the resolution keeps it sharp enough on
    // the screens we meet.
    const QPixmap glyphPixmap = pixmap(glyph, color, qCeil(std::max(box.width(), box.height())),
                                       std::max<qreal>(2, painter.device()->devicePixelRatioF()));
    // The pixmap is square and its size rounded up, so it is scaled to the box: a box 20.5 wide
    // gets a pixmap made for 21. The source rectangle counts the pixmap's own pixels, not logical
    // ones.
    painter.drawPixmap(box, glyphPixmap, QRectF(glyphPixmap.rect()));
}

// Both pixmaps have the same logical size, so size 20 yields images of 20 and 40 pixels from which
// QIcon picks by the screen's ratio.
QIcon icon(Glyph glyph, const QColor& color, int size) {
    QIcon result;
    result.addPixmap(pixmap(glyph, color, size, 1.0));
    result.addPixmap(pixmap(glyph, color, size, 2.0));
    return result;
}

}  // namespace icons
