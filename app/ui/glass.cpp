/*
 * Paints the app's surfaces and runs its modal dialogs. paintBox() draws fill and border inside a
 * widget; shadows reach past its edges, so ShadowCaster keeps a sibling Shade beneath it to paint
 * them. pushGlassDialog() finds the host, covers it with a DialogBarrier and puts the built dialog
 * inside. Barrier and DialogRoute refer to each other, and finish() ends a route once: it tears
 * the barrier down and delivers the result later from the event loop. Dialogs measure their height
 * from a width, and the barrier places them anew when they or the host change size.
 */
#include "app/ui/glass.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHash>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/ui/app_perf.h"
#include "app/ui/layout.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"

namespace glass {

// Object mode stretches the 0 to 1 coordinates over whatever shape is filled, so one gradient runs
// from top left to bottom right at any size.
QLinearGradient brandGradient() {
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, tokens::color(tokens::kGradientStart));
    gradient.setColorAt(1, tokens::color(tokens::kGradientEnd));
    return gradient;
}

}  // namespace glass

namespace tokens {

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
    // A radius of 10 gives a sigma of about 6.27. Zero stays zero, which paintShadow() takes as a
    // shadow with a hard edge.
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

// Separable Gaussian blur of an alpha mask; outside the image counts as transparent.
void blurAlpha(QImage& mask, qreal sigma) {
    // Three sigmas on each side hold nearly all of the bell curve. A sigma of 6.27 gives a radius
    // of 19 and a kernel of 39 weights.
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    if (radius <= 0) return;
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel[i + radius];
    }
    // The weights must add up to 1; otherwise the inside of a large shape would come out lighter
    // or darker than it went in.
    for (float& k : kernel) k /= sum;

    const int w = mask.width();
    const int h = mask.height();
    // The horizontal pass is kept as floats, so rounding to bytes happens once, at the end of the
    // vertical pass.
    std::vector<float> across(static_cast<size_t>(w) * h, 0.f);
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            // Weights that fall outside the image are skipped and the rest not scaled up, which is
            // what makes the outside count as transparent. At x = 0 the sum starts at i = 0.
            const int from = std::max(-radius, -x);
            const int to = std::min(radius, w - 1 - x);
            for (int i = from; i <= to; ++i) acc += kernel[i + radius] * row[x + i];
            across[static_cast<size_t>(y) * w + x] = acc;
        }
    }
    // The vertical pass reads from `across` alone, so writing its result back into the mask cannot
    // disturb the rows still to come.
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
    // The key must name everything that changes the pixels. A parameter left out would make two
    // different shadows share one cached picture.
    const QString key = QStringLiteral("glass-shadow:%1x%2:%3:%4:%5:%6")
                            .arg(shape.width())
                            .arg(shape.height())
                            .arg(radius)
                            .arg(extent)
                            .arg(sigma)
                            .arg(color.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    // The picture is larger than the shape by `extent` on all four sides, the room the blur
    // spreads into.
    QImage mask(shape + QSize(2 * extent, 2 * extent), QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner block ends the painter before blurAlpha() reads and writes the mask's pixels
        // directly.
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
            // The format is premultiplied, so the colour channels are scaled by the pixel's final
            // alpha. A mask value of 128 with a colour alpha of 46 gives a = 23, and a red of 200
            // is stored as 18.
            const int a = in[x] * alpha / 255;
            line[x] =
                qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(out);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Moves the edges onto whole device pixels, each rounded by itself. At a ratio of 1.5, a left edge
// of 10.3 is 15.45 device pixels, rounds to 15 and comes back as 10.
QRectF snapped(const QRectF& rect, qreal dpr) {
    return QRectF(QPointF(std::round(rect.left() * dpr), std::round(rect.top() * dpr)) / dpr,
                  QPointF(std::round(rect.right() * dpr), std::round(rect.bottom() * dpr)) / dpr);
}

// Draws one shadow of a box. The pixmap is made in device pixels and drawn into a target in
// logical units, so lengths are multiplied or divided by `dpr` at each crossing.
void paintShadow(QPainter& painter, const QRectF& box, qreal radius, const BoxShadow& shadow) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal spread = shadow.spreadRadius;
    QRectF shape = box.translated(shadow.offset).adjusted(-spread, -spread, spread, spread);
    // A negative spread shrinks the shape: -4 makes a box 100 wide 92 wide, and a box of 8 or less
    // vanishes. Nothing is drawn then.
    if (shape.width() <= 0 || shape.height() <= 0 || shadow.color.alpha() == 0) return;
    shape = snapped(shape, dpr);
    // The corner grows or shrinks with the spread, and stops at half the shorter side, where the
    // shape's ends are full half circles.
    const qreal r = std::clamp(radius + spread, 0.0, std::min(shape.width(), shape.height()) / 2);
    const qreal sigma = sigmaFor(shadow.blurRadius) * dpr;
    // Without blur there is nothing to cache, and the nine-slice sizes below are not needed.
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
    // At a ratio of 1, a corner of 18 with a blur radius of 10 has an extent of 19, so `corner` is
    // 37 and `margin`, counted from the picture's outer edge, is 56.
    const int corner = static_cast<int>(std::ceil(r * dpr)) + extent;
    const int margin = corner + extent;
    const QSize shapeDev(static_cast<int>(std::lround(shape.width() * dpr)),
                         static_cast<int>(std::lround(shape.height() * dpr)));
    const qreal ext = extent / dpr;
    const QRectF target = shape.adjusted(-ext, -ext, ext, ext);

    // Too small for two corners and a plain pixel between them: the shadow is made at the shape's
    // own size and drawn in one piece. The nine slices would overlap here.
    if (shapeDev.width() < 2 * corner + 1 || shapeDev.height() < 2 * corner + 1) {
        const QPixmap pixmap = shadowPixmap(shapeDev, r * dpr, extent, sigma, shadow.color);
        painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
        return;
    }
    // The smallest box with one plain pixel in its middle. In the example above it is 75 wide, and
    // its picture, with 19 more on each side, is 113 wide, which equals 2 * 56 + 1.
    const int side = 2 * corner + 1;
    const QPixmap pixmap = shadowPixmap(QSize(side, side), r * dpr, extent, sigma, shadow.color);
    const qreal m = margin / dpr;
    const qreal xs[4] = {target.left(), target.left() + m, target.right() - m, target.right()};
    const qreal ys[4] = {target.top(), target.top() + m, target.bottom() - m, target.bottom()};
    // Source cuts, the same for both axes as the picture is square: 0, 56, 57, 113 in the example.
    // The corners are copied as they are, and the one-pixel middle strip is stretched to the
    // target's length.
    const qreal sx[4] = {0, qreal(margin), qreal(margin + 1), qreal(2 * margin + 1)};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF to(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            const QRectF from(QPointF(sx[col], sx[row]), QPointF(sx[col + 1], sx[row + 1]));
            if (to.width() > 0 && to.height() > 0) painter.drawPixmap(to, pixmap, from);
        }
    }
}

