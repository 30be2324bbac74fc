/*
 * Paints rounded boxes with soft shadows, and the gradient heading and flat page colour that go
 * with them. A shadow is a rounded shape drawn into an alpha mask, blurred, tinted and kept in
 * QPixmapCache, then drawn whole for small boxes or stretched in nine slices for larger ones.
 * Widgets get theirs through a ShadowCaster, which watches the widget's events and keeps a sibling
 * below it in step; that sibling paints with the same paintShadows that paintDecoration uses.
 * Lengths are logical pixels up to paintShadow, which converts them to device pixels for the mask.
 */
#include "app/ui/glass_decor.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/ui/app_perf.h"
#include "app/ui/tokens.h"

namespace glass {

QLinearGradient brandGradient() {
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, tokens::color(tokens::kGradientStart));
    gradient.setColorAt(1, tokens::color(tokens::kGradientEnd));
    return gradient;
}

}  // namespace glass

namespace tokens {

// The negative spread pulls the shape in by 4 on each side before it moves down by 6, so its top
// edge lies 10 below the box's top and its bottom edge 2 below the box's bottom. Only the blur
// shows at the sides.
std::vector<glass::BoxShadow> kGlow(qreal alpha) {
    QColor color = tokens::color(tokens::kBrandBlue);
    color.setAlphaF(static_cast<float>(alpha));
    return {glass::BoxShadow{color, QPointF(0, 6), 18, -4}};
}

}  // namespace tokens

namespace glass {

namespace {

// ---- Shadows ----

// The designers' blur radius as a Gaussian sigma, the way the design tools convert it.
qreal sigmaFor(qreal blurRadius) {
    // A blur of 10 gives a sigma of about 6.27. Zero stays zero, without the added 0.5, and
    // paintShadow takes that as a sharp edge.
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

// Separable Gaussian blur of an alpha mask; outside the image counts as transparent.
void blurAlpha(QImage& mask, qreal sigma) {
    // The kernel is cut off at three sigmas, where a Gaussian has nearly faded out. paintShadow
    // sizes its extent by the same rule, so the room around the shape is just what the blur needs;
    // change both together.
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    if (radius <= 0) return;
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel[i + radius];
    }
    // With weights that add up to 1, the inside of a large shape keeps its full alpha.
    for (float& k : kernel) k /= sum;

    const int w = mask.width();
    const int h = mask.height();
    // The first pass blurs along the rows into floats, the second down the columns back into the
    // mask. Two passes cost two kernel lengths per pixel instead of its square, and the floats put
    // off rounding to the end.
    std::vector<float> across(static_cast<size_t>(w) * h, 0.f);
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            // The range is cut to the pixels that exist: at x = 0 it starts at 0, not at -radius.
            // The weights left out are not shared among the rest, which is what makes the outside
            // count as transparent.
            const int from = std::max(-radius, -x);
            const int to = std::min(radius, w - 1 - x);
            for (int i = from; i <= to; ++i) acc += kernel[i + radius] * row[x + i];
            across[static_cast<size_t>(y) * w + x] = acc;
        }
    }
    for (int y = 0; y < h; ++y) {
        uchar* row = mask.scanLine(y);
        const int from = std::max(-radius, -y);
        const int to = std::min(radius, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = from; i <= to; ++i) {
                acc += kernel[i + radius] * across[static_cast<size_t>(y + i) * w + x];
            }
            row[x] = static_cast<uchar>(std::clamp(std::lround(acc), 0L, 255L));
        }
    }
}

