/*
 * Hand-paints the tab controls of the side rail and the bottom bar, with one shared base for press
 * feedback, keyboard focus and screen reader state. Mouse and focus events set flags and
 * animations in that base; a subclass's paintEvent lays down its background, if it has one, then
 * the feedback, then icon and text on top. Clicks travel from a control's clicked signal through a
 * lambda holding its position to the callback given to the container. Selection runs the other
 * way: a click changes nothing by itself, and the owner calls setSelected on the container, which
 * passes it to its controls.
 */
#include "app/ui/nav.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <memory>

#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"
#include "app/ui/zumo.h"

namespace {

QColor withAlpha(QColor color, qreal opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Screen readers hear every nav control as a button named by its label; the rail and bar entries
// add whether they are the selected one.
class NavAccessible : public QAccessibleWidget {
  public:
    explicit NavAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        // The name is read live from the button text, so a changed text needs no second copy here.
        if (t == QAccessible::Name) return pressable()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = pressable()->isDown();
        // The button itself is never made checkable, so both flags are filled in by hand. Controls
        // that opt out, such as AccountTile, would otherwise be announced as unchecked.
        if (pressable()->hasSelectedState()) {
            s.checkable = true;
            s.checked = pressable()->isSelected();
        }
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            // click() emits the same clicked signal as a mouse tap, so assistive tools reach the
            // same callback, and a disabled button ignores it.
            pressable()->click();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

  private:
    // The cast holds because the factory builds this interface only under the NavPressable key.
    NavPressable* pressable() const { return static_cast<NavPressable*>(widget()); }
};

// Qt asks with the class name of the object and then with those of its base classes, so this one
// key also serves NavTile, NavButton and AccountTile. Returning null lets Qt go on to other
// factories.
QAccessibleInterface* navAccessibleFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("NavPressable") && object && object->isWidgetType())
        return new NavAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibleFactory() {
    // The initialiser of a function-local static runs once, so only the first control constructed
    // installs the factory.
    static const bool installed = [] {
        QAccessible::installFactory(navAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

constexpr int kTileRadius = 12;
constexpr int kTileIcon = 19;
constexpr int kTileGap = 12;
constexpr int kTilePadH = 12;
constexpr int kTileHeight = 44;
constexpr int kRailPadH = 12;
constexpr int kTileSpacing = 4;

constexpr int kButtonIcon = 23;
constexpr int kButtonGap = 3;
constexpr qreal kButtonLabelPx = 11;
constexpr int kButtonLabelPad = 2;
constexpr qreal kButtonRipple = 34;

constexpr int kAccountLogo = 24;
constexpr int kAccountGap = 9;
constexpr int kAccountPadH = 10;
constexpr int kAccountHeight = 44;
constexpr int kAccountPadRight = 8;
constexpr int kChevron = 16;

QFont emailFont() {
    return tokens::font(12.5, 600);
}

void drawIcon(QPainter& painter, icons::Glyph glyph, const QColor& color, int size, QPoint at) {
    icons::paint(painter, glyph, color, QRectF(at, QSizeF(size, size)));
}

QPainterPath roundedPath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Gives the splash radius that covers the whole rectangle from any point inside it. For a 199 by
// 44 tile pressed at its top left corner the farthest corner is about 204 px away; pressed in the
// centre, about 102.
qreal farthestCorner(const QRectF& rect, QPointF from) {
    qreal far = 0;
    for (QPointF corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
        far = std::max(far, std::hypot(corner.x() - from.x(), corner.y() - from.y()));
    return far;
}

}  // namespace

// ---- NavPressable

NavPressable::NavPressable(QWidget* parent)
    : QAbstractButton(parent),
      m_splash(new QVariantAnimation(this)),
      m_splashFade(new QVariantAnimation(this)) {
    installAccessibleFactory();
    setCursor(Qt::PointingHandCursor);
    // Tab can focus the control but a click does not take focus away from where the user was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    m_splash->setDuration(350);
    m_splash->setStartValue(0.0);
    m_splash->setEndValue(1.0);
    m_splash->setEasingCurve(QEasingCurve::OutCubic);
    m_splashFade->setDuration(250);
    m_splashFade->setStartValue(1.0);
    m_splashFade->setEndValue(0.0);
    connect(m_splash, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_splashFade, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

bool NavPressable::setSelectedState(bool selected) {
    // The false result lets callers skip their repaint or fade. A control constructed unselected
    // also leaves here, as m_selected starts out false.
    if (m_selected == selected) return false;
    m_selected = selected;
    if (m_hasSelectedState) {
        QAccessible::State changed;
        // The flag marks which state changed, not its new value. Listeners read the value back
        // through NavAccessible::state(), so m_selected has to be assigned before the event is
        // sent.
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    return true;
}

void NavPressable::mousePressEvent(QMouseEvent* event) {
    // The base class runs first so that isDown() is already true when the splash is painted.
    QAbstractButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) startSplash(event->position());
}

void NavPressable::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    releaseSplash();
}

void NavPressable::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavPressable::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavPressable::focusInEvent(QFocusEvent* event) {
    // Only keyboard users need to see where focus is; a click or a window activation does not.
    const Qt::FocusReason reason = event->reason();
    // hasFocus() alone cannot tell how focus arrived, so the reason is kept here for paintFeedback
    // to decide on the ring.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                      reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void NavPressable::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void NavPressable::startSplash(QPointF at) {
    m_pressPoint = at;
    // A fade left over from the previous tap must end first, because paintFeedback takes its
    // opacity from a running fade and the new splash would start half gone.
    m_splashFade->stop();
    // start() does nothing on a running animation, so a second quick press needs the stop to grow
    // from the beginning again.
    m_splash->stop();
    m_splash->start();
}

void NavPressable::releaseSplash() {
    // Stopped at time 0 means no splash was ever started. A growth that ran to its end is also
    // stopped but stays at 350 ms, and a very quick tap is still running, so both go on to fade.
    if (m_splash->state() == QAbstractAnimation::Stopped && m_splash->currentTime() == 0) return;
    // The growth is left running, so after a short tap the circle keeps widening while it fades.
    m_splashFade->start();
}

// Draws highlight, splash and focus ring in that order, all inside the clip. Callers run it after
// their background and before icon and text, so that the feedback never covers the content.
void NavPressable::paintFeedback(QPainter& painter, const QPainterPath& clip, QPointF origin,
                                 qreal radius) const {
    const QColor ink = tokens::color(tokens::kInk);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    if (m_hovered || isDown()) painter.fillPath(clip, withAlpha(ink, 0.04));
    const bool fading = m_splashFade->state() == QAbstractAnimation::Running;
    // Once grown, the animation keeps its last time and value, so the full circle stays for as
    // long as the button is held.
    const bool held = isDown() && m_splash->currentTime() > 0;
    if (fading || held) {
        const qreal opacity = fading ? m_splashFade->currentValue().toReal() : 1.0;
        // The circle starts at a fifth of the radius, not at a point: with radius 34 it goes from
        // 6.8 through 20.4 at half growth to 34.
        const qreal grown = radius * (0.2 + 0.8 * m_splash->currentValue().toReal());
        painter.setBrush(withAlpha(ink, 0.07 * opacity));
        painter.drawEllipse(origin, grown, grown);
    }
    if (m_keyboardFocus && hasFocus()) {
        // Inside the clip, so half the pen shows: a 2 px ring.
        painter.strokePath(clip, QPen(withAlpha(tokens::color(tokens::kBrandBlue), 0.38), 4));
    }
    painter.restore();
}

// ---- NavTile

NavTile::NavTile(icons::Glyph icon, const QString& label, bool selected,
                 std::function<void()> onTap, QWidget* parent)
    : NavPressable(parent), m_icon(icon), m_fade(new QVariantAnimation(this)) {
    setText(label);
    setSelectedState(selected);
    // Set directly so that a new tile appears in its final state without a fade.
    m_background = selected ? tokens::color(tokens::kSelectedTint)
                            : withAlpha(tokens::color(tokens::kSelectedTint), 0);
    m_fade->setDuration(200);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Keeping the interpolated colour in the member gives setSelected its starting point when
        // a fade is interrupted.
        m_background = value.value<QColor>();
        update();
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Calling an empty std::function throws, so without an action nothing is connected and a click
    // has no effect.
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void NavTile::setSelected(bool selected) {
    // Leaving early on an unchanged state also lets a fade already on its way finish undisturbed.
    if (!setSelectedState(selected)) return;
    // Fade from wherever the background is now, so a quick re-selection does not jump.
    const QColor tint = tokens::color(tokens::kSelectedTint);
    m_fade->stop();
    m_fade->setStartValue(m_background);
    // The transparent end is the same tint with alpha 0, so only the opacity moves; fading to
    // Qt::transparent, which is black, would darken the tile on the way.
    m_fade->setEndValue(selected ? tint : withAlpha(tint, 0));
    m_fade->start();
    update();
}

QColor NavTile::foreground() const {
    return tokens::color(isSelected() ? tokens::kBrandBlue : tokens::kInk);
}

QSize NavTile::sizeHint() const {
    return QSize(kTilePadH * 2 + kTileIcon + kTileGap + 80, kTileHeight);
}

void NavTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const QPainterPath shape = roundedPath(box, kTileRadius);
    painter.fillPath(shape, m_background);
    // The splash grows from where the pointer went down, far enough to fill the tile wherever that
    // was.
    paintFeedback(painter, shape, pressPoint(), farthestCorner(box, pressPoint()));

    const QColor iconColor = tokens::color(isSelected() ? tokens::kBrandBlue : tokens::kMuted);
    drawIcon(painter, m_icon, iconColor, kTileIcon, QPoint(kTilePadH, (height() - kTileIcon) / 2));

    const int textLeft = kTilePadH + kTileIcon + kTileGap;
    // The text starts at 12 + 19 + 12 = 43. In the rail a tile is 224 - 12 - 13 = 199 wide, which
    // leaves 144 for the label; the max keeps a very narrow tile from giving a negative width.
    const QRect textBox(textLeft, 0, std::max(0, width() - textLeft - kTilePadH), height());
    // The font must be set before painter.fontMetrics() is used below, since the label is
    // shortened by the metrics of the font then active. The selected weight is wider and may elide
    // sooner.
    painter.setFont(tokens::font(14, isSelected() ? 700 : 500));
    painter.setPen(foreground());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
}

// ---- NavButton

NavButton::NavButton(icons::Glyph icon, const QString& label, bool selected,
                     std::function<void()> onTap, QWidget* parent)
    : NavPressable(parent), m_icon(icon) {
    setText(label);
    setSelectedState(selected);
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void NavButton::setSelected(bool selected) {
    if (setSelectedState(selected)) update();
}

QColor NavButton::foreground() const {
    return tokens::color(isSelected() ? tokens::kBrandBlue : tokens::kMuted);
}

QFont NavButton::labelFont() const {
    return tokens::font(kButtonLabelPx, isSelected() ? 700 : 500);
}

// Measures with labelFont(), the font paintEvent draws with, and with the same side padding, so
// the result fits the painted box. Selecting a button can shorten its label, because the heavier
// weight is wider.
QString NavButton::shownLabel() const {
    return QFontMetrics(labelFont())
        .elidedText(text(), Qt::ElideRight, std::max(0, width() - 2 * kButtonLabelPad));
}

QSize NavButton::sizeHint() const {
    // One pixel less than the bar, whose top row is the border line; layoutButtons uses the same
    // height.
    return QSize(72, GlassNavBar::kHeight - 1);
}

void NavButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    QPainterPath circle;
    circle.addEllipse(centre, kButtonRipple, kButtonRipple);
    QPainterPath clip;
    clip.addRect(rect());
    // The ripple is centred whatever the press point. Its circle is 68 px across but the button
    // only 63 high, so the shape is cut to the button; the focus ring then follows the visible
    // edge instead of running outside it.
    paintFeedback(painter, circle.intersected(clip), centre, kButtonRipple);

    const int lineHeight = qRound(kButtonLabelPx * 1.1);
    // Centres icon, gap and label as one group: (63 - (23 + 3 + 12)) / 2 gives a top of 12.
    const int top = (height() - (kButtonIcon + kButtonGap + lineHeight)) / 2;
    drawIcon(painter, m_icon, foreground(), kButtonIcon, QPoint((width() - kButtonIcon) / 2, top));
    painter.setFont(labelFont());
    painter.setPen(foreground());
    const QRect textBox(kButtonLabelPad, top + kButtonIcon + kButtonGap,
                        std::max(0, width() - 2 * kButtonLabelPad), lineHeight);
    // The line box is only 12 px high, so clipping is turned off to keep taller glyph parts from
    // being cut.
    painter.drawText(textBox, Qt::AlignCenter | Qt::TextDontClip, shownLabel());
}

// ---- Brand

Brand::Brand(const QString& name, const QString& tagline, QWidget* parent) : QWidget(parent) {
    auto* logo = new ZumoLogo(42, ZumoMood::logo, true, this);
    logo->setFixedSize(42, 42);
    logo->setCornerRadius(11);

    auto* title = new glass::PlainLabel(name, this);
    title->setObjectName(QStringLiteral("brandName"));
    title->setFont(tokens::font(17, 800));
    auto* subtitle = new glass::PlainLabel(tagline, this);
    subtitle->setObjectName(QStringLiteral("brandTagline"));
    subtitle->setFont(tokens::font(11.5, 500));
    subtitle->setWordWrap(true);
    // Each label gets a copy of the current palette with only the text colour changed, so its
    // other roles stay as they were.
    QPalette ink = palette();
    ink.setColor(QPalette::WindowText, tokens::color(tokens::kInk));
    title->setPalette(ink);
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, tokens::color(tokens::kMuted));
    subtitle->setPalette(muted);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    text->addWidget(title);
    text->addWidget(subtitle);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(logo, 0, Qt::AlignVCenter);
    // The stretch gives the text all the width beside the logo, which the wrapping tagline needs
    // to break its lines by.
    row->addLayout(text, 1);
}

// ---- AccountTile

AccountTile::AccountTile(const QString& email, std::function<void()> onTap, QWidget* parent)
    : NavPressable(parent), m_logo(new ZumoLogo(kAccountLogo, ZumoMood::logo, false, this)) {
    // This tile is an action and not a tab, so screen readers should hear a plain button without a
    // checked state.
    setHasSelectedState(false);
    setText(email);
    glass::setPlainTip(this, email);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The logo is a child widget lying over the tile; presses on it have to reach the tile for the
    // click and the splash to work.
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void AccountTile::setEmail(const QString& email) {
    setText(email);
    glass::setPlainTip(this, email);
    update();
}

// The room between logo and chevron. At a width of 199 it starts at 10 + 24 + 9 = 43 and ends at
// 199 - 8 - 16 - 4 = 171, so 128 px remain for the address.
QRect AccountTile::emailRect() const {
    const int left = kAccountPadH + kAccountLogo + kAccountGap;
    const int right = width() - kAccountPadRight - kChevron - 4;
    return QRect(left, 0, std::max(0, right - left), height());
}

QString AccountTile::shownEmail() const {
    // Must be the font paintEvent sets, or the line break and the ellipsis would be worked out for
    // other widths than those drawn.
    const QFontMetrics metrics(emailFont());
    const int room = emailRect().width();
    const QString email = text();
    if (metrics.horizontalAdvance(email) <= room) return email;
    // Two lines, broken before the "@". The domain is what tells two accounts apart, so it is
    // kept whole where it fits, and a mailbox too long for its line loses its middle; the whole
    // address is in the tooltip and in Settings.
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    if (at > 0) {
        return metrics.elidedText(email.left(at), Qt::ElideMiddle, room) + QLatin1Char('\n') +
               metrics.elidedText(email.mid(at), Qt::ElideMiddle, room);
    }
    // Grows the first line while one more character still fits, starting from one so that even a
    // tiny room makes progress. Empty text never gets here: its width is 0 and room is never
    // negative.
    qsizetype split = 1;
    while (split < email.size() && metrics.horizontalAdvance(email.left(split + 1)) <= room)
        ++split;
    // A character outside the basic plane takes two UTF-16 units; stepping back keeps the pair
    // together on the second line.
    if (split < email.size() && email.at(split).isLowSurrogate()) --split;
    return email.left(split) + QLatin1Char('\n') +
           metrics.elidedText(email.mid(split), Qt::ElideRight, room);
}

QSize AccountTile::sizeHint() const {
    return QSize(200, kAccountHeight);
}

void AccountTile::resizeEvent(QResizeEvent* event) {
    NavPressable::resizeEvent(event);
    // The tile has no layout, so the logo is placed by hand; at height 44 its top is (44 - 24) / 2
    // = 10.
    m_logo->setGeometry(kAccountPadH, (height() - kAccountLogo) / 2, kAccountLogo, kAccountLogo);
}

void AccountTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const QPainterPath shape = roundedPath(box, kTileRadius);
    painter.fillPath(shape, tokens::color(tokens::kSoftTint));
    paintFeedback(painter, shape, pressPoint(), farthestCorner(box, pressPoint()));

    painter.setFont(emailFont());
    painter.setPen(tokens::color(tokens::kInk));
    // The line feed from shownEmail() breaks the line here because the single-line flag is not
    // given.
    painter.drawText(emailRect(), Qt::AlignLeft | Qt::AlignVCenter, shownEmail());
    drawIcon(painter, icons::Glyph::chevronRight, tokens::color(tokens::kMuted), kChevron,
             QPoint(width() - kAccountPadRight - kChevron, (height() - kChevron) / 2));
}

// ---- SideNav

namespace {

class Divider : public QWidget {
  public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("divider"));
        setFixedHeight(1);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), tokens::color(tokens::kOutline));
    }
};

}  // namespace

