/*
 * Builds the cards of the home page and the small painted parts inside them: texts, glyphs, flags,
 * buttons, a line chart and a usage bar. The data cards create their parts once, empty, and end
 * their constructor with setData, the same method later refreshes call. Values flow from the data
 * struct through the card into its parts, whose setters compare old and new so that an unchanged
 * value costs no layout or painting. Taps go the other way, through std::function callbacks. Texts
 * follow a language change through relabel, and the region badges share one flag source.
 */
#include "app/home/home_cards.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/home/connect_button.h"
#include "app/home/delay_badge.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/nodes/region_table.h"
#include "app/ui/glass.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"
#include "app/ui/zumo.h"
#include "engine/asset_bundle.h"

namespace {

// Inner space of the node, subscription, device and speed cards. The connect card passes its own
// 22, and its height sums rely on that number.
constexpr int kCardPadding = 18;

QColor ink() {
    return tokens::color(tokens::kInk);
}
QColor muted() {
    return tokens::color(tokens::kMuted);
}
QColor accent() {
    return tokens::color(tokens::kBrandBlue);
}

// The layout has no parent yet. The caller hands it to a widget or another layout, which then owns
// it. The zero margins leave the outer space to the card's padding.
QHBoxLayout* row(int spacing = 8) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* divider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    // A plain QWidget paints its palette's Window colour only with auto-fill on; without this the
    // line would be invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::kOutline));
    line->setPalette(palette);
    return line;
}

// "Change >", "What's this >": a muted link text and a chevron.
QWidget* linkWithChevron(const LocText& text) {
    auto* box = new QWidget;
    auto* layout = row(2);
    box->setLayout(layout);
    auto* label = new CardText(text, tokens::font(12.5, QFont::Medium), accent());
    label->setObjectName(QStringLiteral("link"));
    layout->addWidget(label);
    layout->addWidget(new GlyphIcon(icons::Glyph::chevronRight, accent(), 14));
    // Fixed in width, so in a header row the spare width goes to the heading and the link stays at
    // the right end.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// One pointer for the whole process, returned by reference so that setFlagSource can write it. It
// is null until then, and loadFlag finds no flags. The bundle is borrowed and not owned, so it has
// to live as long as badges may load from it.
const engine::AssetBundle*& flagSource() {
    static const engine::AssetBundle* source = nullptr;
    return source;
}

// A null pixmap stands for every way of having no flag: no source, no code, a region without one,
// a failed read or data that does not decode. Such failures are not cached, so a later call tries
// again. A flag that did load is shared through QPixmapCache, which may drop it, and then it is
// read anew.
QPixmap loadFlag(const QString& code) {
    const engine::AssetBundle* assets = flagSource();
    if (!assets || code.isEmpty() || !region_table::hasFlag(code)) return {};
    // Lower case, so that "DE" and "de" share one cache entry.
    const QString key = QStringLiteral("halvenor-flag:") + code.toLower();
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    const auto bytes = assets->Read(region_table::flagAssetOf(code).toStdString());
    if (!bytes) return {};
    if (!pixmap.loadFromData(bytes->data(), uint(bytes->size()))) return {};
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void paintExtra(QPainter& painter, GlyphIcon::Extra extra, const QColor& color, const QRectF& box) {
    // The shapes are drawn on a grid of 24 units. In an icon 18 pixels wide a unit is 0.75 pixels,
    // the stroke 1.5, and at(12, 12) lies 9 pixels from the left and top. The width alone sets the
    // scale, so the box is expected to be square.
    const qreal u = box.width() / 24;
    auto at = [&](qreal x, qreal y) { return QPointF(box.x() + x * u, box.y() + y * u); };
    QPen pen(color, 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (extra) {
        case GlyphIcon::Extra::arrowDown:
            painter.drawLine(at(12, 4), at(12, 19));
            painter.drawPolyline(QPolygonF{at(6, 13), at(12, 19), at(18, 13)});
            break;
        case GlyphIcon::Extra::arrowUp:
            painter.drawLine(at(12, 20), at(12, 5));
            painter.drawPolyline(QPolygonF{at(6, 11), at(12, 5), at(18, 11)});
            break;
        case GlyphIcon::Extra::signal:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            for (int i = 0; i < 4; ++i) {
                // The heights are 5, 9.5, 14 and 18.5 units. Each bar starts at 21 - h, so all
                // four stand on the same base line at 21.
                const qreal h = 5 + i * 4.5;
                painter.drawRoundedRect(QRectF(at(3 + i * 5, 21 - h), QSizeF(3.2 * u, h * u)), u,
                                        u);
            }
            break;
        case GlyphIcon::Extra::warning: {
            QPainterPath triangle;
            triangle.moveTo(at(12, 3));
            triangle.lineTo(at(22, 20.5));
            triangle.lineTo(at(2, 20.5));
            triangle.closeSubpath();
            painter.drawPath(triangle);
            painter.drawLine(at(12, 9.5), at(12, 14));
            // A point drawn with a round-capped pen is a filled dot as wide as the stroke, here
            // the dot of the exclamation mark.
            painter.drawPoint(at(12, 17.2));
            break;
        }
        case GlyphIcon::Extra::network:
            painter.drawRoundedRect(QRectF(at(9, 2.5), QSizeF(6 * u, 5 * u)), u, u);
            painter.drawRoundedRect(QRectF(at(2.5, 16.5), QSizeF(6 * u, 5 * u)), u, u);
            painter.drawRoundedRect(QRectF(at(15.5, 16.5), QSizeF(6 * u, 5 * u)), u, u);
            painter.drawPolyline(QPolygonF{at(12, 7.5), at(12, 12), at(5.5, 12), at(5.5, 16.5)});
            painter.drawPolyline(QPolygonF{at(12, 12), at(18.5, 12), at(18.5, 16.5)});
            break;
        case GlyphIcon::Extra::none:
            break;
    }
}

// The usage bar under the traffic texts.
class UsageBarWidget : public QWidget {
  public:
    UsageBarWidget() {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(home_layout::UsageBar bar) {
        if (bar.ratio == m_bar.ratio && bar.amber == m_bar.amber) return;
        m_bar = bar;
        update();
    }
    home_layout::UsageBar bar() const { return m_bar; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const qreal r = height() / 2.0;
        painter.setBrush(tokens::color(tokens::kSoftTint));
        painter.drawRoundedRect(QRectF(rect()), r, r);
        // At zero only the empty track is shown. The minimum width below would otherwise paint a
        // dot for no usage at all.
        if (m_bar.ratio <= 0) return;
        painter.setBrush(m_bar.amber ? tokens::color(tokens::kWarningAmber) : accent());
        // The filled part is at least as wide as the bar is high, so its rounded ends keep their
        // shape. In a bar 200 wide and 8 high a ratio of 0.01 would give 2 pixels and is drawn 8
        // wide, while 0.5 gives 100.
        painter.drawRoundedRect(
            QRectF(0, 0, std::max(height() * 1.0, width() * m_bar.ratio), height()), r, r);
    }

  private:
    home_layout::UsageBar m_bar;
};

}  // namespace

// ---- CardText

CardText::CardText(const LocText& text, const QFont& font, QColor color, Qt::Alignment align,
                   QWidget* parent)
    : QWidget(parent), m_text(text), m_color(std::move(color)), m_align(align) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
    // A text handed over finished is made again in the new language, unless its view already
    // set it anew in this change (views hear it before their children).
    m_madeIn = loc::L().language();
    relabel::onChange(this, [this] {
        if (m_madeIn != loc::L().language()) setText(relabel::again(m_text));
    });
}

void CardText::setText(const LocText& text) {
    // The language is noted even when the words turn out equal. A word spelled alike in both
    // languages then also counts as renewed, and the language handler does not make it again over
    // what the view has just set.
    m_madeIn = loc::L().language();
    if (text == m_text) {
        m_text = text;  // the same words may come from another key
        return;
    }
    // Only a text that changes the size asks for a layout: a layout pass runs up through every
    // layout of the page and measures each wrapping text again (a once-a-second duration would
    // cost a whole page's layout every second).
    const QSize hint = sizeHint();
    const int tall = m_wraps ? heightForWidth(width()) : 0;
    m_text = text;
    setAccessibleName(text);
    if (sizeHint() != hint || (m_wraps && heightForWidth(width()) != tall)) updateGeometry();
    update();
}

void CardText::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

QSize CardText::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up with one pixel to spare, so 41.2 becomes 43. paintEvent elides with whole-pixel
    // metrics, and a text given exactly its natural width could otherwise lose its end.
    return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 1,
            int(std::ceil(metrics.height()))};
}

