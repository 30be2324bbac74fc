/*
 * Draws the mascot's head from vector paths in a 256-unit square and shows it in two widgets.
 * ZumoLogo paints the head alone, with an optional background. ConnectionZumo sets it on a disc,
 * and its status string decides the face, the ring and whether an arc spins. A status change goes
 * through sync(), which starts or stops the animation, and then asks for a repaint. paintEvent
 * draws a cached layer of disc and head, and adds the arc on top while the widget is busy, so an
 * animation step need not redraw the rest.
 */
#include "app/ui/zumo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/system_info.h"

namespace {

// Colours of the drawing.
constexpr QRgb kBackground = 0xFFF2DBBD;
constexpr QRgb kBrown = 0xFF66503F;
constexpr QRgb kTan = 0xFFBF8653;
constexpr QRgb kDiscFill = 0xFFFBF1DF;
constexpr QRgb kDiscEdge = 0xFFEAD6BB;
// The alpha, 0x14 or 20 of 255, is the darkest the shadow can get; discShadow scales it down by
// the blurred coverage.
constexpr QRgb kDiscShadow = 0x14253547;
constexpr QRgb kRingConnected = 0xFFA6B7A3;
constexpr QRgb kRingBusy = 0xFFDCE6F5;
constexpr QRgb kArc = 0xFF376FBC;

// Side of the square that the paths are laid out in. Path points and pen widths are in these
// units, so in a box of 128 a width of 6.2 comes out as 3.1 logical pixels.
constexpr qreal kDesign = 256;
constexpr qreal kLean = -0.15707963267948966;  // radians: the head leans to the left
// Below this side, in logical pixels, the ear and cheek lines and the blush are left out. A side
// of exactly 28 still gets them.
constexpr qreal kSmallBelow = 28;
constexpr qreal kMinLine = 0.85;  // logical pixels

// Proportions of the connection mascot, in 503ths of its side.
constexpr qreal kHeadShare = 340.0 / 503.0;
constexpr qreal kDiscShare = 460.0 / 503.0;
// With a side of 503 the ring has radius 248 and, when connected, a width of 7, so its outer edge
// lies at 251.5, just the half side. A larger share or a wider pen would be cut off at the box.
constexpr qreal kRingShare = 496.0 / 503.0;
constexpr qreal kSpinSweep = 1.4921556891248053;  // radians, clockwise
constexpr int kSpinMs = 2200;

QColor zumoColor(QRgb value) {
    return QColor::fromRgba(value);
}

// A round-ended, round-joined pen whose width never drops below 0.85 logical pixels.
QPen designPen(QRgb colour, qreal width, qreal scale) {
    // The painter is already scaled, so the minimum has to be divided by the scale, which must not
    // be zero. At a side of 18 the scale is about 0.07 and the minimum about 12.1 units, so the
    // 6.2 outline is drawn at 12.1.
    QPen pen(zumoColor(colour), std::max(width, kMinLine / scale));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void stroke(QPainter& painter, const QPainterPath& path, QRgb colour, qreal width, qreal scale) {
    painter.strokePath(path, designPen(colour, width, scale));
}

// Paths of the 256-unit design space.

const QPainterPath& outlinePath() {
    // Built on the first call and shared from then on. The last curve ends on the starting point,
    // so closing the path adds no visible edge; it makes the pen join there instead of leaving two
    // loose ends.
    static const QPainterPath path = [] {
        QPainterPath p({54, 105});
        p.cubicTo({49, 91}, {45.5, 78.3}, {49.3, 67.3});
        p.cubicTo({51.2, 61.4}, {56.1, 59.6}, {62.8, 62.3});
        p.cubicTo({74, 66.5}, {84, 74.3}, {91, 84});
        p.cubicTo({111, 76}, {137, 76}, {159, 83});
        p.cubicTo({169, 67}, {182.7, 54.4}, {194.7, 50.3});
        p.cubicTo({200.8, 48.3}, {204.7, 51.3}, {204.9, 58.2});
        p.cubicTo({205.7, 74.2}, {202.8, 91.1}, {198, 106});
        p.cubicTo({211, 123}, {216.7, 142}, {211, 162});
        p.cubicTo({202.8, 191.8}, {170, 209.8}, {131, 210.8});
        p.cubicTo({94, 211.8}, {60, 198}, {47, 173});
        p.cubicTo({35, 150}, {38, 125}, {54, 105});
        p.closeSubpath();
        return p;
    }();
    return path;
}

// Four separate open strokes; each moveTo lifts the pen, and without it the ears and cheeks would
// be linked by lines. The path is for stroking, not for filling.
const QPainterPath& detailsPath() {
    static const QPainterPath path = [] {
        QPainterPath p;
        p.moveTo(60.5, 79.5);  // left ear
        p.cubicTo({66.8, 83.2}, {71.7, 87.7}, {75.3, 92.4});
        p.moveTo(192.2, 72.1);  // right ear
        p.cubicTo({184.6, 77}, {178.5, 83.1}, {174.9, 89.6});
        p.moveTo(64.4, 153.6);  // left cheek
        p.cubicTo({76.3, 141.5}, {91, 141.7}, {104.5, 150.7});
        p.moveTo(163.3, 150.1);  // right cheek
        p.cubicTo({175.8, 143.4}, {187, 146.2}, {193.6, 154.5});
        return p;
    }();
    return path;
}

const QPainterPath& nosePath() {
    static const QPainterPath path = [] {
        QPainterPath p({121.2, 151});
        p.cubicTo({121.2, 145.9}, {126.6, 143.8}, {134, 143.8});
        p.cubicTo({141.4, 143.8}, {146.8, 145.9}, {146.8, 151});
        p.cubicTo({146.8, 157.1}, {139.3, 163.3}, {134, 163.3});
        p.cubicTo({128.7, 163.3}, {121.2, 157.1}, {121.2, 151});
        p.closeSubpath();
        return p;
    }();
    return path;
}

// A two-lobed mouth with the short line from under the nose to where the lobes meet.
QPainterPath smile(QPointF from, QPointF c1, QPointF c2, QPointF middle, QPointF c3, QPointF c4,
                   QPointF to) {
    // Both lobes share `middle`, so they meet without a gap. The short line starts at y 160.5,
    // inside the nose, which reaches down to 163.3; the nose is filled after the mouth and hides
    // that end.
    QPainterPath p(from);
    p.cubicTo(c1, c2, middle);
    p.cubicTo(c3, c4, to);
    p.moveTo(134, 160.5);
    p.lineTo(middle);
    return p;
}

const QPainterPath& logoMouth() {
    static const QPainterPath path = smile({109.5, 169}, {114, 178.1}, {126, 179.3}, {134, 172.7},
                                           {142, 179.4}, {153, 177.4}, {157.5, 169});
    return path;
}

const QPainterPath& idleMouth() {
    static const QPainterPath path = smile({117, 170}, {121, 174}, {129, 175}, {134, 170.7},
                                           {140, 175}, {147, 173.5}, {151, 169.5});
    return path;
}

const QPainterPath& waitingMouth() {
    static const QPainterPath path = smile({120, 170.5}, {123.5, 175}, {129.5, 175}, {134, 171.5},
                                           {138.5, 174.5}, {144.5, 174}, {148, 170});
    return path;
}

// Takes the place of the line that smile() adds for the other moods. It ends at y 175, where the
// open mouth's upper edge dips to 175.5, so the pen's width bridges the two.
const QPainterPath& happyMouthLine() {
    static const QPainterPath path = [] {
        QPainterPath p({134, 160.5});
        p.lineTo(134, 175);
        return p;
    }();
    return path;
}

const QPainterPath& openMouthPath() {
    static const QPainterPath path = [] {
        QPainterPath p({119, 171});
        p.cubicTo({127, 177}, {141, 177}, {149, 171});
        p.cubicTo({148, 181}, {142, 187}, {134, 187});
        p.cubicTo({126, 187}, {120, 181}, {119, 171});
        p.closeSubpath();
        return p;
    }();
    return path;
}

// Lies wholly inside the open mouth, its lowest point at 185.8 against the mouth's 187, so it has
// to be filled after the mouth to be seen.
const QPainterPath& tonguePath() {
    static const QPainterPath path = [] {
        QPainterPath p({127.5, 183.5});
        p.cubicTo({131, 180.8}, {137, 180.8}, {140.5, 183.5});
        p.cubicTo({138.5, 185}, {136.4, 185.8}, {134, 185.8});
        p.cubicTo({131.6, 185.8}, {129.5, 185}, {127.5, 183.5});
        p.closeSubpath();
        return p;
    }();
    return path;
}

// Two eye strokes, each one cubic.
QPainterPath eyeStrokes(QPointF l0, QPointF l1, QPointF l2, QPointF l3, QPointF r0, QPointF r1,
                        QPointF r2, QPointF r3) {
    QPainterPath p(l0);
    p.cubicTo(l1, l2, l3);
    p.moveTo(r0);
    p.cubicTo(r1, r2, r3);
    return p;
}

QRectF oval(QPointF centre, qreal width, qreal height) {
    return {centre.x() - width / 2, centre.y() - height / 2, width, height};
}

void fillOval(QPainter& painter, QPointF centre, qreal width, qreal height, const QColor& colour) {
    QPainterPath p;
    p.addEllipse(oval(centre, width, height));
    painter.fillPath(p, colour);
}

// The caller gives the opacity from 0 to 1. The positions are in design units, so the blush leans
// with the head.
void blush(QPainter& painter, qreal width, qreal height, QPointF left, QPointF right,
           qreal opacity) {
    QColor colour = zumoColor(kTan);
    colour.setAlphaF(static_cast<float>(opacity));
    fillOval(painter, left, width, height, colour);
    fillOval(painter, right, width, height, colour);
}

// The largest square that fits in the box, centred.
QRectF centredSquare(const QSizeF& box) {
    // A box of 100 x 60 gives a square of side 60 at (20, 0). An empty box gives a side of zero,
    // on which the callers return early.
    const qreal side = std::min(box.width(), box.height());
    return {(box.width() - side) / 2, (box.height() - side) / 2, side, side};
}

// One pass of a running-sum box blur of radius r along n samples `stride` apart; samples beyond
// the ends count as empty.
void boxPass(const float* src, float* dst, int n, int stride, int r) {
    // The divisor stays 2r + 1 at the ends too, so the values fade out there: with r = 1 the
    // samples 3, 3, 3, 3 become 2, 3, 3, 2. `src` and `dst` must be different buffers, because
    // src[i - r] is still read after dst[i - r] was written.
    const float norm = 1.0f / static_cast<float>(2 * r + 1);
    float sum = 0;
    // The window around sample 0 holds the samples 0 to r. After that each step adds one sample
    // and drops one, so the cost does not grow with the radius.
    for (int i = 0; i <= r && i < n; ++i) sum += src[i * stride];
    for (int i = 0; i < n; ++i) {
        dst[i * stride] = sum * norm;
        if (i + r + 1 < n) sum += src[(i + r + 1) * stride];
        if (i - r >= 0) sum -= src[(i - r) * stride];
    }
}

// Blurs a w x h coverage mask in place: three box passes per axis approximate a gaussian of the
// given sigma (in pixels).
void gaussianBlur(std::vector<float>& mask, int w, int h, qreal sigma) {
    // So small a blur would hardly show, and an empty mask has no first element to point at.
    if (sigma < 0.5 || w <= 0 || h <= 0) return;
    constexpr int passes = 3;
    // The widths of three boxes are chosen so that their combined variance comes near sigma
    // squared. They must be odd to have a middle sample. For sigma 2 the ideal is 4.12, so `lower`
    // goes from 4 to 3 and `upper` is 5; lowerCount rounds 1.5 to 2, which gives the widths 3, 3,
    // 5 and the radii 1, 1, 2.
    const qreal ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const int lowerCount = static_cast<int>(
        std::round((12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) /
                   (-4.0 * lower - 4)));
    std::vector<float> scratch(mask.size());
    for (int pass = 0; pass < passes; ++pass) {
        const int r = ((pass < lowerCount ? lower : upper) - 1) / 2;
        // Rows go from the mask to the scratch buffer and columns back again, so boxPass gets two
        // distinct buffers and the result of each pass ends up in the mask.
        for (int y = 0; y < h; ++y) boxPass(&mask[y * w], &scratch[y * w], w, 1, r);
        for (int x = 0; x < w; ++x) boxPass(&scratch[x], &mask[x], h, w, r);
    }
}

// The disc's shadow for a view of side `side`: a circle of radius R moved down by 0.012 side,
// blurred with sigma 0.045 side, in a side x side pixmap. Cached per side and pixel ratio.
QPixmap discShadow(qreal side, qreal dpr) {
    // QPixmapCache belongs to the main thread and may drop entries when it is full; the shadow is
    // then simply computed again.
    const QString key = QStringLiteral("halvenor.zumo.shadow:%1:%2").arg(side).arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    // Rounded up so that a fraction of a pixel is not lost: a side of 33 at ratio 1.25 needs 41.25
    // and gets 42 pixels. At least one, since an image without pixels cannot be painted on.
    const int n = std::max(1, static_cast<int>(std::ceil(side * dpr)));
    QImage circle(n, n, QImage::Format_ARGB32_Premultiplied);
    circle.fill(Qt::transparent);
    {
        // The inner block ends this painter before the pixels are read below. Scaling by the ratio
        // lets the circle be given in logical units.
        QPainter p(&circle);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        const qreal radius = std::max<qreal>(0, kDiscShare * side / 2);
        QPainterPath path;
        path.addEllipse(QPointF(side / 2, side / 2 + 0.012 * side), radius, radius);
        p.fillPath(path, Qt::black);
    }
    std::vector<float> mask(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(circle.constScanLine(y));
        // The circle is black, so its alpha is all that matters; it becomes a coverage from 0 to
        // 1.
        for (int x = 0; x < n; ++x) mask[y * n + x] = static_cast<float>(qAlpha(line[x])) / 255;
    }
    // The mask is in device pixels, so sigma takes the ratio as well: a side of 100 at ratio 2
    // blurs with sigma 9.
    gaussianBlur(mask, n, n, 0.045 * side * dpr);

    QImage shadow(n, n, QImage::Format_ARGB32_Premultiplied);
    const qreal alpha = qAlpha(kDiscShadow);
    for (int y = 0; y < n; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < n; ++x) {
            // Full coverage gives the shadow colour's own alpha of 20, half coverage gives 10. The
            // image format is premultiplied, so the colour channels must be scaled by this alpha
            // before they are stored.
            const int a = qBound(0, qRound(alpha * mask[y * n + x]), 255);
            line[x] =
                qPremultiply(qRgba(qRed(kDiscShadow), qGreen(kDiscShadow), qBlue(kDiscShadow), a));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(shadow);
    // With the ratio set, the pixmap is drawn at about `side` logical pixels instead of `n`.
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// The ratio of device pixels to logical ones of what the painter finally paints on (the
// backing store, or an image when a widget is rendered).
qreal targetPixelRatio(QPainter& painter, const QWidget* widget) {
    // While a widget is painted, the engine's device is the real target, whose ratio can differ
    // from the widget's own. The widget serves as the fallback when there is no engine.
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    qreal dpr = device ? device->devicePixelRatioF() : widget->devicePixelRatioF();
    const QTransform& world = painter.worldTransform();
    // The lengths of the two transformed axes, which a rotation does not change; the larger one
    // counts. A target of ratio 2 under a painter scaled by 1.5 gives 3.
    const qreal scale =
        std::max(std::hypot(world.m11(), world.m12()), std::hypot(world.m21(), world.m22()));
    if (scale > 0) dpr *= scale;
    // The lower bound keeps the ratio positive for the pixmap sizes derived from it.
    return std::max<qreal>(dpr, 0.1);
}

// Keeps the connection mascot out of the accessibility tree's reading order: no role, no name,
// flagged invisible.
class HiddenAccessible : public QAccessibleWidget {
  public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

// Qt asks each installed factory with the class name from the meta-object, so the literal has to
// follow if the class is renamed. Null passes the object on to the other factories.
QAccessibleInterface* hiddenZumoFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ConnectionZumo") && object && object->isWidgetType())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

// --- ZumoPainter ---

void ZumoPainter::paint(QPainter& painter, const QSizeF& box) const {
    const qreal w = box.width();
    const qreal h = box.height();
    // Fills the whole box, not just the centred square, and does so before the transform, so the
    // background does not lean with the head.
    if (m_background) painter.fillRect(QRectF(0, 0, w, h), zumoColor(kBackground));
    const qreal a = std::min(w, h);
    if (a <= 0) return;
    const qreal scale = a / kDesign;
    const bool smallSize = a < kSmallBelow;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The order matters: first centre the square in the box, then switch to design units, then
    // turn by -9 degrees about the middle (128, 128). In a box of 60 x 40 the scale is 40 / 256
    // and the head moves 10 to the right.
    painter.translate((w - kDesign * scale) / 2, (h - kDesign * scale) / 2);
    painter.scale(scale, scale);
    painter.translate(128, 128);
    painter.rotate(qRadiansToDegrees(kLean));
    painter.translate(-128, -128);

    // The outline is only stroked, so whatever lies behind the head shows through the face.
    stroke(painter, outlinePath(), kBrown, 6.2, scale);
    switch (m_mood) {
        case ZumoMood::logo:
            stroke(painter, logoMouth(), kBrown, 5.2, scale);
            break;
        case ZumoMood::idle:
            stroke(painter, idleMouth(), kBrown, 4.8, scale);
            break;
        case ZumoMood::waiting:
            stroke(painter, waitingMouth(), kBrown, 4.8, scale);
            break;
        case ZumoMood::happy:
            stroke(painter, happyMouthLine(), kBrown, 4.8, scale);
            painter.fillPath(openMouthPath(), zumoColor(kBrown));
            painter.fillPath(tonguePath(), zumoColor(kTan));
            break;
    }
    if (!smallSize) stroke(painter, detailsPath(), kTan, 4.6, scale);
    // Comes after the mouth to cover the upper end of its short line. The eyes follow before
    // restore(), because they need the same transform.
    painter.fillPath(nosePath(), zumoColor(kBrown));
    paintEyes(painter, scale, smallSize);
    painter.restore();
}

// Expects the painter to be in design units already, as paint() leaves it. In each mood the right
// eye sits a few units higher than the left, on top of the lean of the whole head.
void ZumoPainter::paintEyes(QPainter& painter, qreal scale, bool smallSize) const {
    const QColor brown = zumoColor(kBrown);
    switch (m_mood) {
        case ZumoMood::logo:
            fillOval(painter, {101, 126}, 12, 15.4, brown);
            fillOval(painter, {169, 123}, 12, 15.4, brown);
            break;
        case ZumoMood::idle: {
            static const QPainterPath eyes =
                eyeStrokes({91, 123}, {96, 130}, {106, 130}, {111, 123}, {159, 120}, {164, 127},
                           {174, 127}, {179, 120});
            stroke(painter, eyes, kBrown, 5.4, scale);
            if (!smallSize) blush(painter, 20, 8.4, {76, 164}, {184, 162}, 0.12);
            break;
        }
        case ZumoMood::waiting: {
            // Open rings with a pupil set 2.5 units above each centre, so the eyes look up. The
            // pupil's top is 6.1 above the centre and the ring's inner edge 6.3, which leaves them
            // just apart at the nominal pen width.
            QPainterPath rings;
            rings.addEllipse(QPointF(101, 124), 8.2, 8.2);
            rings.addEllipse(QPointF(169, 121), 8.2, 8.2);
            stroke(painter, rings, kBrown, 3.8, scale);
            fillOval(painter, {101, 121.5}, 7.2, 7.2, brown);
            fillOval(painter, {169, 118.5}, 7.2, 7.2, brown);
            break;
        }
        case ZumoMood::happy: {
            static const QPainterPath eyes =
                eyeStrokes({91, 128}, {96, 119}, {106, 119}, {111, 127}, {159, 125}, {164, 116},
                           {174, 116}, {179, 124});
            stroke(painter, eyes, kBrown, 5.4, scale);
            if (!smallSize) blush(painter, 22, 9, {76, 164.5}, {184, 162.5}, 0.18);
            break;
        }
    }
}

// --- DiscPainter ---

void DiscPainter::paint(QPainter& painter, const QSizeF& box) const {
    const QRectF square = centredSquare(box);
    const qreal s = square.width();
    if (s <= 0) return;
    const QPointF centre = square.center();
    const qreal discRadius = std::max<qreal>(0, kDiscShare * s / 2);
    const qreal ringRadius = std::max<qreal>(0, kRingShare * s / 2);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Only the device's ratio is used here, not the painter's scale. ConnectionZumo::layer has
    // both combined in its pixmap's ratio, so the shadow comes out at the resolution of the layer.
    const QPaintDevice* device =
        painter.paintEngine() ? painter.paintEngine()->paintDevice() : painter.device();
    const qreal dpr = device ? device->devicePixelRatioF() : 1.0;
    // The shadow goes first, since the disc has to cover its middle and leave just the rim
    // visible.
    painter.drawPixmap(square.topLeft(), discShadow(s, dpr));

    QPainterPath disc;
    disc.addEllipse(centre, discRadius, discRadius);
    painter.fillPath(disc, zumoColor(kDiscFill));
    painter.strokePath(disc, QPen(zumoColor(kDiscEdge), std::max(1.0, 3.0 / 503 * s)));

    QPainterPath ring;
    ring.addEllipse(centre, ringRadius, ringRadius);
    // Connected wins if both flags are set; with neither there is no ring. Widths scale with the
    // side but keep a minimum, so the 7 / 503 ring stays at 1.5 below a side of about 108.
    if (m_connected) {
        painter.strokePath(ring, QPen(zumoColor(kRingConnected), std::max(1.5, 7.0 / 503 * s)));
    } else if (m_busy) {
        painter.strokePath(ring, QPen(zumoColor(kRingBusy), std::max(1.0, 5.0 / 503 * s)));
    }
    painter.restore();
}

// --- SpinPainter ---

void SpinPainter::paint(QPainter& painter, const QSizeF& box) const {
    const QRectF square = centredSquare(box);
    const qreal s = square.width();
    if (s <= 0) return;
    const qreal radius = std::max<qreal>(0, kRingShare * s / 2);
    const QRectF circle(square.center() - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
    // Our angles run clockwise on screen from three o'clock; Qt's run counter-clockwise.
    const qreal start = -qRadiansToDegrees(m_value * 2 * std::numbers::pi - std::numbers::pi / 2);
    // The negative sweep of about 85.5 degrees runs clockwise. A value of 0 starts the arc at
    // twelve o'clock (90 in Qt's degrees), 0.25 at three o'clock (0), and 1 is back at twelve, so
    // the loop has no jump.
    const qreal sweep = -qRadiansToDegrees(kSpinSweep);
    QPainterPath arc;
    // Without this move, arcTo would first draw a line from the path's origin to the start of the
    // arc.
    arc.arcMoveTo(circle, start);
    arc.arcTo(circle, start, sweep);
    QPen pen(zumoColor(kArc), std::max(1.5, 7.0 / 503 * s));
    pen.setCapStyle(Qt::RoundCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(arc, pen);
    painter.restore();
}

// --- ZumoLogo ---

ZumoLogo::ZumoLogo(qreal size, ZumoMood mood, bool background, QWidget* parent)
    : QWidget(parent), m_size(size), m_mood(mood), m_background(background) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZumoLogo::setMood(ZumoMood mood) {
    if (mood == m_mood) return;
    m_mood = mood;
    update();
}

// Shows only together with a background; without one, paintEvent ignores the radius.
void ZumoLogo::setCornerRadius(qreal radius) {
    if (radius == m_cornerRadius) return;
    m_cornerRadius = radius;
    update();
}

QSize ZumoLogo::sizeHint() const {
    return QSize(qRound(m_size), qRound(m_size));
}

void ZumoLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.translate((width() - m_size) / 2, (height() - m_size) / 2);
    const bool rounded = m_background && m_cornerRadius > 0;
    if (rounded) {
        // Equivalent to clipping the painter's background square, but with smooth corners.
        QPainterPath square;
        square.addRoundedRect(QRectF(0, 0, m_size, m_size), m_cornerRadius, m_cornerRadius);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(square, zumoColor(kBackground));
    }
    // When the rounded square was filled above, the painter's own background stays off, or it
    // would fill the corners again.
    ZumoPainter(m_mood, m_background && !rounded).paint(painter, QSizeF(m_size, m_size));
}

// --- ConnectionZumo ---

ConnectionZumo::ConnectionZumo(const QString& status, qreal size, QWidget* parent)
    : QWidget(parent), m_status(status), m_size(size), m_spin(new QVariantAnimation(this)) {
    // A static local runs its initialiser once per process, so further instances do not install
    // the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hiddenZumoFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    setAccessibleDescription(QString());

    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(kSpinMs);
    // Loops without end; sync() is what stops it.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] {
        if (busy()) update();
    });
    // Set directly, since setReduceMotion would return early on an unchanged value. The sync()
    // that follows is needed for a widget created with a busy status, and the animation's range
    // must be in place by then.
    m_reduceMotion = platform::system_info::ReducedMotionPreferred();
    sync();
}

// A status that is neither one of these two nor "connected" is drawn as idle, without ring or arc.
bool ConnectionZumo::busy() const {
    return m_status == QLatin1String("connecting") || m_status == QLatin1String("disconnecting");
}

bool ConnectionZumo::connected() const {
    return m_status == QLatin1String("connected");
}

void ConnectionZumo::setStatus(const QString& status) {
    if (status == m_status) return;
    m_status = status;
    sync();
    update();
}

// A value set here holds until the next style, palette or theme change, when changeEvent reads the
// system's preference again.
void ConnectionZumo::setReduceMotion(bool reduce) {
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    sync();
    update();
}

qreal ConnectionZumo::spinValue() const {
    return m_spin->currentValue().toReal();
}

bool ConnectionZumo::spinning() const {
    return m_spin->state() == QAbstractAnimation::Running;
}

QSize ConnectionZumo::sizeHint() const {
    return QSize(qRound(m_size), qRound(m_size));
}

// Brings the animation in line with the status and the motion preference. A running one is left
// alone, so going from "connecting" to "disconnecting" does not make the arc jump; a stopped one
// is rewound to 0.
void ConnectionZumo::sync() {
    if (!busy() || m_reduceMotion) {
        m_spin->stop();
        m_spin->setCurrentTime(0);
    } else if (m_spin->state() != QAbstractAnimation::Running) {
        m_spin->start();
    }
}

const QPixmap& ConnectionZumo::layer(qreal dpr) {
    // The key holds what the layer depends on and can change; any new input to the drawing has to
    // join it, or a stale layer is shown. "connecting" and "disconnecting" give the same key and
    // share a layer.
    const LayerKey key{size(), dpr, connected(), busy()};
    if (key == m_layerKey && !m_layer.isNull()) return m_layer;
    m_layerKey = key;
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(width() * dpr))),
                       std::max(1, static_cast<int>(std::ceil(height() * dpr))));
    m_layer = QPixmap(pixels);
    // Set before the painter is created, so that the drawing below is in logical units. The fill
    // is needed because a new pixmap's content is undefined.
    m_layer.setDevicePixelRatio(dpr);
    m_layer.fill(Qt::transparent);
    QPainter painter(&m_layer);
    const qreal s = m_size;
    painter.translate((width() - s) / 2, (height() - s) / 2);
    DiscPainter(key.connected, key.busy).paint(painter, QSizeF(s, s));
    const ZumoMood mood =
        key.connected ? ZumoMood::happy : (key.busy ? ZumoMood::waiting : ZumoMood::idle);
    // The head takes 340 / 503 of the side and is centred on the disc: with a side of 503 it is
    // moved by 81.5 each way. Its background stays off to keep the disc visible.
    const qreal head = s * kHeadShare;
    painter.translate((s - head) / 2, (s - head) / 2);
    ZumoPainter(mood, false).paint(painter, QSizeF(head, head));
    return m_layer;
}

void ConnectionZumo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The layer covers the whole widget and has the centring built in, so it is drawn at the
    // corner, before the translation that the arc needs.
    painter.drawPixmap(QPointF(0, 0), layer(targetPixelRatio(painter, this)));
    if (!busy()) return;
    const qreal s = m_size;
    painter.translate((width() - s) / 2, (height() - s) / 2);
    // With reduced motion the arc is still drawn, but rests at twelve o'clock, so a busy state
    // remains recognisable.
    SpinPainter(m_reduceMotion ? 0.0 : spinValue()).paint(painter, QSizeF(s, s));
}

void ConnectionZumo::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::ThemeChange:
            // The system's settings may have changed with the theme; read reduce-motion again.
            setReduceMotion(platform::system_info::ReducedMotionPreferred());
            break;
        default:
            break;
    }
}