// Builds the rail from top to bottom: brand, tabs, a stretch, the optional support entry, the
// account. The widgets are children of the rail, which therefore deletes them.
SideNav::SideNav(SideNavConfig config, QWidget* parent)
    : QWidget(parent), m_selected(config.selected) {
    setFixedWidth(kWidth);
    // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    // The right border is the rail's own last pixel; the padding keeps the tiles off it.
    column->setContentsMargins(kRailPadH, 0, kRailPadH + 1, 0);
    column->setSpacing(0);
    column->addSpacing(8);
    column->addWidget(new Brand(config.brandName, config.tagline, this));
    column->addSpacing(18);

    // The callback is moved out of the config once and shared, so the tiles all call the same
    // object and not copies with state of their own.
    auto onSelect = std::make_shared<std::function<void(int)>>(std::move(config.onSelect));
    for (int i = 0; i < config.entries.size(); ++i) {
        if (i > 0) column->addSpacing(kTileSpacing);
        const NavEntry& entry = config.entries[i];
        auto* tile = new NavTile(
            entry.icon, entry.label, i == m_selected,
            [onSelect, i] {
                // The tile's own check sees this lambda, which is never empty, so a missing
                // callback has to be caught here.
                if (*onSelect) (*onSelect)(i);
            },
            this);
        tile->setObjectName(QStringLiteral("navTile:%1").arg(i));
        m_tiles.append(tile);
        column->addWidget(tile);
    }
    // Takes up the spare height and so pushes support and account to the foot of the rail.
    column->addStretch(1);

    if (config.onSupport) {
        auto* divider = new Divider(this);
        column->addSpacing(8);
        column->addWidget(divider);
        column->addSpacing(8);
        // Kept out of m_tiles, so its position is never reported through onSelect and setSelected
        // never highlights it.
        m_support = new NavTile(icons::Glyph::help, config.supportLabel, false,
                                std::move(config.onSupport), this);
        column->addWidget(m_support);
    }

    m_accountGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addItem(m_accountGap);
    // Created even without an address, because setEmail may bring one later and then only has to
    // show the tile.
    m_account = new AccountTile(config.email, std::move(config.onAccount), this);
    column->addWidget(m_account);
    m_bottomGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addItem(m_bottomGap);
    // Has to come last: it needs the account tile, both spacers and the layout, and it gives the
    // zero-sized spacers their real heights.
    setEmail(config.email);
}