// How far the shadows reach past a box on each side, taking the largest reach of them all. An
// offset of 12 down with a blur of 36 and a spread of -6 has a sigma of 21.28, so blur is 64 + 1
// and grow is 59: 47 above, 71 below, 59 at the sides. The margins start at zero, so a shadow
// lying wholly inside the box does not make them negative.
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

// ---- Dialog parts ----

constexpr int kDialogRadius = 20;
// These distances are used both to measure a dialog and to place its parts in relayout(). The two
// must agree, or the dialog is given a height its parts do not fit.
constexpr int kTitleTop = 22;
constexpr int kSidePadding = 24;
constexpr int kActionsSide = 14;
constexpr int kActionsBottom = 12;
constexpr int kWindowInsetV = 24;  // room kept above and below a tall dialog
constexpr int kSheetTopGap = 48;   // the page stays visible above a tall sheet

std::vector<BoxShadow> dialogShadow() {
    QColor ink = tokens::color(tokens::kInk);
    ink.setAlphaF(0.18f);
    return {BoxShadow{ink, QPointF(0, 12), 36, -6}};
}

// The dialog is painted with paintBox(), which does not look at the shadows in this decoration;
// those on screen come from the ShadowCaster made in the dialog's constructor.
Decoration dialogDeco() {
    Decoration deco;
    deco.fill = AppPerf::fill();
    deco.borderColor = tokens::color(tokens::kOutline);
    deco.borderWidth = 1;
    deco.radius = kDialogRadius;
    deco.shadows = dialogShadow();
    return deco;
}

// Rows of widgets at their preferred sizes, each row against the end edge; rows wrap.
class WrapLayout : public QLayout {
  public:
    // `spacing` separates the items of a row, `runSpacing` the rows themselves.
    WrapLayout(QWidget* parent, int spacing, int runSpacing)
        : QLayout(parent), m_spacing(spacing), m_runSpacing(runSpacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // A layout owns its items and must delete them itself. Deleting an item does not delete the
    // widget it stands for; that belongs to its parent widget.
    ~WrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    // QList::value() gives null for an index out of range, which is how Qt's layout code finds the
    // end of the items.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same arrangement that setGeometry() applies, so the measured height and the
    // real rows cannot disagree.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The preferred size puts all items in a single row; wrapping starts when less width is given.
    QSize sizeHint() const override {
        int w = 0, h = 0;
        for (auto* item : m_items) {
            if (item->isEmpty()) continue;
            if (w > 0) w += m_spacing;
            w += item->sizeHint().width();
            h = std::max(h, item->sizeHint().height());
        }
        return {w, h};
    }
    // Rows can break down to one item each, so the widest single item sets the minimum width. The
    // height is that of one row, since the number of rows depends on a width not known here.
    QSize minimumSize() const override {
        int w = 0, h = 0;
        for (auto* item : m_items) {
            if (item->isEmpty()) continue;
            w = std::max(w, item->minimumSize().width());
            h = std::max(h, item->sizeHint().height());
        }
        return {w, h};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

  private:
    // Fills rows from left to right and returns the total height; with `apply` false no item is
    // moved. Items of 120, 100 and 90 in a width of 300 with a spacing of 8: the first two take
    // 228, the third would need 326 and opens a second row. The first row starts at x = 72 and the
    // second at 210. With items 40 high and a row spacing of 4 the result is 84.
    int arrange(const QRect& rect, bool apply) const {
        std::vector<QLayoutItem*> row;
        int rowWidth = 0, rowHeight = 0, y = rect.y();
        auto flush = [&] {
            // QRect::right() is the last pixel inside, one less than the edge, hence the + 1.
            int x = rect.right() + 1 - rowWidth;
            for (auto* item : row) {
                const QSize s = item->sizeHint();
                // An item wider than the layout is cut to its width. Its row starts at a negative
                // distance from the left edge then, which the max() below brings back to the edge.
                const int w = std::min(s.width(), rect.width());
                if (apply) item->setGeometry(QRect(std::max(x, rect.x()), y, w, rowHeight));
                x += w + m_spacing;
            }
            y += rowHeight;
        };
        for (auto* item : m_items) {
            if (item->isEmpty()) continue;
            const QSize s = item->sizeHint();
            const int needed = rowWidth == 0 ? s.width() : rowWidth + m_spacing + s.width();
            // The test for an empty row lets an item that is too wide stand in a row by itself
            // instead of pushing out an empty row first.
            if (!row.empty() && needed > rect.width()) {
                flush();
                y += m_runSpacing;
                row.clear();
                rowWidth = rowHeight = 0;
            }
            rowWidth = row.empty() ? s.width() : rowWidth + m_spacing + s.width();
            rowHeight = std::max(rowHeight, s.height());
            row.push_back(item);
        }
        if (!row.empty()) flush();
        return y - rect.y();
    }

    QList<QLayoutItem*> m_items;
    int m_spacing;
    int m_runSpacing;
};

// A flat text button in the action's colour, with a tinted pill on hover, press and focus.
class ActionButton : public QAbstractButton {
  public:
    // An action marked both destructive and primary is shown as destructive, as that colour is
    // tested first.
    ActionButton(const GlassDialogAction& action, QWidget* parent) : QAbstractButton(parent) {
        relabel::keep(this, action.label);
        m_color = tokens::color(action.destructive ? tokens::kErrorRed
                                : action.primary   ? tokens::kBrandBlue
                                                   : tokens::kMuted);
        const bool strong = action.primary || action.destructive;
        setFont(tokens::font(14, strong ? QFont::ExtraBold : QFont::DemiBold));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // An action without a handler is shown greyed out and cannot be clicked or reached with
        // Tab.
        if (action.onPressed) {
            connect(this, &QAbstractButton::clicked, this, action.onPressed);
        } else {
            setEnabled(false);
        }
    }

    QSize sizeHint() const override {
        const int textWidth =
            static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
        // 14 on each side of the text, and at least 64 in all: a text 30 wide would give 58 and
        // becomes 64, one 80 wide gives 108.
        return {std::max(64, textWidth + 2 * 14), 40};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pill is 4 lower than the button, so at the hinted height of 40 it is 36 high and
        // pills in neighbouring rows do not touch.
        const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
        qreal tint = 0;
        if (isEnabled()) {
            // Pressed counts before hovered, so the tints are not added up. Keyboard focus raises
            // the tint to at least 0.12 and does not weaken it.
            if (isDown()) {
                tint = 0.12;
            } else if (underMouse()) {
                tint = 0.08;
            }
            if (hasFocus() && m_keyboardFocus) tint = std::max(tint, 0.12);
        }
        if (tint > 0) {
            QColor wash = m_color;
            wash.setAlphaF(static_cast<float>(tint));
            p.setPen(Qt::NoPen);
            p.setBrush(wash);
            p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        }
        QColor ink = m_color;
        if (!isEnabled()) ink.setAlphaF(0.38f);
        p.setPen(ink);
        p.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width() - 16);
        p.drawText(rect(), Qt::AlignCenter, shown);
    }
    void focusInEvent(QFocusEvent* event) override {
        // The ring shows once the keyboard moves focus, not for the focus a dialog starts with.
        m_keyboardFocus =
            event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // QAbstractButton answers to Space by default, not to Return. animateClick() shows the
        // pressed state and emits clicked() a moment later, so the handler does not run inside
        // this key event.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            animateClick();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

  private:
    QColor m_color;
    bool m_keyboardFocus = false;
};

// The busy dialog's spinner: an arc that turns while it grows and shrinks.
class Spinner : public QWidget {
  public:
    explicit Spinner(int size = 20, QWidget* parent = nullptr)
        : QWidget(parent), m_turn(new QVariantAnimation(this)) {
        setFixedSize(size, size);
        m_turn->setStartValue(0.0);
        m_turn->setEndValue(1.0);
        m_turn->setDuration(1333);
        m_turn->setLoopCount(-1);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

  protected:
    // The animation runs while the spinner is shown; a hidden one causes no timer ticks or
    // repaints.
    void showEvent(QShowEvent*) override { m_turn->start(); }
    void hideEvent(QHideEvent*) override { m_turn->stop(); }
    void paintEvent(QPaintEvent*) override {
        constexpr qreal kStroke = 2.4;
        const qreal t = m_turn->currentValue().toDouble();
        // Two turns per cycle while the arc grows and shrinks around a half circle.
        const qreal sweep = 150 + 115 * std::sin(t * 2 * std::numbers::pi);
        // 720 degrees are two whole turns, and the sine also ends where it began, so the jump from
        // 1 back to 0 at the end of a loop cannot be seen.
        const qreal start = -t * 720;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokens::color(tokens::kBrandBlue), kStroke, Qt::SolidLine, Qt::SquareCap));
        const QRectF arc =
            QRectF(rect()).adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. At t = 0
        // the arc starts at 90 degrees, the top, and runs 150 degrees clockwise; at t = 0.25 it
        // starts at the bottom and runs 265.
        p.drawArc(arc, static_cast<int>(std::lround((90 + start) * 16)),
                  static_cast<int>(std::lround(-sweep * 16)));
    }

  private:
    QVariantAnimation* m_turn;
};

}  // namespace