QSize CardText::minimumSizeHint() const {
    // A width of 0 lets a layout squeeze the text below its natural width instead of widening the
    // page. paintEvent then wraps, shrinks or elides it. The height stays one line.
    return {0, sizeHint().height()};
}

void CardText::setWraps(bool wraps) {
    if (wraps == m_wraps) return;
    m_wraps = wraps;
    // Layouts ask for heightForWidth only when the policy carries that flag, so it has to change
    // together with m_wraps. The whole policy is replaced, so a caller that wants a special one
    // has to set it after this call.
    QSizePolicy policy(QSizePolicy::Preferred, wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

int CardText::heightForWidth(int width) const {
    if (!m_wraps) return sizeHint().height();
    const QFontMetrics metrics(font());
    // The box is as tall as a widget can be, so the measured height is not cut off. The width is
    // at least 1 because a layout may ask with 0.
    const QRect box = metrics.boundingRect(QRect(0, 0, std::max(width, 1), QWIDGETSIZE_MAX),
                                           int(m_align) | Qt::TextWordWrap, m_text);
    // An empty text still takes one line, so a card does not jump when the words arrive.
    return std::max(box.height(), sizeHint().height());
}

void CardText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_color);
    if (m_wraps) {
        // A caller that names just a horizontal alignment gets the text centred vertically. The
        // connect card's subtitle asks for AlignTop and keeps it, so its first line stays in place
        // when a second one comes.
        const Qt::Alignment align =
            m_align & Qt::AlignVertical_Mask ? m_align : m_align | Qt::AlignVCenter;
        painter.drawText(rect(), int(align) | Qt::TextWordWrap, m_text);
        return;
    }
    QFont f = font();
    if (m_shrink) {
        const qreal natural = QFontMetricsF(f).horizontalAdvance(m_text);
        if (natural > width() && natural > 0) {
            // The size is scaled by the room there is: 22 points, 200 pixels wide in a space of
            // 150, become 16.5. It stops at 6 points, and what still does not fit is elided below
            // with this same font.
            f.setPointSizeF(std::max<qreal>(6, f.pointSizeF() * width() / natural));
        }
    }
    painter.setFont(f);
    const QString shown = QFontMetrics(f).elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), int(m_align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

// ---- GlyphIcon

GlyphIcon::GlyphIcon(icons::Glyph glyph, QColor color, int size, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_color(std::move(color)) {
    setFixedSize(size, size);
}

GlyphIcon::GlyphIcon(Extra extra, QColor color, int size, QWidget* parent)
    : QWidget(parent), m_extra(extra), m_color(std::move(color)) {
    setFixedSize(size, size);
}

void GlyphIcon::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

void GlyphIcon::setGlyph(icons::Glyph glyph) {
    // An extra is painted in preference to the glyph, so setting a glyph has to clear it.
    // Comparing the glyph alone would not do: the device card goes from check to warning and back
    // to the same check, and the warning would stay.
    if (glyph == m_glyph && m_extra == Extra::none) return;
    m_glyph = glyph;
    m_extra = Extra::none;
    update();
}

void GlyphIcon::setExtra(Extra extra) {
    // Extra::none brings the stored glyph back into view, since m_glyph is left as it was.
    if (extra == m_extra) return;
    m_extra = extra;
    update();
}

void GlyphIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_extra != Extra::none) {
        paintExtra(painter, m_extra, m_color, QRectF(rect()));
    } else {
        icons::paint(painter, m_glyph, m_color, QRectF(rect()));
    }
}

// ---- BrandCard

BrandCard::BrandCard(QWidget* child, int spacing, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_child(child) {
    const QMargins padding(spacing, spacing, spacing, spacing);
    // An empty callback gives a plain panel, a set one a surface that takes taps. Either way the
    // child goes into that surface, and the card classes fill it through child().
    if (onTap) {
        m_surface = new GlassTappable(child, std::move(onTap), padding);
    } else {
        glass::GlassPanelOptions options;
        options.padding = padding;
        m_surface = new GlassPanel(child, options);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_surface);
}

// ---- RegionBadge

RegionBadge::RegionBadge(const QString& name, const std::optional<QString>& code, QColor background,
                         qreal radius, QColor iconColor, QWidget* parent)
    : QWidget(parent),
      m_background(std::move(background)),
      m_radius(radius),
      m_iconColor(std::move(iconColor)) {
    setFixedSize(40, 40);
    setLine(name, code);
}

void RegionBadge::setFlagSource(const engine::AssetBundle* assets) {
    // Badges already on screen are not told. They pick up the new source at their next setLine,
    // which looks again for a flag that is missing.
    flagSource() = assets;
}

void RegionBadge::setLine(const QString& name, const std::optional<QString>& code) {
    // A code given by the caller wins. A missing or empty one is worked out from the line's name.
    const QString resolved = code && !code->isEmpty() ? *code : region_table::regionCodeOf(name);
    // Returns early when the code is unchanged and nothing is left to find: either the flag is
    // there, or there is no code to look one up with. With "DE" and no flag yet it goes on and
    // tries again.
    if (resolved == m_code && !(m_flag.isNull() && !m_code.isEmpty())) return;
    // A flag still missing is looked for again (its source may have come since), but the badge
    // is painted again only when it changed: the card refreshes every second while connected.
    QPixmap flag = loadFlag(resolved);
    // True when the badge showed the glyph before and will show it again for the same code. If a
    // flag has turned up for "DE", flag is not null, same is false and the badge is painted anew.
    const bool same = resolved == m_code && flag.isNull() && m_flag.isNull();
    m_code = resolved;
    // Taken over even when null, so a new region without a flag does not keep the old region's
    // picture.
    m_flag = std::move(flag);
    if (!same) update();
}

void RegionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(square, m_background);
    if (!m_flag.isNull()) {
        // In the 40 by 40 badge the flag's 28 by 21 box starts at 6 and 9.5, which centres it.
        const QRectF box((width() - 28) / 2.0, (height() - 21) / 2.0, 28, 21);
        painter.drawPixmap(box, m_flag, QRectF(m_flag.rect()));
        // The thin translucent frame keeps the edge of a pale flag visible against the badge.
        painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        return;
    }
    icons::paint(painter, icons::Glyph::servers, m_iconColor,
                 QRectF((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22));
}

// ---- UpdateSubChip

UpdateSubChip::UpdateSubChip(bool updating, bool enabled, std::function<void()> onTap,
                             bool iconOnly, qreal height, QWidget* parent)
    : QAbstractButton(parent),
      m_updating(updating),
      m_enabled(enabled),
      m_iconOnly(iconOnly),
      m_height(height),
      m_onTap(std::move(onTap)),
      m_spin(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("updateSubChip"));
    setFont(labelFont());
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // The value runs from 0 to 1 in 900 ms and starts over without end. Each step repaints the
    // chip, and paintEvent reads the value as the arc's turn.
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    sync();
    relabel::onChange(this, [this] { sync(); });
}