void SideNav::setSelected(int position) {
    m_selected = position;
    // A position outside the list matches no tile and so leaves all of them unselected.
    for (int i = 0; i < m_tiles.size(); ++i) m_tiles[i]->setSelected(i == position);
}

void SideNav::setEmail(const QString& email) {
    const bool shown = !email.isEmpty();
    m_account->setEmail(email);
    m_account->setVisible(shown);
    // With an address the foot is a 4 px gap, the tile and 12 px below; without one the gap closes
    // and 14 px remain.
    m_accountGap->changeSize(0, shown ? 4 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_bottomGap->changeSize(0, shown ? 12 : 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer already in a layout changes size without telling it, so the cached geometry must be
    // dropped for the new heights to count.
    layout()->invalidate();
}

void SideNav::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Drawn after the white fill, in the last pixel column that the layout's right margin keeps
    // free of tiles.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), tokens::color(tokens::kOutline));
}

// ---- GlassNavBar

GlassNavBar::GlassNavBar(QList<NavEntry> entries, int selected, std::function<void(int)> onSelect,
                         int bottomInset, QWidget* parent)
    : QWidget(parent), m_selected(selected) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto shared = std::make_shared<std::function<void(int)>>(std::move(onSelect));
    for (int i = 0; i < entries.size(); ++i) {
        // Buttons are parented to the bar but sit in no layout; layoutButtons() gives them their
        // geometry.
        m_buttons.append(new NavButton(
            entries[i].icon, entries[i].label, i == selected,
            [shared, i] {
                if (*shared) (*shared)(i);
            },
            this));
        m_buttons.last()->setObjectName(QStringLiteral("navButton:%1").arg(i));
    }
    setBottomInset(bottomInset);
}