// Comes back without a parent: the caller owns it until a layout or parent takes it.
QWidget* spinner(int size) {
    return new Spinner(size);
}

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
    // The radius stops at half the shorter side: 18 in a box 20 high becomes 10.
    const qreal r = std::min(deco.radius, std::min(rect.width(), rect.height()) / 2);
    if (deco.fill.style() != Qt::NoBrush) {
        painter.setBrush(deco.fill);
        painter.drawRoundedRect(rect, r, r);
    }
    if (deco.borderWidth > 0 && deco.borderColor.alpha() > 0) {
        // The border lies inside the box, as a ring between two rounded outlines.
        const qreal bw = deco.borderWidth;
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRoundedRect(rect, r, r);
        // The inner radius is smaller by the border's width, which keeps the ring equally thick
        // around the corners: 18 with a border of 1 gives 17. Under the odd-even rule the area
        // inside both outlines stays unpainted.
        const qreal inner = std::max<qreal>(0, r - bw);
        ring.addRoundedRect(rect.adjusted(bw, bw, -bw, -bw), inner, inner);
        painter.setBrush(deco.borderColor);
        painter.drawPath(ring);
    }
    painter.restore();
}

// Gives the widget an opaque background that Qt fills before paintEvent(), so it need not draw
// what lies behind. A fill that lets anything through is refused and the widget is left as it was,
// because the parent must then still be drawn under it.
void paintOwnBackdrop(QWidget* widget, const QColor& fill) {
    if (fill.alpha() != 255) return;
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), fill);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Shadows go first so that the box covers their inner part. They reach past `rect`, so the
// painter's surface needs room around it; a widget that fills its own rect uses ShadowCaster
// instead.
void paintDecoration(QPainter& painter, const QRectF& rect, const Decoration& deco) {
    paintShadows(painter, rect, deco.radius, deco.shadows);
    paintBox(painter, rect, deco);
}

namespace {

// Paints the shadows of its owner from a sibling widget, as a widget cannot paint outside its own
// rect. It takes neither mouse nor focus, so the area around the owner behaves as if it were not
// there. The plain pointer to the owner relies on ShadowCaster, a child of the owner, to delete
// the shade.
class Shade : public QWidget {
  public:
    Shade(QWidget* parent, QWidget* owner, qreal radius, const std::vector<BoxShadow>& shadows)
        : QWidget(parent), m_owner(owner), m_radius(radius), m_shadows(shadows) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("glassShadow"));
    }

    void follow(bool restack) {
        // Rounded outwards to whole pixels, so a fractional reach does not cut off the shadow's
        // edge.
        setGeometry(
            QRectF(m_owner->geometry()).marginsAdded(shadowReach(m_shadows)).toAlignedRect());
        // Moves and resizes leave the stacking alone; a new shade, a new parent or a change of
        // z-order puts it back directly beneath the owner.
        if (restack) stackUnder(m_owner);
        // isHidden() asks about the owner's own state, so the shade is marked to show even while
        // their common parent is not on screen yet.
        setVisible(!m_owner->isHidden());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The owner's box in the shade's coordinates: an owner at (50, 40) and a shade at (20, 20)
        // put the box at (30, 20).
        const QRectF box(QPointF(m_owner->geometry().topLeft() - pos()), m_owner->size());
        paintShadows(painter, box, m_radius, m_shadows);
    }

  private:
    QWidget* m_owner;
    qreal m_radius;
    std::vector<BoxShadow> m_shadows;
};

}  // namespace