QFont UpdateSubChip::labelFont() {
    return tokens::font(12.5, QFont::DemiBold);
}

QString UpdateSubChip::label() const {
    return m_updating ? loc::L().homeUpdatingSub() : loc::L().homeUpdateSub();
}

// The width of the chip with its words, whatever form it has at present. The title row has to
// measure with this and not with the chip's current size, because a chip already cut to its icon
// would seem to fit and then jump between both forms.
qreal UpdateSubChip::fullWidth(bool updating, const QWidget* context) {
    const QString text = updating ? loc::L().homeUpdatingSub() : loc::L().homeUpdateSub();
    return home_layout::chipFullWidth(home_widgets::measureTextWidth(context, text, labelFont()));
}

void UpdateSubChip::setState(bool updating, bool enabled) {
    if (updating == m_updating && enabled == m_enabled) return;
    m_updating = updating;
    m_enabled = enabled;
    sync();
}

void UpdateSubChip::setIconOnly(bool iconOnly) {
    if (iconOnly == m_iconOnly) return;
    m_iconOnly = iconOnly;
    sync();
}

// The one place where words, tip, cursor, enabled state and spinner are brought in line with the
// flags. The setters change a flag and end here, and so does a change of language.
void UpdateSubChip::sync() {
    setText(label());
    setAccessibleName(label());
    // The tip repeats the label while only the icon is shown; with the words visible it is
    // emptied.
    glass::setPlainTip(this, m_iconOnly ? label() : QString());
    setEnabled(active());
    setCursor(active() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (m_updating && m_spin->state() != QAbstractAnimation::Running) m_spin->start();
    // Stopped while idle, since a running animation would go on repainting the chip.
    if (!m_updating) m_spin->stop();
    updateGeometry();
    update();
}

QSize UpdateSubChip::sizeHint() const {
    const int h = int(std::ceil(m_height));
    if (m_iconOnly) return {h, h};
    const qreal labelWidth = std::min(home_widgets::measureTextWidth(this, label(), labelFont()),
                                      home_layout::kChipLabelMax);
    // The 30 is what paintEvent puts around the label: 9 before the icon, 14 for the icon, 4
    // between and 3 after. A label over the limit is cut here and elided when painted. These
    // numbers have to change together.
    return {int(std::ceil(labelWidth + 30)), h};
}

QSize UpdateSubChip::minimumSizeHint() const {
    // The chip may be squeezed to a square with room for the icon alone. At a height of 26 the
    // label would get 26 - 30 pixels, which paintEvent raises to 0.
    const int h = int(std::ceil(m_height));
    return {h, h};
}

void UpdateSubChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = active() ? accent() : muted();
    QColor tint = colour;
    tint.setAlphaF(0.1);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const qreal icon = 14;
    // Icon and label as one group, centred when the chip is wider than they need (a full-width
    // button), else from the start.
    const QString shown = fontMetrics().elidedText(label(), Qt::ElideRight,
                                                   std::max(0, int(width() - 9 - icon - 4 - 3)));
    const qreal group = icon + 4 + QFontMetricsF(labelFont()).horizontalAdvance(shown);
    // With 98 pixels of icon and label, a chip 200 wide starts them at 51. In one 110 wide the
    // centred start would be 6, so the 9 of the normal left margin is used.
    const qreal x = m_iconOnly ? (width() - icon) / 2 : std::max<qreal>(9, (width() - group) / 2);
    const QRectF iconBox(x, (height() - icon) / 2, icon, icon);
    if (m_updating) {
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts angles in sixteenths of a degree, counter-clockwise, so the minus sign
        // turns the arc clockwise. At a value of 0.25 the start is -1440, a quarter turn. The arc
        // spans 270 degrees and leaves a gap that makes the turning visible.
        const int start = int(-m_spin->currentValue().toReal() * 360 * 16);
        painter.drawArc(iconBox.adjusted(1, 1, -1, -1), start, 270 * 16);
    } else {
        icons::paint(painter, icons::Glyph::replay, colour, iconBox);
    }
    if (m_iconOnly) return;
    painter.setPen(colour);
    painter.setFont(labelFont());
    const QRectF textBox(x + icon + 4, 0, width() - x - icon - 4 - 3, height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void UpdateSubChip::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first so that the button leaves its pressed state before the action
    // runs. A release outside the chip does nothing more, which lets the user slide off to cancel.
    QAbstractButton::mouseReleaseEvent(event);
    if (active() && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

void UpdateSubChip::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
         event->key() == Qt::Key_Enter) &&
        active() && m_onTap) {
        // Acts on the key press and skips the base class, which would otherwise hold the button
        // down for Space until the key comes up.
        m_onTap();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- MiniGradientButton

MiniGradientButton::MiniGradientButton(const LocText& label, std::function<void()> onTap,
                                       QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("miniGradientButton"));
    setFont(tokens::font(13, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(label);
    relabel::onChange(this, [this] { setLabel(relabel::again(m_label)); });
    setOnTap(std::move(onTap));
    // The callback is looked up at the moment of the click, so setOnTap can replace it without a
    // new connection.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) m_onTap();
    });
}

void MiniGradientButton::setLabel(const LocText& label) {
    // Stored even when the words are the same: the new label may come from another key, and
    // relabel::again works from m_label at the next change of language.
    m_label = label;
    if (label == text()) return;
    setText(label);
    setAccessibleName(label);
    updateGeometry();
    update();
}

void MiniGradientButton::setOnTap(std::function<void()> onTap) {
    // The callback decides the whole state. Without one the button is disabled, shows the arrow
    // cursor and is painted at 0.6 opacity.
    m_onTap = std::move(onTap);
    setEnabled(bool(m_onTap));
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QSize MiniGradientButton::sizeHint() const {
    // The text plus 14 on either side, but not under 64: a label of 60 gives 88, one of 20 gives
    // 64.
    return {std::max(64, fontMetrics().horizontalAdvance(text()) + 28), 38};
}

void MiniGradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_onTap ? 1.0 : 0.6);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape, glass::brandGradient());
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- BrandMark