// The blurred shadow of a rounded box of `shape` device pixels, with `extent` pixels of room
// on each side. Cached: panels repaint often and keep their sizes.
QPixmap shadowPixmap(QSize shape, qreal radius, int extent, qreal sigma, const QColor& color) {
    // The key holds every input that changes the pixels, alpha included. A new parameter has to
    // join it, or boxes would get each other's shadows. The sizes are already in device pixels, so
    // the pixel ratio needs no place of its own.
    const QString key = QStringLiteral("glass-shadow:%1x%2:%3:%4:%5:%6")
                            .arg(shape.width())
                            .arg(shape.height())
                            .arg(radius)
                            .arg(extent)
                            .arg(sigma)
                            .arg(color.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    QImage mask(shape + QSize(2 * extent, 2 * extent), QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner block ends the painter before blurAlpha works on the image's pixels directly.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(QPointF(extent, extent), QSizeF(shape)), radius, radius);
    }
    blurAlpha(mask, sigma);

    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    const int alpha = color.alpha();
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* in = mask.constScanLine(y);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            // The format is premultiplied, so each channel is scaled by the final alpha and cannot
            // exceed it. With a colour alpha of 56, a mask value of 128 gives 128 * 56 / 255 = 28.
            const int a = in[x] * alpha / 255;
            line[x] =
                qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(out);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QRectF snapped(const QRectF& rect, qreal dpr) {
    // Edges are rounded rather than the size, so the result covers whole device pixels. At a ratio
    // of 1.5, a left edge of 10.5 is 15.75 device pixels, becomes 16 and returns as about 10.67.
    return QRectF(QPointF(std::round(rect.left() * dpr), std::round(rect.top() * dpr)) / dpr,
                  QPointF(std::round(rect.right() * dpr), std::round(rect.bottom() * dpr)) / dpr);
}

void paintShadow(QPainter& painter, const QRectF& box, qreal radius, const BoxShadow& shadow) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal spread = shadow.spreadRadius;
    QRectF shape = box.translated(shadow.offset).adjusted(-spread, -spread, spread, spread);
    // A negative spread can use up a small box entirely; then there is nothing to draw.
    if (shape.width() <= 0 || shape.height() <= 0 || shadow.color.alpha() == 0) return;
    shape = snapped(shape, dpr);
    // The corner radius follows the spread: 22 with a spread of -4 gives 18. It stays between
    // square corners and half the shorter side.
    const qreal r = std::clamp(radius + spread, 0.0, std::min(shape.width(), shape.height()) / 2);
    const qreal sigma = sigmaFor(shadow.blurRadius) * dpr;
    if (sigma <= 0) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow.color);
        painter.drawRoundedRect(shape, r, r);
        painter.restore();
        return;
    }

    // Device pixels from here: a corner reaches `corner` inwards from the shape's edge, the blur
    // `extent` outwards. Between the corners every row and column of the shadow is the same, so
    // a small box drawn in nine slices serves a box of any size.
    const int extent = static_cast<int>(std::ceil(sigma * 3));
    // For a radius of 18 and a blur of 10 at ratio 1, extent is 19, corner 37 and margin 56. The
    // small box is then 75 pixels wide and its pixmap 75 + 2 * 19 = 113, which is two margins and
    // one middle pixel.
    const int corner = static_cast<int>(std::ceil(r * dpr)) + extent;
    const int margin = corner + extent;
    const QSize shapeDev(static_cast<int>(std::lround(shape.width() * dpr)),
                         static_cast<int>(std::lround(shape.height() * dpr)));
    const qreal ext = extent / dpr;
    const QRectF target = shape.adjusted(-ext, -ext, ext, ext);

    // Here opposite corners would run into each other and leave no uniform middle to stretch, so
    // the shadow is made at its real size.
    if (shapeDev.width() < 2 * corner + 1 || shapeDev.height() < 2 * corner + 1) {
        const QPixmap pixmap = shadowPixmap(shapeDev, r * dpr, extent, sigma, shadow.color);
        painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
        return;
    }
    const int side = 2 * corner + 1;
    const QPixmap pixmap = shadowPixmap(QSize(side, side), r * dpr, extent, sigma, shadow.color);
    const qreal m = margin / dpr;
    // Target edges are in logical pixels, source edges in pixmap pixels. The corners keep their
    // size, while the single middle row and column stretch over whatever lies between them.
    const qreal xs[4] = {target.left(), target.left() + m, target.right() - m, target.right()};
    const qreal ys[4] = {target.top(), target.top() + m, target.bottom() - m, target.bottom()};
    const qreal sx[4] = {0, qreal(margin), qreal(margin + 1), qreal(2 * margin + 1)};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF to(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            const QRectF from(QPointF(sx[col], sx[row]), QPointF(sx[col + 1], sx[row + 1]));
            if (to.width() > 0 && to.height() > 0) painter.drawPixmap(to, pixmap, from);
        }
    }
}