// A child of the widget it serves, so callers create it with new and do not keep it. The first
// sync() makes the shade if the widget already has a parent; otherwise the ParentChange event does
// so later.
ShadowCaster::ShadowCaster(QWidget* widget, qreal radius, std::vector<BoxShadow> shadows)
    : QObject(widget), m_widget(widget), m_radius(radius), m_shadows(std::move(shadows)) {
    widget->installEventFilter(this);
    sync(true);
}

ShadowCaster::~ShadowCaster() {
    // The shade belongs to the widget's parent, not to the widget, and would outlive it. If the
    // parent has already destroyed the shade, the pointer is null and the delete does nothing.
    delete m_shade.data();
}

// Brings the shade in line with the widget: creates it, moves it to a new parent or drops it. A
// widget without a parent has no surface beside it to paint on, so it gets no shade.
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
        // setParent() hides a widget; follow() below shows it again if the owner is not hidden.
        m_shade->setParent(parent);
        restack = true;
    }
    static_cast<Shade*>(m_shade.data())->follow(restack);
}

bool ShadowCaster::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget) {
        switch (event->type()) {
            // These two can leave the shade above its owner or under the wrong siblings, so they
            // ask for restacking; the geometry and visibility events below do not.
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
    // The filter watches and lets all events through to the widget.
    return false;
}

// ---- GlassDialog ----

GlassDialog::GlassDialog(const LocText& title, QWidget* content,
                         std::vector<GlassDialogAction> actions, QWidget* parent)
    : QWidget(parent), m_content(content) {
    // Without a title no label is made, and the measuring methods and relayout() test m_title for
    // that. m_actions is handled the same way.
    if (!title.isEmpty()) {
        m_title = new glass::PlainLabel(this);
        // Titles carry outside texts (notice titles, panel messages): never markup.
        m_title->setTextFormat(Qt::PlainText);
        m_title->setWordWrap(true);
        m_title->setFont(tokens::font(17, QFont::ExtraBold));
        relabel::keep(m_title, title);
        QPalette pal = m_title->palette();
        pal.setColor(QPalette::WindowText, tokens::color(tokens::kInk));
        m_title->setPalette(pal);
    }

    m_scroll = verticalScroll(this);
    m_scroll->setFocusPolicy(Qt::NoFocus);  // the keyboard goes to the content and the actions
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setSpacing(0);
    if (content) bodyLayout->addWidget(content);
    m_scroll->setWidget(m_body);
    m_body->setAutoFillBackground(false);  // setWidget turned it on

    if (!actions.empty()) {
        m_actions = new QWidget(this);
        auto* wrap = new WrapLayout(m_actions, 8, 4);
        // m_buttons keeps the order of `actions`; setActionNames() relies on it to match names to
        // buttons by position.
        for (const auto& action : actions) {
            auto* button = new ActionButton(action, m_actions);
            wrap->addWidget(button);
            m_buttons.append(button);
        }
    }
    // Must come after the title and the actions are made: both gap methods look at m_title and
    // m_actions to choose their value.
    bodyLayout->setContentsMargins(kSidePadding, contentTopGap(), kSidePadding, contentBottomGap());
    // The body sits in the scroll area, which takes its layout requests for itself. The filter
    // lets the dialog hear of them as well.
    m_body->installEventFilter(this);

    // When the dialog is made without a parent, the shade appears once the barrier adopts the
    // dialog and the ParentChange event arrives.
    new ShadowCaster(this, kDialogRadius, dialogShadow());
    // Mouse events that nothing in the dialog handles end here and do not go up to the barrier,
    // which treats a press on itself as one on the scrim.
    setAttribute(Qt::WA_NoMousePropagation);
}

QLabel* textLabel(const LocText& words, qreal px, int weight, QRgb colour, bool wrap) {
    auto* label = new glass::PlainLabel;
    label->setFont(tokens::font(px, weight));
    label->setWordWrap(wrap);
    relabel::keep(label, words);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    label->setPalette(pal);
    return label;
}

// A muted paragraph with its own line height. A plain QLabel text has no such setting, so the
// words are shown as rich text and escaped first.
QLabel* GlassDialog::text(const LocText& text) {
    auto* label = new glass::PlainLabel;
    const QFont font = tokens::font(14);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kMuted));
    label->setPalette(pal);
    // Rich text scales the font's own line height; the design means 1.55 times the text size.
    const qreal natural = QFontMetricsF(font).height();
    // The percentage is relative to the font's natural height: with a natural height of 17.5, 1.55
    // * 14 = 21.7 becomes 124.0 percent. A font that reports no height gets 155.
    const qreal percent = natural > 0 ? 1.55 * 14 / natural * 100 : 155;
    const QString spacing = QString::number(percent, 'f', 1);
    auto show = [label, spacing](const QString& words) {
        // Escaping must come before the line breaks are put in, or the <br> tags would be escaped
        // too and appear as text.
        QString html = words.toHtmlEscaped();
        html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        // Both values go in with one arg() call, so a "%1" within the words is left as it is.
        label->setText(
            QStringLiteral("<div style=\"line-height:%1%;\">%2</div>").arg(spacing, html));
    };
    show(text);
    // The lambda keeps the remade words, so the next language change starts from the text now
    // shown.
    relabel::onChange(label, [show, words = text]() mutable {
        words = relabel::again(words);
        show(words);
    });
    return label;
}

// Names are matched to buttons by position. Names beyond the last button are dropped, and buttons
// beyond the last name keep the name they had.
void GlassDialog::setActionNames(const QStringList& names) {
    for (qsizetype i = 0; i < names.size() && i < m_buttons.size(); ++i)
        m_buttons.at(i)->setObjectName(names.at(i));
}