BrandMark::BrandMark(std::function<void()> onLongPress, QWidget* parent)
    : QWidget(parent), m_onLongPress(std::move(onLongPress)) {
    setObjectName(QStringLiteral("brandMark"));
    setFixedSize(30, 30);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* logo = new ZumoLogo(30, ZumoMood::logo, false);
    // The logo covers the whole mark. Letting mouse events pass through it is what brings the
    // press and release to this widget.
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(logo);
}

void BrandMark::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    QPointer<BrandMark> self(this);
    // The callback runs after a delay and goes through the guarded pointer, so a mark destroyed
    // during the hold is not touched.
    m_hold.start(kLongPressMs, [self] {
        if (self && self->m_onLongPress) self->m_onLongPress();
    });
}

void BrandMark::mouseReleaseEvent(QMouseEvent*) {
    // Any release before the hold time is over cancels it, so a short tap does nothing.
    m_hold.stop();
}

// ---- Sparkline

Sparkline::Sparkline(QList<int64_t> samples, QColor color, QWidget* parent)
    : QWidget(parent), m_samples(std::move(samples)), m_color(std::move(color)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(26);
}

namespace {

// Lists that draw the same line: fewer than two samples draw nothing, and a flat list is a line
// along the bottom (all zero) or along the top, however many samples it has.
bool drawsTheSame(const QList<int64_t>& a, const QList<int64_t>& b) {
    if (a == b) return true;
    // A list too short to draw matches just another one too short. An empty history and one with a
    // single sample are alike, but neither is like a drawn line.
    if (a.size() < 2 || b.size() < 2) return a.size() < 2 && b.size() < 2;
    const auto flat = [](const QList<int64_t>& list) {
        return std::all_of(list.begin(), list.end(), [&](int64_t v) { return v == list.front(); });
    };
    // paintEvent divides by the list's own maximum, so {5, 5} and {9, 9, 9} both lie along the top
    // and count as the same. {0, 0} lies along the bottom and differs from them.
    return flat(a) && flat(b) && (a.front() > 0) == (b.front() > 0);
}

}  // namespace

void Sparkline::setSamples(const QList<int64_t>& samples) {
    // The history moves on every second; an idle one draws the same line each time.
    const bool same = drawsTheSame(samples, m_samples);
    // Kept even when nothing is repainted, so that the next comparison and a paint for another
    // reason, such as a resize, work from the newest samples.
    m_samples = samples;
    if (!same) update();
}