// Gives the room the shadows need around a box, in logical pixels, as the largest need on each
// side. An offset takes from one side and adds to the other: a blur of 10 moved down by 2 needs 20
// left and right, 18 above and 22 below. No side drops below zero, so the result always covers the
// box itself.
QMarginsF shadowReach(const std::vector<BoxShadow>& shadows) {
    QMarginsF reach;
    for (const auto& s : shadows) {
        const qreal blur = std::ceil(sigmaFor(s.blurRadius) * 3) + 1;
        const qreal grow = s.spreadRadius + blur;
        reach.setLeft(std::max(reach.left(), grow - s.offset.x()));
        reach.setRight(std::max(reach.right(), grow + s.offset.x()));
        reach.setTop(std::max(reach.top(), grow - s.offset.y()));
        reach.setBottom(std::max(reach.bottom(), grow + s.offset.y()));
    }
    return reach;
}

}  // namespace

// ---- Decorations ----

Decoration glassDeco() {
    QColor ink = tokens::color(tokens::kInk);
    ink.setAlphaF(0.06f);
    Decoration deco;
    deco.fill = AppPerf::fill();
    deco.borderColor = tokens::color(tokens::kOutline);
    deco.borderWidth = 1;
    deco.radius = 18;
    deco.shadows = {BoxShadow{ink, QPointF(0, 2), 10, 0}};
    return deco;
}

// The border width stays 0, so paintBox draws no ring here.
Decoration accentDeco(qreal radius) {
    Decoration deco;
    deco.fill = QBrush(brandGradient());
    deco.radius = radius;
    deco.shadows = tokens::kGlow(0.35);
    return deco;
}

void paintShadows(QPainter& painter, const QRectF& rect, qreal radius,
                  const std::vector<BoxShadow>& shadows) {
    for (const auto& shadow : shadows) paintShadow(painter, rect, radius, shadow);
}

void paintBox(QPainter& painter, const QRectF& rect, const Decoration& deco) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // On a box too small for its radius the corners shrink to half the shorter side, as in a pill.
    const qreal r = std::min(deco.radius, std::min(rect.width(), rect.height()) / 2);
    if (deco.fill.style() != Qt::NoBrush) {
        painter.setBrush(deco.fill);
        painter.drawRoundedRect(rect, r, r);
    }
    if (deco.borderWidth > 0 && deco.borderColor.alpha() > 0) {
        // The border lies inside the box, as a ring between two rounded outlines.
        const qreal bw = deco.borderWidth;
        // Filling by the odd-even rule colours only the space between the outlines. A stroked pen
        // would straddle the edge and reach half its width outside the box. The inner radius is
        // smaller by the border width, which keeps the ring even around the corners: 18 outside,
        // 17 inside for a width of 1.
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRoundedRect(rect, r, r);
        const qreal inner = std::max<qreal>(0, r - bw);
        ring.addRoundedRect(rect.adjusted(bw, bw, -bw, -bw), inner, inner);
        painter.setBrush(deco.borderColor);
        painter.drawPath(ring);
    }
    painter.restore();
}