int GlassDialog::contentTopGap() const {
    return m_title ? 12 : 20;
}

int GlassDialog::contentBottomGap() const {
    return m_actions ? 4 : 20;
}

int GlassDialog::titleBlockHeight(int width) const {
    if (!m_title) return 0;
    // The label wraps, so its height depends on what the side paddings leave of the width. The
    // max() keeps a very narrow dialog from asking for a negative width.
    return kTitleTop + m_title->heightForWidth(std::max(0, width - 2 * kSidePadding));
}

// Takes the dialog's full width, because the side padding is part of the body layout's margins and
// already counted there.
int GlassDialog::bodyHeight(int width) const {
    return m_body->hasHeightForWidth() ? m_body->heightForWidth(width)
                                       : m_body->sizeHint().height();
}

int GlassDialog::actionsBlockHeight(int width) const {
    if (!m_actions) return 0;
    // The wrap layout answers with the height of as many button rows as the width calls for, so a
    // narrow dialog grows here.
    return m_actions->layout()->heightForWidth(std::max(0, width - 2 * kActionsSide)) +
           kActionsBottom;
}

// The height at which nothing has to scroll. It has no upper limit; the barrier cuts it to the
// host and relayout() then lets the body scroll.
int GlassDialog::heightForWidth(int width) const {
    return titleBlockHeight(width) + bodyHeight(width) + actionsBlockHeight(width);
}

QSize GlassDialog::sizeHint() const {
    return {kMaxWidth, heightForWidth(kMaxWidth)};
}

// The dialog has no layout of its own, so a changed title or button row arrives here as a
// LayoutRequest. The parts are placed in the present size first; updateGeometry() then passes the
// request to the barrier, which may resize the dialog and so bring about another relayout().
bool GlassDialog::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        updateGeometry();
    }
    return QWidget::event(event);
}