void Sparkline::paintEvent(QPaintEvent*) {
    const qsizetype n = m_samples.size();
    // Two samples are the least that make a line, and the step between points divides by n - 1.
    if (n < 2 || width() <= 0 || height() <= 0) return;
    int64_t top = *std::max_element(m_samples.begin(), m_samples.end());
    // A history of zeros would divide by zero; with 1 as the scale it becomes a line along the
    // bottom.
    if (top <= 0) top = 1;
    const qreal w = width();
    const qreal h = height();
    QPainterPath line;
    for (qsizetype i = 0; i < n; ++i) {
        // The points spread over the full width: three samples in 100 pixels stand at 0, 50 and
        // 100. Widget coordinates grow downwards, hence h minus the share: a sample of 5 with a
        // maximum of 10 in a height of 26 lands at 13.
        const QPointF p(w / qreal(n - 1) * qreal(i), h - qreal(m_samples[i]) / qreal(top) * h);
        if (i == 0) {
            line.moveTo(p);
        } else {
            line.lineTo(p);
        }
    }
    // A copy of the line, closed through the two bottom corners, is used for the fill. The stroke
    // uses the open path, so no line runs down the sides or along the bottom.
    QPainterPath area = line;
    area.lineTo(w, h);
    area.lineTo(0, h);
    area.closeSubpath();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    fill.setAlphaF(0.10);
    painter.fillPath(area, fill);
    QColor stroke = m_color;
    stroke.setAlphaF(0.75);
    painter.setPen(QPen(stroke, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(line);
}

// ---- ModeChoice

ModeChoice::ModeChoice(const LocText& label, std::vector<Segment> segments, const QString& selected,
                       std::function<void(const QString&)> onChange, const QString& description,
                       std::function<void()> onHelp, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = row(4);
    header->addWidget(new CardText(label, tokens::font(13, QFont::Bold), ink()));
    auto* help = new QToolButton;
    help->setObjectName(QStringLiteral("helpButton"));
    help->setAutoRaise(true);
    help->setIcon(icons::icon(icons::Glyph::help, muted(), 16));
    help->setIconSize(QSize(16, 16));
    help->setCursor(Qt::PointingHandCursor);
    relabel::keepName(help, label);
    // The button is there even with an empty onHelp, and a click then does nothing.
    connect(help, &QToolButton::clicked, this, [onHelp] {
        if (onHelp) onHelp();
    });
    m_help = help;
    header->addWidget(help);
    header->addStretch(1);
    column->addLayout(header);
    m_bar = new SegmentedBar(std::move(segments), selected, std::move(onChange), 1);
    column->addWidget(m_bar);
    m_description = new glass::PlainLabel(description);
    // Set as plain text so that markup in a description is shown as written.
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_description->setFont(tokens::font(12));
    QPalette palette = m_description->palette();
    palette.setColor(QPalette::WindowText, muted());
    m_description->setPalette(palette);
    column->addWidget(m_description);
}

void ModeChoice::setSelected(const QString& value, const QString& description) {
    // Both parts are compared first, so a refresh with the same values does not reach the bar or
    // the label.
    if (value != m_bar->selected()) m_bar->setSelected(value);
    if (description != m_description->text()) m_description->setText(description);
}

void ModeChoice::setHelpName(const LocText& name) {
    relabel::keepName(m_help, name);
}

QString ModeChoice::description() const {
    return m_description->text();
}

// ---- ConnectCard

namespace {

// BrandCard wants its child before ConnectCard's own members exist, so the box is made here with
// its layout already in it. ConnectCard then fetches the layout back with a static_cast, which
// holds only as long as this makes a QVBoxLayout.
QWidget* columnBox() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return box;
}

}  // namespace

ConnectCard::ConnectCard(ConnectButton* button, QList<QWidget*> choices, qreal mascotSize,
                         qreal minHeight, QWidget* parent)
    : BrandCard(columnBox(), 22, {}, parent),
      m_button(button),
      m_choices(std::move(choices)),
      m_column(static_cast<QVBoxLayout*>(child()->layout())),
      m_mascotSize(mascotSize),
      m_minHeight(minHeight) {
    setObjectName(QStringLiteral("connectCard"));
    m_mascot = new ConnectionZumo(QStringLiteral("disconnected"), mascotSize);
    m_status =
        new CardText(QString(), tokens::font(24, QFont::ExtraBold, -0.3), ink(), Qt::AlignHCenter);
    m_status->setObjectName(QStringLiteral("statusText"));
    QFont subtitleFont = tokens::font(13);
    subtitleFont.setStyleHint(QFont::SansSerif);
    // The duration changes it every second: a text that keeps its size is only painted again.
    m_subtitle = new CardText(QString(), subtitleFont, muted(), Qt::AlignHCenter | Qt::AlignTop);
    m_subtitle->setObjectName(QStringLiteral("statusSubtitle"));
    m_subtitle->setWraps(true);
    // Room for two lines and 2 pixels more, so a long subtitle cannot push the button down further
    // than that.
    m_subtitle->setMaximumHeight(int(std::ceil(QFontMetricsF(subtitleFont).lineSpacing() * 2)) + 2);
    // Over the card's flat fill: its change every second repaints it alone.
    if (auto* panel = qobject_cast<GlassPanel*>(surface());
        panel && panel->decoration().fill.style() == Qt::SolidPattern) {
        glass::paintOwnBackdrop(m_subtitle, panel->decoration().fill.color());
    }

    // Comes last because it puts all the widgets made above into the column. Until then they have
    // no place in the layout.
    respace();
}

void ConnectCard::respace() {
    // Fixed gaps, or, with a minimum height, stretches that share what is left evenly.
    while (QLayoutItem* item = m_column->takeAt(0)) delete item;  // the widgets stay children
    QList<QWidget*> order;
    order << m_mascot << m_status << m_subtitle << m_button;
    for (QWidget* w : std::as_const(m_choices)) order << w;
    const bool spread = m_minHeight > 0;
    // The 44 is the card's padding of 22 at the top and at the bottom: a card of at least 400
    // needs a child of at least 356. With no minimum height the child goes back to 0. setMinHeight
    // repeats this sum.
    child()->setMinimumHeight(spread ? int(m_minHeight) - 44 : 0);
    // The gaps after the mascot, the status and the subtitle. From the fifth widget on, the first
    // choice, the index passes the end of the table and the gap is 14. With spread on, these are
    // the least distances and the stretches add to them.
    const int gaps[] = {10, 4, 16};
    for (int i = 0; i < order.size(); ++i) {
        if (i > 0) {
            const int gap = i - 1 < 3 ? gaps[i - 1] : 14;
            m_column->addSpacing(gap);
            if (spread) m_column->addStretch(1);
        }
        // The mascot is centred at its own size; the others get the full width of the column.
        m_column->addWidget(order[i], 0, i == 0 ? Qt::AlignHCenter : Qt::Alignment());
    }
}

void ConnectCard::setStatus(const QString& statusText, const QString& statusWord,
                            const QString& subtitle) {
    // The three parts are compared separately. While connected, a new duration goes to the
    // subtitle alone, and the mascot is left undisturbed until the word itself changes.
    if (statusText != m_status->text()) {
        m_status->setText(statusText);
        QAccessibleEvent event(m_status, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (subtitle != m_subtitle->text()) m_subtitle->setText(subtitle);
    if (statusWord != m_word) {
        m_word = statusWord;
        m_mascot->setStatus(statusWord);
    }
}

void ConnectCard::setMascotSize(qreal size) {
    // A difference under half a pixel does not rebuild the mascot. The stored size stays too, so
    // small steps add up: from 120, 120.4 is ignored but a following 120.8 is applied.
    if (std::abs(size - m_mascotSize) < 0.5) return;
    m_mascotSize = size;
    // The mascot draws at the size it was made with.
    auto* fresh =
        new ConnectionZumo(m_word.isEmpty() ? QStringLiteral("disconnected") : m_word, size);
    // replaceWidget hands back the old layout item and leaves the old widget alive, so both have
    // to be deleted, the widget after it has left the layout.
    delete m_column->replaceWidget(m_mascot, fresh);
    delete m_mascot;
    m_mascot = fresh;
}

void ConnectCard::setMinHeight(qreal minHeight) {
    if (std::abs(minHeight - m_minHeight) < 0.5) return;
    // The column is rebuilt only when the stretches come or go, that is when the height crosses
    // zero. Going from 400 to 450 merely raises the child's minimum from 356 to 406.
    const bool spreadChanged = (minHeight > 0) != (m_minHeight > 0);
    m_minHeight = minHeight;
    if (spreadChanged) {
        respace();
    } else {
        child()->setMinimumHeight(minHeight > 0 ? int(minHeight) - 44 : 0);
    }
}

// ---- NodeCard

namespace {

QWidget* headerRow(const LocText& title, const LocText& link, CardText** titleOut) {
    auto* box = new QWidget;
    auto* layout = row(8);
    box->setLayout(layout);
    auto* heading = new CardText(title, tokens::font(13, QFont::Bold), muted());
    layout->addWidget(heading, 1);
    layout->addWidget(linkWithChevron(link));
    // titleOut may be null for a card whose title is not set again, as in DeviceCard.
    if (titleOut) *titleOut = heading;
    return box;
}

QVBoxLayout* cardColumn(QWidget* box, int spacing) {
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

NodeCard::NodeCard(const NodeCardData& in, std::function<void()> onTap, bool wide, bool fill,
                   QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, std::move(onTap), parent), m_wide(wide) {
    setObjectName(QStringLiteral("nodeCard"));
    QVBoxLayout* column = cardColumn(child(), 12);
    column->addWidget(headerRow(in.title, loc::L().homeNodeChange(), &m_title));
    // With fill the card may be given more height than it needs. Stretches between its sections
    // share that out, where otherwise it would gather in one place.
    if (fill) column->addStretch(1);

    auto* main = row(12);
    m_region =
        new RegionBadge(in.name, in.regionCode, tokens::color(tokens::kSoftTint), 12, muted());
    main->addWidget(m_region);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new CardText(QString(), tokens::font(16, QFont::Bold), ink());
    m_name->setObjectName(QStringLiteral("nodeName"));
    m_sub = new CardText(QString(), tokens::font(12), muted());
    m_sub->setObjectName(QStringLiteral("nodeSub"));
    // How the line was picked is the point of the status: it wraps rather than losing its end.
    m_sub->setWraps(true);
    names->addWidget(m_name);
    names->addWidget(m_sub);
    main->addLayout(names, 1);
    // One badge for both forms: a pill at the end of the main row, or bare text in the row under
    // the divider when wide. The signal icon and the delay word are created for the wide form
    // alone, so setData has to check m_wide before it touches them.
    m_badge = new DelayBadge(in.delay, in.testing, wide);
    if (!wide) main->addWidget(m_badge);
    column->addLayout(main);

    if (wide) {
        if (fill) column->addStretch(1);
        column->addWidget(divider());
        auto* detail = row(8);
        m_signal = new GlyphIcon(GlyphIcon::Extra::signal, muted(), 16);
        detail->addWidget(m_signal);
        detail->addWidget(m_badge);
        detail->addStretch(1);
        m_word =
            new CardText(QString(), tokens::font(12.5, QFont::Medium), muted(), Qt::AlignRight);
        m_word->setObjectName(QStringLiteral("delayWord"));
        detail->addWidget(m_word);
        column->addLayout(detail);
    }
    // Last, because it writes to all the parts made above, and the texts among them still start
    // empty.
    setData(in);
}

void NodeCard::setData(const NodeCardData& in) {
    m_title->setText(in.title);
    m_region->setLine(in.name, in.regionCode);
    const QString bare = region_table::nameWithoutFlag(in.name);
    // The badge already shows the flag, so it is taken off the name. A name that was nothing but a
    // flag would leave an empty text, and is then shown whole.
    m_name->setText(bare.isEmpty() ? in.name : bare);
    m_sub->setText(in.subLine.value_or(QString()));
    // Hidden when there is no value, so that the name is centred beside the badge and no blank
    // line stays under it.
    m_sub->setVisible(in.subLine.has_value());
    m_badge->setDelay(in.delay, in.testing);
    if (m_wide) {
        m_signal->setColor(home_layout::toneColor(home_layout::signalTone(in.delay, in.testing)));
        m_word->setText(home_widgets::delayWord(in.delay, in.testing));
    }
}

// ---- NodeTile

NodeTile::NodeTile(const QString& name, const std::optional<QString>& regionCode, bool selected,
                   std::optional<int> delay, bool testing, std::function<void()> onTap,
                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("nodeTile"));
    auto* layout = row(12);
    setLayout(layout);
    layout->setContentsMargins(12, 10, 12, 10);
    m_region = new RegionBadge(name, regionCode, tokens::color(tokens::kSoftTint), 12, muted());
    layout->addWidget(m_region);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new CardText(QString(), tokens::font(14, QFont::Medium), ink());
    names->addWidget(m_name);
    m_current = new CardText(loc::L().homeNodeCurrent(), tokens::font(11.5), accent());
    names->addWidget(m_current);
    layout->addLayout(names, 1);
    m_badge = new DelayBadge(delay, testing);
    layout->addWidget(m_badge);
    m_check = new GlyphIcon(icons::Glyph::check, accent(), 18);
    layout->addWidget(m_check);
    m_selected = !selected;  // so that the first call sets every part
    setLine(name, regionCode, selected, delay, testing, std::move(onTap));
}

void NodeTile::setLine(const QString& name, const std::optional<QString>& regionCode, bool selected,
                       std::optional<int> delay, bool testing, std::function<void()> onTap) {
    const QString bare = region_table::nameWithoutFlag(name);
    const QString shown = bare.isEmpty() ? name : bare;
    m_region->setLine(name, regionCode);
    m_name->setText(shown);
    // The font, the mark and the word for the current line depend on the selection alone, so a
    // refresh of the delay leaves them as they are.
    if (selected != m_selected) {
        m_selected = selected;
        m_name->setFont(tokens::font(14, selected ? QFont::Bold : QFont::Medium));
        m_current->setVisible(selected);
        m_check->setVisible(selected);
        update();
    }
    m_badge->setDelay(delay, testing);
    setAccessibleName(shown);
    const bool wasTappable = bool(m_onTap);
    m_onTap = std::move(onTap);
    // The cursor, focus and fading are changed only when the tile gains or loses its action. On
    // the first call wasTappable is false and m_faded is unset, so one of the two branches runs. A
    // tile that just gets another action keeps its look.
    if (m_onTap && (!wasTappable || m_faded)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The widget owns its effect and deletes it here, so m_faded has to be cleared along with
        // it. It also serves as the sign that the tile is faded.
        setGraphicsEffect(nullptr);
        m_faded = nullptr;
    } else if (!m_onTap && !m_faded) {
        unsetCursor();
        setFocusPolicy(Qt::NoFocus);
        // An effect fades the tile together with its children. Painting with less opacity in
        // paintEvent would leave the texts, badge and icon at full strength.
        m_faded = new QGraphicsOpacityEffect(this);
        m_faded->setOpacity(0.5);
        setGraphicsEffect(m_faded);
    }
}

QString NodeTile::name() const {
    return m_name->text();
}

void NodeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::white;
    QColor border = tokens::color(tokens::kOutline);
    if (m_selected) {
        fill = tokens::color(tokens::kSelectedTint);
        border = accent();
    }
    painter.setPen(QPen(border, m_selected ? 1.5 : 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 14, 14);
}

void NodeTile::mouseReleaseEvent(QMouseEvent* event) {
    // A copy: the tap may hand this tile another line, and its action with it.
    if (m_onTap && rect().contains(event->position().toPoint())) {
        const std::function<void()> tap = m_onTap;
        tap();
    }
}

void NodeTile::keyPressEvent(QKeyEvent* event) {
    if (m_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                    event->key() == Qt::Key_Enter)) {
        // Copied for the same reason as in mouseReleaseEvent: setLine called from within the tap
        // would destroy the function while it runs.
        const std::function<void()> tap = m_onTap;
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- HomeSubCard

namespace {

// Two texts on one line, the second at the right end. When the card is too narrow for both, the
// second goes under the first, and each wraps when it is wider than the card by itself: the
// plan's date, counts and amounts are never cut short.
class TextPair : public QWidget {
  public:
    TextPair(QWidget* first, QWidget* second, int gap)
        : m_first(first), m_second(second), m_gap(gap) {
        // Both parts become children and are owned from here on. No layout holds them, so their
        // events are watched to learn when one changes its size or is shown or hidden.
        for (QWidget* part : {first, second}) {
            part->setParent(this);
            part->installEventFilter(this);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // isHidden, not isVisible: before the page is on screen no child is visible, but only one
        // hidden on purpose is hidden, and a size asked for early has to count the others.
        if (m_second->isHidden()) return heightOf(m_first, width);
        if (sideBySide(width)) {
            return std::max(heightOf(m_first, width - m_gap - natural(m_second)),
                            heightOf(m_second, natural(m_second)));
        }
        return heightOf(m_first, width) + kLineGap + heightOf(m_second, width);
    }
    QSize sizeHint() const override {
        // The width at which both stand on one line. The height follows from it, so the hint is
        // that of the unbroken form.
        const int width = natural(m_first) + (m_second->isHidden() ? 0 : m_gap + natural(m_second));
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, heightForWidth(sizeHint().width())}; }

  protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool event(QEvent* event) override {
        // A part's text changed its size: the parts are placed here, not by a layout. While the
        // pair is hidden (another tab) no request comes, so it looks again when it shows.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) refit();
        return QWidget::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // These two come when a part itself is shown or hidden, even while the card is not on
        // screen. place reads that state, so the geometry has to be made again. The event is still
        // passed on to the part.
        if (type == QEvent::ShowToParent || type == QEvent::HideToParent ||
            type == QEvent::LayoutRequest) {
            refit();
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    static constexpr int kLineGap = 4;

    static int natural(const QWidget* part) { return part->sizeHint().width(); }
    static int heightOf(const QWidget* part, int width) {
        return part->hasHeightForWidth() ? part->heightForWidth(width) : part->sizeHint().height();
    }
    bool sideBySide(int width) const {
        // heightForWidth and place both ask this, so the height requested matches the arrangement
        // made. With parts of 120 and 90 and a gap of 8 the line needs 218: at 300 they stand side
        // by side and the first gets 202, at 200 the second goes below.
        return natural(m_first) + m_gap + natural(m_second) <= width;
    }
    void refit() {
        // Both steps are needed. The outer layout has to hear of a new height, but if this
        // widget's size stays the same no resize event follows, and the parts would keep their old
        // places.
        updateGeometry();
        place();
    }
    void place() {
        const int width = this->width();
        if (m_second->isHidden()) {
            m_first->setGeometry(0, 0, width, height());
            return;
        }
        if (sideBySide(width)) {
            const int second = natural(m_second);
            m_first->setGeometry(0, 0, width - m_gap - second, height());
            m_second->setGeometry(width - second, 0, second, height());
            return;
        }
        const int first = heightOf(m_first, width);
        m_first->setGeometry(0, 0, width, first);
        // No wider than its text, so that a right-aligned second part starts at the left under the
        // first. A box of the full width would put it at the far end of its own line.
        const int second = std::min(natural(m_second), width);
        m_second->setGeometry(0, first + kLineGap, second, heightOf(m_second, second));
    }

    QWidget* m_first;
    QWidget* m_second;
    int m_gap;
};

}  // namespace

HomeSubCard::HomeSubCard(const HomeSubCardData& in, std::function<void()> onUpdate,
                         std::function<void()> onManage, bool fill, QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, onManage, parent), m_hasManage(bool(onManage)) {
    setObjectName(QStringLiteral("homeSubCard"));
    QVBoxLayout* column = cardColumn(child(), 10);

    m_titleRow = new QWidget;
    auto* title = row(0);
    m_titleRow->setLayout(title);
    m_heading = new CardText(loc::L().homeSubCardTitle(), tokens::font(13, QFont::Bold), muted());
    // The heading keeps its size when the row gets narrow; the chip and the manage link are the
    // ones that give way.
    m_heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    title->addWidget(m_heading);
    // Without an update action there is no chip, and m_chip stays null. The link is left out in
    // the same way, so the other methods test both pointers.
    if (onUpdate) {
        title->addSpacing(8);
        m_chip = new UpdateSubChip(in.updating, in.updateEnabled, std::move(onUpdate), false, 26);
        title->addWidget(m_chip);
    }
    title->addStretch(1);
    if (m_hasManage) {
        title->addSpacing(8);
        m_manage =
            new CardText(loc::L().homeManageSub(), tokens::font(12.5, QFont::Medium), accent());
        m_manage->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        title->addWidget(m_manage);
        m_chevron = new GlyphIcon(icons::Glyph::chevronRight, accent(), 18);
        title->addWidget(m_chevron);
    }
    // Fixed from the measured texts, so the row keeps its height and the rest of the card does not
    // move when the chip loses its words or the link is hidden.
    m_titleRow->setFixedHeight(int(std::ceil(titleRowHeight())));
    // The fit depends on the width of this row, so its own resize is watched and not that of the
    // card.
    m_titleRow->installEventFilter(this);
    // Another language: the row is fitted again to its new words, as at a start in it. The words
    // change after this card hears of it (children hear it after their parents), so once they did.
    relabel::onChange(this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_titleRow->setFixedHeight(int(std::ceil(titleRowHeight())));
                fitTitleRow();
            },
            Qt::QueuedConnection);
    });
    column->addWidget(m_titleRow);
    if (fill) column->addStretch(1);

    m_plan = new CardText(QString(), tokens::font(16, QFont::Bold), ink());
    m_plan->setObjectName(QStringLiteral("planName"));
    m_count = new CardText(QString(), tokens::font(12), muted(), Qt::AlignRight);
    m_count->setObjectName(QStringLiteral("planServerCount"));
    column->addWidget(new TextPair(m_plan, m_count, 8));
    if (fill) column->addStretch(1);

    auto* usage = new QVBoxLayout;
    usage->setSpacing(6);
    m_used = new CardText(QString(), tokens::font(12), ink());
    m_used->setObjectName(QStringLiteral("planUsed"));
    m_total = new CardText(QString(), tokens::font(12), muted(), Qt::AlignRight);
    m_total->setObjectName(QStringLiteral("planTotal"));
    usage->addWidget(new TextPair(m_used, m_total, 8));
    m_bar = new UsageBarWidget;
    usage->addWidget(m_bar);
    column->addLayout(usage);
    if (fill) column->addStretch(1);

    auto* dated = new QWidget;
    auto* expiry = row(6);
    dated->setLayout(expiry);
    expiry->addWidget(new GlyphIcon(icons::Glyph::clock, muted(), 14));
    m_expiry = new CardText(QString(), tokens::font(12), muted());
    m_expiry->setObjectName(QStringLiteral("planExpiry"));
    expiry->addWidget(m_expiry, 1);
    m_autoUpdate = new CardText(loc::L().homePlanAutoUpdateOn(), tokens::font(12, QFont::Medium),
                                home_layout::toneColor(home_layout::Tone::good), Qt::AlignRight);
    m_autoUpdate->setObjectName(QStringLiteral("planAutoUpdate"));
    // TextPair asks its parts for a height at a given width, which a text answers with more than
    // one line only when it wraps. m_expiry sits inside a box whose layout passes that answer on.
    for (CardText* text : {m_plan, m_count, m_used, m_total, m_expiry, m_autoUpdate})
        text->setWraps(true);
    m_expiryRow = new TextPair(dated, m_autoUpdate, 6);
    column->addWidget(m_expiryRow);
    setData(in);
}

qreal HomeSubCard::titleRowHeight() const {
    const qreal heading =
        home_widgets::measureTextHeight(this, m_heading->text(), m_heading->font());
    std::optional<qreal> manage;
    if (m_manage)
        manage = home_widgets::measureTextHeight(this, m_manage->text(), m_manage->font());
    return home_layout::titleRowHeight(heading, manage);
}

void HomeSubCard::setData(const HomeSubCardData& in) {
    if (m_chip) {
        m_chip->setState(in.updating, in.updateEnabled);
        if (in.updating != m_updating) {
            // Has to be set before fitTitleRow, which measures the chip's words by m_updating. The
            // words for updating differ in width from the idle ones, so the row may need another
            // fit although its width is the same.
            m_updating = in.updating;
            fitTitleRow();
        }
    }
    m_plan->setText(in.planName);
    m_count->setText(loc::L().homeServerCount(in.serverCount));
    m_used->setText(loc::L().homePlanUsed(in.usedText));
    m_total->setText(loc::L().homePlanTotal(in.totalText));
    const qreal ratio = std::clamp<qreal>(in.ratio, 0, 1);
    // The bar turns amber from nine tenths used. Usage above the total is cut to a full bar: a
    // ratio of 1.3 is stored as 1 and amber, 0.89 keeps the normal colour.
    static_cast<UsageBarWidget*>(m_bar)->set({ratio, ratio >= 0.9});
    // The whole row goes when there is no expiry, and the auto-update text with it, whatever
    // autoUpdateShown says.
    m_expiryRow->setVisible(in.expiryText.has_value());
    m_expiry->setText(loc::L().homePlanExpireOn(in.expiryText.value_or(QString())));
    m_autoUpdate->setVisible(in.autoUpdateShown);
}

qreal HomeSubCard::barRatio() const {
    // This is the clamped value as painted, so it lies between 0 and 1. The cast holds because the
    // constructor puts a UsageBarWidget into m_bar; that class is known in this file alone.
    return static_cast<UsageBarWidget*>(m_bar)->bar().ratio;
}

bool HomeSubCard::barAmber() const {
    return static_cast<UsageBarWidget*>(m_bar)->bar().amber;
}

void HomeSubCard::fitTitleRow() {
    const qreal available = m_titleRow->width();
    // Before the first layout the row has no width, and a fit would hide parts for nothing. The
    // resize event that brings the real width comes back here.
    if (available <= 0) return;
    const qreal heading =
        home_widgets::measureTextWidth(this, m_heading->text(), m_heading->font());
    // An empty optional tells titleRowFit that the card has no such part, which is not the same as
    // a part of width 0.
    std::optional<qreal> manage;
    if (m_manage) manage = home_widgets::measureTextWidth(this, m_manage->text(), m_manage->font());
    std::optional<qreal> chip;
    if (m_chip) chip = UpdateSubChip::fullWidth(m_updating, this);
    const home_layout::TitleRowFit fit = home_layout::titleRowFit(available, heading, manage, chip);
    if (m_chip) m_chip->setIconOnly(fit.chipIconOnly);
    // Just the words are hidden. The chevron stays, and the card as a whole still takes the tap.
    if (m_manage) m_manage->setVisible(fit.showManage);
}

bool HomeSubCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_titleRow && event->type() == QEvent::Resize) fitTitleRow();
    return BrandCard::eventFilter(watched, event);
}

// ---- DeviceCard

DeviceCard::DeviceCard(const DeviceCardData& in, std::function<void()> onHelp, bool fill,
                       QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, std::move(onHelp), parent) {
    setObjectName(QStringLiteral("deviceCard"));
    QVBoxLayout* column = cardColumn(child(), 10);
    // No title pointer is needed, because setData leaves the heading alone.
    column->addWidget(headerRow(loc::L().homeDevicesTitle(), loc::L().homeDevicesHelp(), nullptr));
    if (fill) column->addStretch(1);
    auto* main = row(12);
    auto* badge = new GlyphIcon(icons::Glyph::devices, accent(), 28);
    main->addWidget(badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_count = new CardText(QString(), tokens::font(24, QFont::ExtraBold), ink());
    m_count->setObjectName(QStringLiteral("deviceCount"));
    texts->addWidget(m_count);
    texts->addWidget(new CardText(loc::L().homeDevicesSub(), tokens::font(12), muted()));
    main->addLayout(texts, 1);
    column->addLayout(main);
    if (fill) column->addStretch(1);
    m_divider = divider();
    column->addWidget(m_divider);
    m_detailRow = new QWidget;
    auto* detail = row(6);
    m_detailRow->setLayout(detail);
    m_detailIcon = new GlyphIcon(icons::Glyph::check, muted(), 16);
    detail->addWidget(m_detailIcon);
    m_detail = new CardText(QString(), tokens::font(12.5, QFont::Medium), ink());
    m_detail->setObjectName(QStringLiteral("deviceDetail"));
    detail->addWidget(m_detail, 1);
    m_limit = new CardText(QString(), tokens::font(12), muted(), Qt::AlignRight);
    detail->addWidget(m_limit);
    column->addWidget(m_detailRow);
    setData(in);
}

void DeviceCard::setData(const DeviceCardData& in) {
    using home_layout::DeviceState;
    const AppLoc& t = loc::L();
    // A count the panel has not given is no count: no "0", no limit and no room left.
    if (!in.online) {
        m_count->setText(QStringLiteral("—"));
        m_divider->setVisible(false);
        m_detailRow->setVisible(false);
        return;
    }
    const qint64 online = *in.online;
    m_count->setText(home_layout::deviceCount(online, in.limit));
    m_divider->setVisible(in.detailShown);
    m_detailRow->setVisible(in.detailShown);
    const home_layout::DeviceDetail detail = home_layout::deviceDetail(online, in.limit);
    m_state = detail.state;
    const QColor good = home_layout::toneColor(home_layout::Tone::good);
    const QColor amber = home_layout::toneColor(home_layout::Tone::warning);
    // Each case sets the icon, both texts and both colours, because the parts still hold what the
    // last state gave them. Coming from full to room, for example, the amber text and the warning
    // sign have to be undone.
    switch (detail.state) {
        case DeviceState::noLimit:
            m_detailIcon->setGlyph(icons::Glyph::check);
            m_detailIcon->setColor(good);
            m_detail->setText(t.homeDevicesOnline(online));
            m_detail->setColor(ink());
            m_limit->setText(t.homeDevicesNoLimit());
            break;
        case DeviceState::full:
            m_detailIcon->setExtra(GlyphIcon::Extra::warning);
            m_detailIcon->setColor(amber);
            m_detail->setText(t.homeDevicesFull());
            m_detail->setColor(amber);
            m_limit->setText(t.homeDevicesLimit(in.limit.value_or(0)));
            break;
        case DeviceState::room:
            m_detailIcon->setGlyph(icons::Glyph::check);
            m_detailIcon->setColor(good);
            m_detail->setText(t.homeDevicesLeft(detail.left));
            m_detail->setColor(ink());
            m_limit->setText(t.homeDevicesLimit(in.limit.value_or(0)));
            break;
    }
}

// ---- SpeedCards

namespace {

QWidget* speedHalf(GlyphIcon::Extra arrow, const LocText& title, CardText** value, Sparkline** line,
                   bool fill) {
    // The value text and the chart are handed back through the two pointers, which must not be
    // null. The value shrinks to fit, so a long rate stays readable in a narrow half.
    auto* half = new QWidget;
    QVBoxLayout* column = cardColumn(half, 6);
    auto* head = row(6);
    head->addWidget(new GlyphIcon(arrow, accent(), 16));
    head->addWidget(new CardText(title, tokens::font(12.5, QFont::Medium), muted()), 1);
    column->addLayout(head);
    *value = new CardText(QString(), tokens::font(22, QFont::ExtraBold), ink());
    (*value)->setShrinkToFit(true);
    column->addWidget(*value);
    *line = new Sparkline({}, accent());
    // With fill the chart takes the spare height. Without it the stretch below does, which keeps
    // the heading and value at the top while the chart is hidden.
    column->addWidget(*line, fill ? 1 : 0);
    if (!fill) column->addStretch(1);
    return half;
}

}  // namespace

SpeedCards::SpeedCards(const SpeedData& in, bool fill, QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, {}, parent), m_fill(fill) {
    setObjectName(QStringLiteral("speedCards"));
    auto* layout = row(16);
    child()->setLayout(layout);
    layout->addWidget(speedHalf(GlyphIcon::Extra::arrowDown, loc::L().homeStatDownload(),
                                &m_downText, &m_downLine, fill),
                      1);
    auto* line = new QWidget;
    line->setFixedWidth(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::kOutline));
    line->setPalette(palette);
    layout->addWidget(line);
    layout->addWidget(
        speedHalf(GlyphIcon::Extra::arrowUp, loc::L().homeStatUpload(), &m_upText, &m_upLine, fill),
        1);
    m_downText->setObjectName(QStringLiteral("downRate"));
    m_upText->setObjectName(QStringLiteral("upRate"));
    setData(in);
}

void SpeedCards::setData(const SpeedData& in) {
    m_downText->setText(in.downText);
    m_upText->setText(in.upText);
    // Used in place of the history when sparklines are off, so the charts drop their old curve.
    // The references bind to this list or to the data itself without copying, and so the list has
    // to live to the end of the method.
    const QList<int64_t> none;
    const QList<int64_t>& down = in.sparklines ? in.downHistory : none;
    const QList<int64_t>& up = in.sparklines ? in.upHistory : none;
    m_downLine->setSamples(down);
    m_upLine->setSamples(up);
    // Without fill a line shows only once it has something to draw.
    m_downLine->setVisible(in.sparklines && (m_fill || down.size() > 1));
    m_upLine->setVisible(in.sparklines && (m_fill || up.size() > 1));
    if (!m_fill) {
        // Overrides the chart's expanding height, so that it stays a thin strip above the stretch.
        m_downLine->setFixedHeight(26);
        m_upLine->setFixedHeight(26);
    }
}