// An inset of 34 gives 26, while 6 gives 0 and not -2.
int GlassNavBar::bottomPadding(int bottomInset) {
    return bottomInset > 0 ? std::max(0, bottomInset - 8) : 0;
}

void GlassNavBar::setBottomInset(int bottomInset) {
    m_padding = bottomPadding(bottomInset);
    setFixedHeight(kHeight + m_padding);
    // Called directly because an unchanged size brings no resize event, and the buttons need their
    // places in any case.
    layoutButtons();
}

void GlassNavBar::setSelected(int position) {
    m_selected = position;
    for (int i = 0; i < m_buttons.size(); ++i) m_buttons[i]->setSelected(i == position);
}

void GlassNavBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutButtons();
}

void GlassNavBar::layoutButtons() {
    const int count = int(m_buttons.size());
    // Equal shares; the rounding remainder is spread so the last entry ends at the edge.
    for (int i = 0; i < count; ++i) {
        // Both edges come from the same formula, so neighbours meet without gap or overlap: 100 px
        // for three buttons gives 0 to 33, 33 to 66 and 66 to 100. With no buttons the loop does
        // not run, so nothing is divided by zero.
        const int left = width() * i / count;
        const int right = width() * (i + 1) / count;
        // Starts below the border row and keeps its height whatever the inset, so the padding
        // stays empty beneath the buttons.
        m_buttons[i]->setGeometry(left, 1, right - left, kHeight - 1);
    }
}

void GlassNavBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Covers the inset padding too, as the bar is marked opaque and Qt clears nothing behind it.
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(0, 0, width(), 1), tokens::color(tokens::kOutline));
}