bool GlassDialog::eventFilter(QObject* watched, QEvent* event) {
    // The body changed its size: the barrier may have to give the dialog another height.
    if (watched == m_body && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void GlassDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Decoration deco = dialogDeco();
    // A positive backdrop blur would go here; the high tier has none.
    paintBox(painter, QRectF(rect()), deco);
}

void GlassDialog::resizeEvent(QResizeEvent*) {
    relayout();
}

void GlassDialog::relayout() {
    const int w = width();
    int y = 0;
    if (m_title) {
        const int th = m_title->heightForWidth(std::max(0, w - 2 * kSidePadding));
        m_title->setGeometry(kSidePadding, kTitleTop, std::max(0, w - 2 * kSidePadding), th);
        y = kTitleTop + th;
    }
    const int actionsHeight = actionsBlockHeight(w);
    // Title and actions get their height first and the body the rest. In a dialog 400 high with a
    // title block of 46 and actions of 52, the body has 302: one that needs 200 gets 200, one that
    // needs 500 gets 302 and scrolls.
    const int bodyRoom = std::max(0, height() - y - actionsHeight);
    const int needed = bodyHeight(w);
    // With room for the whole body, no scroll bar: one left over from a taller moment would
    // narrow the body, rewrap its text and make it taller than it was measured.
    m_scroll->setVerticalScrollBarPolicy(needed <= bodyRoom ? Qt::ScrollBarAlwaysOff
                                                            : Qt::ScrollBarAsNeeded);
    m_scroll->setGeometry(0, y, w, std::min(bodyRoom, needed));
    if (m_actions) {
        // The block height includes the gap under the buttons, which is not part of the button row
        // itself.
        const int ah = actionsHeight - kActionsBottom;
        // Placed from the bottom edge, so the buttons stay in view however long the body is.
        m_actions->setGeometry(kActionsSide, height() - actionsHeight,
                               std::max(0, w - 2 * kActionsSide), ah);
    }
}

// ---- Routes ----

// Covers the window: the scrim, the dialog centred on it, the keyboard kept inside.
class DialogBarrier : public QWidget {
  public:
    DialogBarrier(QWidget* window, std::shared_ptr<DialogRoute> route, bool dismissible,
                  RoutePlacement placement)
        : QWidget(window), m_window(window), m_route(std::move(route)), m_placement(placement) {
        m_route->m_dismissible = dismissible;
        // The barrier shares ownership of the route, while the route has a plain pointer back.
        // That pointer must be cleared before the barrier goes, which finish() and the destructor
        // both see to.
        m_route->m_barrier = this;
        // Read before the dialog takes the focus; teardown() gives it back to this widget.
        m_previousFocus = window->focusWidget();
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

    ~DialogBarrier() override {
        // The window is going away with the dialog still open: end it without a value. The
        // window's widgets are half destroyed, so focus stays where it is.
        if (m_route && m_route->isActive()) {
            // Cleared first, so finish() does not call teardown() on a barrier that is already
            // being destroyed.
            m_route->m_barrier = nullptr;
            m_route->finish(std::nullopt, false);
        }
    }

    // The barrier becomes the dialog's parent and deletes it along with itself. Null is accepted:
    // the barrier then shows just the scrim.
    void setDialog(QWidget* dialog) {
        m_dialog = dialog;
        if (!dialog) return;
        dialog->setParent(this);
        placeDialog();
    }

    void open() {
        raise();
        show();
        // With nothing in the dialog to focus, the barrier takes the focus itself, so Escape still
        // reaches keyPressEvent() and typing does not go to the page.
        QWidget* first = firstFocusable();
        (first ? first : this)->setFocus(Qt::PopupFocusReason);
    }

    // Hides at once (the click that closed it is still being handled) and goes later.
    void teardown(bool restoreFocus) {
        // A barrier on its way out must not follow the host's resizes or answer new children with
        // a restack.
        if (m_window) m_window->removeEventFilter(this);
        hide();
        // Hiding moves the focus away from the dialog, so the old focus is put back after hide().
        // The weak pointer is null if that widget has gone in the meantime.
        if (restoreFocus && m_previousFocus) m_previousFocus->setFocus(Qt::PopupFocusReason);
        deleteLater();
    }

    const std::shared_ptr<DialogRoute>& route() const { return m_route; }
    // Where the dialog or sheet is, in the host's coordinates.
    QRect surface() const { return m_dialog ? m_dialog->geometry().translated(pos()) : QRect(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window) {
            if (event->type() == QEvent::Resize) {
                setGeometry(m_window->rect());
            } else if (event->type() == QEvent::ChildAdded) {
                // A widget added to the window lands on top; put the dialogs back above it.
                auto* child = static_cast<QChildEvent*>(event)->child();
                if (child->isWidgetType() && !dynamic_cast<DialogBarrier*>(child)) {
                    // Queued, because ChildAdded can arrive while the child is still being
                    // constructed. The captured weak pointer reads null if the host is gone by
                    // then, and keepDialogsOnTop() accepts that.
                    QMetaObject::invokeMethod(
                        this, [w = m_window] { keepDialogsOnTop(w); }, Qt::QueuedConnection);
                }
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    bool event(QEvent* event) override {
        // The dialog asked for another size.
        if (event->type() == QEvent::LayoutRequest) placeDialog();
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent*) override { placeDialog(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), tokens::color(tokens::kScrim));
    }

    // Closing by the scrim takes a press and a release that both land on it. Selecting text in the
    // dialog and letting go outside does not close it.
    void mousePressEvent(QMouseEvent* event) override {
        m_pressOnScrim = onScrim(event->position());
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        const bool tapped = m_pressOnScrim && onScrim(event->position());
        m_pressOnScrim = false;
        // remove() ends the route without a value, which the waiter can tell from a chosen action.
        // The barrier is deleted later, so this handler can still return normally.
        if (tapped && m_route->barrierDismissible()) m_route->remove();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && m_route->barrierDismissible()) {
            m_route->remove();
            return;
        }
        event->accept();  // nothing reaches the page underneath
    }

    // Tab walks the dialog's own widgets in a circle.
    bool focusNextPrevChild(bool next) override {
        // Tab in a child comes up here through QWidget's default handling. The walk starts at the
        // focused widget, or at the barrier if the focus is somewhere else.
        QWidget* start = QApplication::focusWidget();
        if (!start || !isAncestorOf(start)) start = this;
        QWidget* w = start;
        do {
            w = next ? w->nextInFocusChain() : w->previousInFocusChain();
            // The focus chain runs through the whole window, so widgets of the page are met on the
            // way and skipped.
            if (w != this && isAncestorOf(w) && canTakeTab(w)) {
                w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        } while (w != start);
        // Also true when no other widget can take the focus: false would let Tab carry on into the
        // page underneath.
        return true;
    }

  private:
    static bool canTakeTab(const QWidget* w) {
        // Widgets that take focus by click alone are left out, as are disabled buttons.
        // isVisibleTo() looks at the widget's state inside its window and does not need the window
        // itself to be on screen.
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(w->window());
    }

    QWidget* firstFocusable() const {
        if (!m_dialog) return nullptr;
        // Starts behind the barrier and goes once round the chain, so the first hit is the
        // dialog's first widget in tab order. The cast is needed because the chain hands out
        // non-const pointers.
        QWidget* w = const_cast<DialogBarrier*>(this);
        do {
            w = w->nextInFocusChain();
            if (isAncestorOf(w) && canTakeTab(w)) return w;
        } while (w != this);
        return nullptr;
    }

    bool onScrim(QPointF pos) const {
        return !m_dialog || !m_dialog->geometry().contains(pos.toPoint());
    }

    // Gives the dialog its size and place from the barrier's present size. It runs when the dialog
    // is set, when the barrier is resized and on a LayoutRequest, so it must give the same result
    // when nothing has changed.
    void placeDialog() {
        if (!m_dialog) return;
        if (m_placement == RoutePlacement::bottom) {
            // A sheet keeps its own width up to the host's and rises from the bottom edge.
            const int w = std::min(m_dialog->sizeHint().width(), width());
            // An on-screen keyboard lifts the sheet's bottom.
            const int lift = std::clamp(
                int(std::ceil(QGuiApplication::inputMethod()->keyboardRectangle().height())), 0,
                height());
            // In a host 800 high with a keyboard of 300 the room is 500. A sheet that wants 600
            // gets 500 - 48 = 452 and starts at y = 48; one that wants 200 starts at 300.
            const int room = height() - lift;
            // A sheet the user sizes asks for a share of the host's height instead.
            const QVariant share = m_dialog->property("sheetHeightFraction");
            // The property, when set, replaces the measured height: 0.5 in a host 800 high asks
            // for 400. It is a share of the full host, not of the room above the keyboard.
            const int natural = share.isValid() ? int(std::lround(share.toReal() * height()))
                                : m_dialog->hasHeightForWidth() ? m_dialog->heightForWidth(w)
                                                                : m_dialog->sizeHint().height();
            // A sheet with a share may fill all the room above the keyboard; the gap at the top is
            // kept for measured sheets.
            const int h = share.isValid() ? std::min(natural, room)
                                          : std::min(natural, std::max(0, room - kSheetTopGap));
            m_dialog->setGeometry((width() - w) / 2, room - h, w, h);
            return;
        }
        const int available = std::max(0, width() - 2 * GlassDialog::kSideInset);
        // A GlassDialog is as wide as its maximum allows, however short its text. Other widgets
        // use their own preferred width, and both are held to the host's width less the side
        // insets.
        int w = std::min(GlassDialog::kMaxWidth, available);
        if (!qobject_cast<GlassDialog*>(m_dialog))
            w = std::min(m_dialog->sizeHint().width(), available);
        const int natural = m_dialog->hasHeightForWidth() ? m_dialog->heightForWidth(w)
                                                          : m_dialog->sizeHint().height();
        // Both insets come off the host's height: in a host 600 high a dialog gets at most 552,
        // and its body scrolls if it needs more.
        const int h = std::min(natural, std::max(0, height() - 2 * kWindowInsetV));
        m_dialog->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }

    // Weak pointers, since the host, the dialog and the widget focused before can each be
    // destroyed while the barrier still exists.
    QPointer<QWidget> m_window;
    std::shared_ptr<DialogRoute> m_route;
    QPointer<QWidget> m_dialog;
    QPointer<QWidget> m_previousFocus;
    bool m_pressOnScrim = false;
    RoutePlacement m_placement;
};

void DialogRoute::close(QVariant value) {
    finish(std::move(value), true);
}

// No value at all, as distinct from close() with an empty QVariant: this is how a waiter
// recognises a dismissed dialog.
void DialogRoute::remove() {
    finish(std::nullopt, true);
}

QWidget* DialogRoute::barrier() const {
    return m_barrier;
}

// The one way a route ends. The active flag is cleared before anything else, so a second close(),
// or one set off by the focus change in teardown(), returns at once and the first value stands.
// The queued call holds a shared pointer to the route, which keeps it alive until the result is
// set; routes must therefore be owned by a shared_ptr, as pushGlassDialog() makes them.
void DialogRoute::finish(std::optional<QVariant> value, bool restoreFocus) {
    if (!m_active) return;
    m_active = false;
    if (m_barrier) {
        DialogBarrier* barrier = m_barrier;
        m_barrier = nullptr;
        barrier->teardown(restoreFocus);
    }
    // The waiter resumes from the event loop, where it may freely delete the widget whose
    // click closed the dialog.
    QMetaObject::invokeMethod(
        qApp, [self = shared_from_this(), value = std::move(value)] { self->m_result.set(value); },
        Qt::QueuedConnection);
}

// The nearest widget, starting with `context` itself, that carries the "overlayHost" property or
// is a window. It gives null for a null context.
QWidget* overlayHost(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property("overlayHost").toBool() || w->isWindow()) return const_cast<QWidget*>(w);
    }
    return nullptr;
}

// Returns a route in every case. Without a host the route has already ended, so awaiting its
// result gives no value instead of waiting for good.
std::shared_ptr<DialogRoute> pushGlassDialog(QWidget* context,
                                             std::function<QWidget*(DialogRoute&)> builder,
                                             bool barrierDismissible, RoutePlacement placement) {
    auto route = std::make_shared<DialogRoute>();
    QWidget* window = overlayHost(context);
    if (!window) {
        route->remove();
        return route;
    }
    // The host owns the barrier as its child; teardown() deletes it earlier when the route ends.
    auto* barrier = new DialogBarrier(window, route, barrierDismissible, placement);
    // The builder gets the route so that its buttons can close it. It runs before the barrier is
    // shown, so the dialog is complete and placed when it first appears.
    barrier->setDialog(builder ? builder(*route) : nullptr);
    // The builder may have ended the route already.
    if (route->isActive()) barrier->open();
    return route;
}

// The coroutine holds its own share of the route while it waits, so callers need not keep one.
QCoro::Task<std::optional<QVariant>> showGlassDialog(QWidget* context,
                                                     std::function<QWidget*(DialogRoute&)> builder,
                                                     bool barrierDismissible) {
    std::shared_ptr<DialogRoute> route =
        pushGlassDialog(context, std::move(builder), barrierDismissible);
    co_return co_await route->result();
}

// Runs `fn` after two trips through the event loop. The restack for a new child is itself queued:
// when it is queued after this call in the same handler, a single trip would run `fn` before it.
// If `context` is destroyed first, the pending call is dropped.
void afterRestack(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        context,
        [context, fn = std::move(fn)]() mutable {
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Lists the open routes of the host from bottom to top, because raise() moves a widget to the end
// of its parent's children.
std::vector<std::shared_ptr<DialogRoute>> openRoutes(const QWidget* context) {
    std::vector<std::shared_ptr<DialogRoute>> routes;
    const QWidget* window = overlayHost(context);
    if (!window) return routes;
    for (QObject* child : window->children()) {
        auto* barrier = dynamic_cast<DialogBarrier*>(child);
        // A closed barrier stays a child until its deferred delete runs, so the route's state
        // decides. DialogBarrier declares no Q_OBJECT, hence dynamic_cast instead of qobject_cast.
        if (barrier && barrier->route()->isActive()) routes.push_back(barrier->route());
    }
    return routes;
}

// The larger free strip above or below the topmost dialog, or the whole host when no dialog is
// open.
QRect roomBesideRoutes(const QWidget* context) {
    const QWidget* host = overlayHost(context);
    if (!host) return {};
    const auto routes = openRoutes(host);
    const QRect all = host->rect();
    if (routes.empty() || !routes.back()->barrier()) return all;
    // The cast holds because a route's barrier pointer is set in one place, DialogBarrier's
    // constructor.
    const QRect surface = static_cast<DialogBarrier*>(routes.back()->barrier())->surface();
    if (surface.isEmpty()) return all;
    const QRect above(all.left(), all.top(), all.width(), std::max(0, surface.top() - all.top()));
    const QRect below(all.left(), surface.bottom() + 1, all.width(),
                      std::max(0, all.bottom() - surface.bottom()));
    // A dialog from 300 to 499 in a host 800 high leaves 300 on both sides, and a tie goes to the
    // strip below. Under a sheet at the bottom edge nothing is left, so the strip above is used.
    return below.height() >= above.height() ? below : above;
}

// Raising them from bottom to top keeps their order among themselves. openRoutes() returns a list
// of its own, so the reordering of the host's children does not disturb the loop.
void keepDialogsOnTop(QWidget* window) {
    if (!window) return;
    for (const auto& route : openRoutes(window)) {
        if (QWidget* barrier = route->barrier()) barrier->raise();
    }
}

QWidget* busyRow(const LocText& message) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new Spinner, 0, Qt::AlignVCenter);
    auto* label = new glass::PlainLabel;
    // setBusyMessage() finds the label by this name; the two must stay the same.
    label->setObjectName(QStringLiteral("busyMessage"));
    label->setWordWrap(true);
    label->setFont(tokens::font(13));
    relabel::keep(label, message);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kMuted));
    label->setPalette(pal);
    layout->addWidget(label, 1);
    return row;
}