void paintOwnBackdrop(QWidget* widget, const QColor& fill) {
    if (fill.alpha() != 255) return;
    QPalette palette = widget->palette();
    // Automatic filling takes its colour from the widget's background role, so the fill goes there
    // and not under a fixed role.
    palette.setColor(widget->backgroundRole(), fill);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void paintDecoration(QPainter& painter, const QRectF& rect, const Decoration& deco) {
    // The shadow is not cut out under the box, so the box has to be painted after it.
    paintShadows(painter, rect, deco.radius, deco.shadows);
    paintBox(painter, rect, deco);
}

namespace {

// The sibling that draws a widget's shadows. It reads the owner's geometry at each paint and does
// not own it; the caster, a child of the owner, deletes the shade when it goes.
class Shade : public QWidget {
  public:
    Shade(QWidget* parent, QWidget* owner, qreal radius, const std::vector<BoxShadow>& shadows)
        : QWidget(parent), m_owner(owner), m_radius(radius), m_shadows(shadows) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("glassShadow"));
    }

    void follow(bool restack) {
        // Both widgets share a parent, so the owner's geometry can be used as it is. Rounding
        // outwards keeps the blur's last pixels from being clipped.
        setGeometry(
            QRectF(m_owner->geometry()).marginsAdded(shadowReach(m_shadows)).toAlignedRect());
        if (restack) stackUnder(m_owner);
        // isHidden() asks about the owner alone; isVisible() would also be false while a parent is
        // hidden.
        setVisible(!m_owner->isHidden());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The owner's box in the shade's own coordinates. With the standard card's shadow, an
        // owner at (100, 50) puts the shade at (80, 32) and the box at (20, 18).
        const QRectF box(QPointF(m_owner->geometry().topLeft() - pos()), m_owner->size());
        paintShadows(painter, box, m_radius, m_shadows);
    }

  private:
    QWidget* m_owner;
    qreal m_radius;
    std::vector<BoxShadow> m_shadows;
};

}  // namespace

// Being a child of the widget, the caster lives no longer than it does, and callers need not keep
// a pointer.
ShadowCaster::ShadowCaster(QWidget* widget, qreal radius, std::vector<BoxShadow> shadows)
    : QObject(widget), m_widget(widget), m_radius(radius), m_shadows(std::move(shadows)) {
    widget->installEventFilter(this);
    sync(true);
}

ShadowCaster::~ShadowCaster() {
    // The shade belongs to the widget's parent, which may have deleted it already; the QPointer is
    // null then and the delete does nothing.
    delete m_shade.data();
}

// Brings the shade in line with the widget's present parent: removed without one, created on first
// need, moved along after a change. A new or moved shade is always restacked, whatever the caller
// asked, because it starts on top of its siblings. setParent also hides it, and follow shows it
// again.
void ShadowCaster::sync(bool restack) {
    QWidget* parent = m_widget->parentWidget();
    if (!parent) {
        delete m_shade.data();
        return;
    }
    if (!m_shade) {
        m_shade = new Shade(parent, m_widget, m_radius, m_shadows);
        restack = true;
    } else if (m_shade->parentWidget() != parent) {
        m_shade->setParent(parent);
        restack = true;
    }
    static_cast<Shade*>(m_shade.data())->follow(restack);
}

// Only changes of parent or stacking order restack; moves, resizes and visibility leave the order
// alone. The filter sits on the widget and not on the shade, so restacking the shade does not call
// it again. Returning false lets the widget handle its events as usual.
bool ShadowCaster::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget) {
        switch (event->type()) {
            case QEvent::ParentChange:
            case QEvent::ZOrderChange:
                sync(true);
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                sync(false);
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace glass

namespace {

QFont gradientTextFont() {
    return tokens::font(28, QFont::Black, -0.5);
}

}  // namespace

GradientText::GradientText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    setFont(gradientTextFont());
}

void GradientText::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    // The size hint depends on the text, so the layout has to ask for it again; update() alone
    // would repaint at the old size.
    updateGeometry();
    update();
}

QSize GradientText::sizeHint() const {
    // Fractions are rounded up so the hint is never narrower than the measured text.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
            static_cast<int>(std::ceil(metrics.height()))};
}

void GradientText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The gradient spans the widget, not the letters: when the widget is wider than its text, the
    // centred words show only the middle of the colour range. Text is drawn with the pen, so the
    // gradient goes in as the pen's brush.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0, tokens::color(tokens::kGradientStart));
    gradient.setColorAt(1, tokens::color(tokens::kGradientEnd));
    painter.setPen(QPen(QBrush(gradient), 0));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

AuroraBackground::AuroraBackground(QWidget* child, QWidget* parent)
    : QWidget(parent), m_child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The child fills the whole page, and adding it to the layout makes this widget its parent.
    // Null is allowed and leaves just the background.
    if (child) layout->addWidget(child);
}

void AuroraBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), tokens::color(tokens::kPage));
}