// Neither Escape nor a click on the scrim closes this dialog and it has no buttons, so the caller
// must end the route when the work is done.
std::shared_ptr<DialogRoute> pushBusyDialog(QWidget* context, const LocText& title,
                                            const LocText& message) {
    return pushGlassDialog(
        context,
        [title, message](DialogRoute&) -> QWidget* {
            return new GlassDialog(title, busyRow(message));
        },
        false);
}

void setBusyMessage(DialogRoute& route, const LocText& message) {
    // A late progress message after the dialog has closed is dropped here without effect.
    if (!route.isActive() || !route.barrier()) return;
    if (auto* label = route.barrier()->findChild<QLabel*>(QStringLiteral("busyMessage")))
        relabel::keep(label, message);
}

}  // namespace glass

// ---- Surfaces ----

GlassPanel::GlassPanel(QWidget* child, glass::GlassPanelOptions options, QWidget* parent)
    : QWidget(parent), m_child(child), m_options(std::move(options)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(m_options.padding.value_or(QMargins()));
    if (child) layout->addWidget(child);
    // The panel's own paintEvent() draws fill and border; the shadows around it come from this
    // caster, which takes the radius once, at construction.
    new glass::ShadowCaster(this, m_options.radius, glass::glassDeco().shadows);
}

// Starts from the common glass look and replaces radius, border colour and fill; a gradient in the
// options takes the place of the plain fill.
glass::Decoration GlassPanel::decoration() const {
    glass::Decoration deco = glass::glassDeco();
    deco.radius = m_options.radius;
    deco.borderColor = m_options.borderColor;
    deco.fill = m_options.gradient ? QBrush(*m_options.gradient) : QBrush(AppPerf::fill());
    return deco;
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    glass::paintBox(painter, QRectF(rect()), decoration());
}

namespace {

glass::GlassPanelOptions tappableOptions(std::optional<QMargins> padding) {
    glass::GlassPanelOptions options;
    options.padding = padding;
    options.radius = 22;
    return options;
}

}  // namespace

GlassTappable::GlassTappable(QWidget* child, std::function<void()> onTap,
                             std::optional<QMargins> padding, QWidget* parent)
    : GlassPanel(child, tappableOptions(padding), parent),
      m_onTap(std::move(onTap)),
      m_grow(new QVariantAnimation(this)),
      m_fade(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // One animation grows the ripple from 0 to 1 and the other fades it from 1 to 0. They write to
    // separate members, so a short tap can fade while it is still growing.
    m_grow->setStartValue(0.0);
    m_grow->setEndValue(1.0);
    m_grow->setDuration(280);
    m_grow->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rippleGrowth = v.toDouble();
        update();
    });
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->setDuration(220);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rippleOpacity = v.toDouble();
        update();
    });
}

void GlassTappable::paintEvent(QPaintEvent* event) {
    GlassPanel::paintEvent(event);
    // The same 22 that tappableOptions() gives the panel. If one changes alone, the wash and
    // ripple no longer follow the panel's corners.
    const qreal r = 22;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), r, r);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    QColor ink = tokens::color(tokens::kInk);
    // One wash for hover and focus, so both together are no darker. While pressed, a focused panel
    // that is not hovered shows the ripple alone.
    if (m_hovered || (hasFocus() && !m_pressed)) {
        ink.setAlphaF(0.04f);
        painter.fillPath(clip, ink);
    }
    if (m_rippleOpacity > 0) {
        const QRectF box(rect());
        // The distance to the farthest corner, so the full-grown circle covers the panel wherever
        // the press was. A press in the corner of a 300 by 400 panel has a reach of 500, and the
        // radius grows from 150 to 500.
        const qreal reach = std::max({QLineF(m_rippleCenter, box.topLeft()).length(),
                                      QLineF(m_rippleCenter, box.topRight()).length(),
                                      QLineF(m_rippleCenter, box.bottomLeft()).length(),
                                      QLineF(m_rippleCenter, box.bottomRight()).length()});
        const qreal radius = reach * (0.3 + 0.7 * m_rippleGrowth);
        ink.setAlphaF(static_cast<float>(0.07 * m_rippleOpacity));
        painter.setBrush(ink);
        painter.drawEllipse(m_rippleCenter, radius, radius);
    }
}

// A fade still running from the last tap must be stopped first, or its next step would lower the
// opacity just set to 1.
void GlassTappable::startRipple(QPointF center) {
    m_fade->stop();
    m_rippleCenter = center;
    m_rippleOpacity = 1;
    m_grow->stop();
    m_grow->start();
}

// A ripple that has already faded out is left alone: starting the fade again would make it flash
// up at full strength.
void GlassTappable::releaseRipple() {
    if (m_rippleOpacity <= 0) return;
    m_fade->stop();
    m_fade->start();
}

// The ripple starts at once and stays at full strength until the release; other mouse buttons are
// left to QWidget.
void GlassTappable::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    startRipple(event->position());
}

// The press must have begun on this panel. A pointer dragged outside before the release makes no
// tap, but the ripple fades all the same.
void GlassTappable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    releaseRipple();
    if (rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

void GlassTappable::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keyboard has no separate release here: the ripple starts in the middle, begins to fade
    // right away, and the tap runs on the key press.
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        startRipple(QRectF(rect()).center());
        releaseRipple();
        if (m_onTap) m_onTap();
        return;
    }
    GlassPanel::keyPressEvent(event);
}

void GlassTappable::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    GlassPanel::enterEvent(event);
}

void GlassTappable::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    GlassPanel::leaveEvent(event);
}

void GlassTappable::focusInEvent(QFocusEvent* event) {
    // The wash in paintEvent() depends on hasFocus(), so gaining the focus needs a repaint; losing
    // it does too.
    update();
    GlassPanel::focusInEvent(event);
}

void GlassTappable::focusOutEvent(QFocusEvent* event) {
    update();
    GlassPanel::focusOutEvent(event);
}

namespace {

QFont gradientTextFont() {
    return tokens::font(28, QFont::Black, -0.5);
}

}  // namespace

GradientText::GradientText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    setFont(gradientTextFont());
}

void GradientText::setText(const QString& text) {
    // An unchanged text costs neither a layout pass nor a repaint.
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
}

QSize GradientText::sizeHint() const {
    // Rounded up, since rounding down could cut the edge of the last letter.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
            static_cast<int>(std::ceil(metrics.height()))};
}

void GradientText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Runs from corner to corner of the widget, not of the words: in a widget wider than its text,
    // the letters show just the middle part of the range.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0, tokens::color(tokens::kGradientStart));
    gradient.setColorAt(1, tokens::color(tokens::kGradientEnd));
    // Text is drawn with the pen, so the gradient has to be the pen's brush; the painter's own
    // brush has no effect on it.
    painter.setPen(QPen(QBrush(gradient), 0));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// The child fills the whole area, as the layout has no margins or spacing.
AuroraBackground::AuroraBackground(QWidget* child, QWidget* parent)
    : QWidget(parent), m_child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

// One flat page colour over the whole rect, seen wherever the child leaves itself unpainted.
void AuroraBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), tokens::color(tokens::kPage));
}
