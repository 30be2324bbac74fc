/*
 * Draws a panel on the bottom edge of a host widget, with the rows and buttons that go in it, and
 * opens it through the dialog routes. The sheet uses no QLayout: it adds up the heights of head,
 * body and footer to tell its parent what it wants, then places the same parts by hand in the size
 * it gets. Changes in the children travel up as layout requests and come back as a resize. A drag
 * instead turns pointer travel into a share of the host's height, published as a dynamic property
 * before the host is asked to lay out again. Rows and buttons paint themselves and add Return and
 * Enter as click keys.
 */
#include "app/ui/glass_sheet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/ui/app_perf.h"
#include "app/ui/glass_decor.h"
#include "app/ui/layout.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace glass {

namespace {

// Shared by the shadow and the painted outline; the two must keep the same corners.
constexpr int kRadius = 22;
// The grabber is 4 high, so it ends at 12 and leaves 12 free before the head starts at kHeadTop.
constexpr int kGrabberTop = 8;
constexpr int kHeadTop = 24;  // under the grabber
constexpr int kSide = 20;
constexpr int kHeadGap = 10;  // from the head to the list
constexpr int kFootTop = 8;   // from the list to the footer
// Kept under the footer, and under the list when there is no footer.
constexpr int kBottom = 18;

QLabel* label(const QString& text, qreal px, int weight, QRgb colour, QWidget* parent) {
    auto* l = new glass::PlainLabel(text, parent);
    l->setWordWrap(true);
    l->setFont(tokens::font(px, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    l->setPalette(pal);
    return l;
}

// A null widget counts as 0, so absent parts can be passed in. Height for width comes first
// because wrapped text grows taller as the width shrinks, which a plain size hint does not follow.
int heightOf(const QWidget* w, int width) {
    if (!w) return 0;
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// Two lines at most, as the sheet's headings are.
QString twoLines(const QString& text, const QFont& font, int width) {
    // Measures the text as one long line against twice the width. At a width of 520, text up to
    // 1040 stays whole; longer text is cut to 1040 less one average character.
    const QFontMetrics fm(font);
    if (width <= 0 || fm.horizontalAdvance(text) <= width * 2) return text;
    return fm.elidedText(text, Qt::ElideRight, width * 2 - fm.averageCharWidth());
}

}  // namespace

// ---- GlassSheet ----

GlassSheet::GlassSheet(const LocText& title, const LocText& subtitle, QWidget* content,
                       QWidget* footer, QWidget* parent)
    : QWidget(parent), m_content(content), m_footer(footer), m_side(kSide) {
    if (!title.isEmpty()) {
        m_title = label(title, 17, QFont::ExtraBold, tokens::kInk, this);
        // headHeight and relayout both cap the title at this maximum, so a title that wraps
        // further cannot push the rest down.
        m_title->setMaximumHeight(QFontMetrics(m_title->font()).lineSpacing() * 2 + 2);
        // Shared by both lambdas, which outlive the constructor: the change handler replaces the
        // words and `show` then reads the new ones. The full words are kept because the label may
        // hold a shortened copy.
        auto words = std::make_shared<LocText>(title);
        auto show = [this, words] {
            m_title->setText(twoLines(*words, m_title->font(), kMaxWidth - 2 * kSide));
            setPlainTip(m_title, *words);
        };
        show();
        relabel::onChange(m_title, [words, show] {
            *words = relabel::again(*words);
            show();
        });
    }
    // Unlike the title, the subtitle has no height cap and wraps to as many lines as it needs.
    if (!subtitle.isEmpty()) {
        m_subtitle = label(subtitle, 13, QFont::Normal, tokens::kMuted, this);
        relabel::keep(m_subtitle, subtitle);
    }

    m_scroll = verticalScroll(this);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    if (content) {
        // The scroll area takes ownership of the content and turns its background fill on, so the
        // fill has to be switched off after this call, not before.
        m_scroll->setWidget(content);
        content->setAutoFillBackground(false);
        // The content sits inside the scroll area, so its layout requests do not arrive in
        // GlassSheet::event; the filter picks them up.
        content->installEventFilter(this);
    }
    if (footer) footer->setParent(this);
    // Presses the sheet leaves unhandled stop here instead of reaching the parent as if they had
    // landed beside the sheet.
    setAttribute(Qt::WA_NoMousePropagation);
    QColor ink = tokens::color(tokens::kInk);
    ink.setAlphaF(0.14f);
    // The offset is negative because the shadow falls upwards, over the page above the sheet.
    new ShadowCaster(this, kRadius, {BoxShadow{ink, QPointF(0, -4), 28, -4}});
}

void GlassSheet::setHead(QWidget* head) {
    m_head = head;
    if (head) head->setParent(this);
    relayout();
    updateGeometry();
}

// Padding changes the inner width and with it the height of wrapped text, so the parent is told as
// well.
void GlassSheet::setSidePadding(int side) {
    m_side = side;
    relayout();
    updateGeometry();
}

// The bounds must be stored before setFraction, which clamps to them, and `low` must not exceed
// `high`. A `high` above 0 is what makes the sheet draggable.
void GlassSheet::setDragHeights(qreal initial, qreal low, qreal high) {
    m_low = low;
    m_high = high;
    setFraction(initial);
}

void GlassSheet::setFraction(qreal fraction) {
    // With bounds 0.3 and 0.9, a wish of 0.95 becomes 0.9.
    m_fraction = std::clamp(fraction, m_low, m_high);
    // Set before the request below, so that the host finds the new share when it handles it.
    setProperty(kFractionProperty, m_fraction);
    // The route places the sheet; ask it now, so the drag follows the pointer without a lag.
    if (QWidget* host = parentWidget()) {
        // sendEvent runs the handler before it returns, so the event can live on the stack.
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(host, &request);
    }
}

// Must add up the same parts and gaps as relayout, or the sheet asks for a height that does not
// fit its content. A title 40 high and a subtitle 18 high give 24 + 40 + 4 + 18 + 10 = 96. The sum
// is also the depth of the drag handle in mousePressEvent.
int GlassSheet::headHeight(int width) const {
    const int inner = std::max(0, width - 2 * m_side);
    int h = kHeadTop;
    if (m_head) h += heightOf(m_head, inner);
    if (m_title) h += std::min(m_title->maximumHeight(), m_title->heightForWidth(inner));
    if (m_subtitle) h += (m_title ? 4 : 0) + m_subtitle->heightForWidth(inner);
    return h + kHeadGap;
}

// The full height of the content, not the part in view; relayout cuts it to the room there is.
int GlassSheet::bodyHeight(int width) const {
    return heightOf(m_content, std::max(0, width - 2 * m_side));
}

// A footer 46 high gives 8 + 46 + 18 = 72; without one, 18 remain.
int GlassSheet::footHeight(int width) const {
    return (m_footer ? kFootTop + heightOf(m_footer, std::max(0, width - 2 * m_side)) : 0) +
           kBottom;
}

// No upper limit is applied here: when the parent gives less, the list shrinks and scrolls.
int GlassSheet::heightForWidth(int width) const {
    return headHeight(width) + bodyHeight(width) + footHeight(width);
}

QSize GlassSheet::sizeHint() const {
    return {kMaxWidth, heightForWidth(kMaxWidth)};
}

// With no QLayout to answer a child's changed size hint, the sheet places its children again
// itself and passes the news to its parent.
bool GlassSheet::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        updateGeometry();
    }
    return QWidget::event(event);
}

bool GlassSheet::eventFilter(QObject* watched, QEvent* event) {
    // The list changed its size: the barrier may have to give the sheet another height.
    if (watched == m_content && event->type() == QEvent::LayoutRequest) updateGeometry();
    // The event is only observed; the content still receives it.
    return QWidget::eventFilter(watched, event);
}

void GlassSheet::resizeEvent(QResizeEvent*) {
    relayout();
}

// Works down from the top for the head and up from the bottom for the footer; the list gets what
// lies between.
void GlassSheet::relayout() {
    const int w = width();
    const int inner = std::max(0, w - 2 * m_side);
    int y = kHeadTop;
    if (m_head) {
        const int hh = heightOf(m_head, inner);
        m_head->setGeometry(m_side, y, inner, hh);
        y += hh;
    }
    if (m_title) {
        const int th = std::min(m_title->maximumHeight(), m_title->heightForWidth(inner));
        m_title->setGeometry(m_side, y, inner, th);
        y += th;
    }
    if (m_subtitle) {
        if (m_title) y += 4;
        const int sh = m_subtitle->heightForWidth(inner);
        m_subtitle->setGeometry(m_side, y, inner, sh);
        y += sh;
    }
    y += kHeadGap;
    const int foot = footHeight(w);
    // At height 400, with the head ending at 96 and a foot of 72, the room is 232. A body of 150
    // then takes 150, or all 232 on a draggable sheet. On a sheet too low for head and foot the
    // room is 0, never negative.
    const int room = std::max(0, height() - y - foot);
    // A draggable sheet gives its body all the room; the list scrolls inside.
    m_scroll->setGeometry(m_side, y, inner, draggable() ? room : std::min(room, bodyHeight(w)));
    if (m_footer) {
        const int fh = heightOf(m_footer, inner);
        m_footer->setGeometry(m_side, height() - kBottom - fh, inner, fh);
    }
}

void GlassSheet::mousePressEvent(QMouseEvent* event) {
    // The grabber and the head are the handle; the list and the buttons keep their presses.
    if (draggable() && event->button() == Qt::LeftButton &&
        event->position().y() < headHeight(width())) {
        // Global coordinates, because the sheet's own top edge moves during the drag and local
        // ones would shift with it.
        m_dragFrom = event->globalPosition().y();
        m_dragHeight = height();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void GlassSheet::mouseMoveEvent(QMouseEvent* event) {
    const QWidget* host = parentWidget();
    if (!m_dragFrom || !host || host->height() <= 0) return QWidget::mouseMoveEvent(event);
    // Moving up makes the sheet taller: pressed at 600 with a height of 300 and moved to 500, it
    // wants 400, which is 0.5 of a host 800 high.
    const qreal wanted = m_dragHeight - (event->globalPosition().y() - *m_dragFrom);
    setFraction(wanted / host->height());
}

void GlassSheet::mouseReleaseEvent(QMouseEvent* event) {
    const QWidget* host = parentWidget();
    if (!m_dragFrom || !host) return QWidget::mouseReleaseEvent(event);
    // Worked out afresh from the pointer, since the sheet's real height is clamped and would not
    // show how far below `low` the drag went. With `low` 0.4 and a host of 800, the drag must end
    // under 320 - 64 = 256.
    const qreal wanted = m_dragHeight - (event->globalPosition().y() - *m_dragFrom);
    // Cleared before the signal, so no drag is in progress while its receivers run.
    m_dragFrom.reset();
    if (wanted < m_low * host->height() - kDismissDrag) emit dragDismissed();
}

void GlassSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0);
    QPainterPath outline;
    // The path starts and ends below the widget and is left open, so no line is drawn along the
    // bottom edge.
    outline.moveTo(box.left(), box.bottom() + 1);
    outline.lineTo(box.left(), box.top() + kRadius);
    // Qt counts angles anticlockwise from the right: 180 is the left side, and a sweep of -90 runs
    // clockwise to the top.
    outline.arcTo(QRectF(box.left(), box.top(), 2 * kRadius, 2 * kRadius), 180, -90);
    outline.lineTo(box.right() - kRadius, box.top());
    outline.arcTo(QRectF(box.right() - 2 * kRadius, box.top(), 2 * kRadius, 2 * kRadius), 90, -90);
    outline.lineTo(box.right(), box.bottom() + 1);
    p.fillPath(outline, AppPerf::fill());
    p.setPen(QPen(tokens::color(tokens::kOutline), 1));
    p.drawPath(outline);
    // The grabber says the sheet came from below.
    p.setPen(Qt::NoPen);
    p.setBrush(tokens::color(tokens::kOutline));
    p.drawRoundedRect(QRectF(width() / 2.0 - 18, kGrabberTop, 36, 4), 2, 2);
}

// ---- GlassSheetRow ----

GlassSheetRow::GlassSheetRow(SheetRowContent look, QWidget* parent)
    : QAbstractButton(parent), m_content(std::move(look)) {
    // Painting reads m_content; the button's text and description serve accessibility tools, so
    // both copies are renewed together below.
    setText(m_content.title);
    setAccessibleDescription(m_content.subtitle);
    relabel::onChange(this, [this] {
        m_content.title = relabel::again(m_content.title);
        m_content.subtitle = relabel::again(m_content.subtitle);
        m_content.trailing = relabel::again(m_content.trailing);
        setText(m_content.title);
        setAccessibleDescription(m_content.subtitle);
    });
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Repaints the row when the pointer enters or leaves, which the underMouse() test in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize GlassSheetRow::sizeHint() const {
    return {320, m_content.subtitle.isEmpty() ? 54 : 64};
}

void GlassSheetRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    // Three pixels stay free above and below, so the washes of neighbouring rows do not touch.
    const QRectF box = QRectF(rect()).adjusted(0, 3, 0, -3);
    if (isEnabled() && (underMouse() || isDown() || hasFocus())) {
        QColor wash = tokens::color(tokens::kBrandBlue);
        wash.setAlphaF(isDown() ? 0.12f : 0.07f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(box, 14, 14);
    }
    const QColor iconColor =
        m_content.iconColor.isValid() ? m_content.iconColor : tokens::color(tokens::kBrandBlue);
    icons::paint(p, m_content.icon, isEnabled() ? iconColor : tokens::color(tokens::kMuted),
                 QRectF(12, box.center().y() - 11, 22, 22));

    const QFont titleFont = tokens::font(15, QFont::DemiBold);
    const QFont trailFont = tokens::font(15, QFont::ExtraBold);
    const int trailWidth = m_content.trailing.isEmpty()
                               ? 0
                               : QFontMetrics(trailFont).horizontalAdvance(m_content.trailing);
    const int textLeft = 48;
    // The trailing text is measured first and drawn whole; the title and subtitle are shortened to
    // what is left. In a row 320 wide with a trailing text of 40, they run from 48 to 254.
    const int textRight = width() - 14 - (trailWidth ? trailWidth + 12 : 0);
    const int textWidth = std::max(0, textRight - textLeft);
    const QFontMetrics tm(titleFont);
    p.setFont(titleFont);
    p.setPen(isEnabled() ? tokens::color(tokens::kInk) : tokens::color(tokens::kMuted));
    if (m_content.subtitle.isEmpty()) {
        p.drawText(QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   tm.elidedText(m_content.title, Qt::ElideRight, textWidth));
    } else {
        const QFont subFont = tokens::font(12);
        const QFontMetrics sm(subFont);
        const int block = tm.height() + 2 + sm.height();
        // Centres the two lines as one block: heights of 18 and 15 make 35, which starts at 14 in
        // a row of 64.
        const int top = (height() - block) / 2;
        p.drawText(QRect(textLeft, top, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   tm.elidedText(m_content.title, Qt::ElideRight, textWidth));
        p.setFont(subFont);
        p.setPen(m_content.subtitleColor.isValid() ? m_content.subtitleColor
                                                   : tokens::color(tokens::kMuted));
        p.drawText(QRect(textLeft, top + tm.height() + 2, textWidth, sm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(m_content.subtitle, Qt::ElideRight, textWidth));
    }
    if (trailWidth) {
        p.setFont(trailFont);
        p.setPen(tokens::color(tokens::kInk));
        p.drawText(QRect(width() - 14 - trailWidth, 0, trailWidth, height()),
                   Qt::AlignVCenter | Qt::AlignRight, m_content.trailing);
    }
}

void GlassSheetRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Shows the row pressed for a moment; the click follows from a timer, not inside this
        // call.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- GlassButton ----

GlassButton::GlassButton(const LocText& text, bool primary, QWidget* parent)
    : QAbstractButton(parent), m_primary(primary) {
    relabel::keep(this, text);
    // Set on the widget, so that sizeHint and paintEvent measure with the same font.
    setFont(tokens::font(15, primary ? QFont::ExtraBold : QFont::DemiBold));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize GlassButton::sizeHint() const {
    // A text 50 wide gives 82 and is raised to 96; one 100 wide gives 132.
    return {std::max(96, fontMetrics().horizontalAdvance(text()) + 32), 46};
}

void GlassButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Half the height makes the ends full half circles.
    const qreal r = box.height() / 2;
    if (!isEnabled()) p.setOpacity(0.45);
    if (m_primary) {
        p.setPen(Qt::NoPen);
        p.setBrush(brandGradient());
        p.drawRoundedRect(box, r, r);
        if (isDown() || underMouse()) {
            p.setBrush(QColor(255, 255, 255, isDown() ? 40 : 24));
            p.drawRoundedRect(box, r, r);
        }
        p.setPen(Qt::white);
    } else {
        QColor wash = tokens::color(tokens::kBrandBlue);
        // At rest the alpha is 0, so only the outline shows.
        wash.setAlphaF(isDown() ? 0.12f : underMouse() ? 0.06f : 0.f);
        p.setBrush(wash);
        p.setPen(QPen(tokens::color(tokens::kOutline), 1));
        p.drawRoundedRect(box, r, r);
        p.setPen(tokens::color(tokens::kInk));
    }
    if (hasFocus()) {
        QColor ring = tokens::color(tokens::kBrandBlue);
        ring.setAlphaF(0.35f);
        // Saved and restored so that the text below keeps the pen chosen for its button style.
        p.save();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), r - 1, r - 1);
        p.restore();
    }
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, width() - 20));
}

void GlassButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- Routes ----

std::shared_ptr<DialogRoute> pushGlassSheet(QWidget* context,
                                            std::function<QWidget*(DialogRoute&)> builder) {
    // `true` lets a tap outside the sheet dismiss it.
    return pushGlassDialog(context, std::move(builder), true, RoutePlacement::bottom);
}

QCoro::Task<std::optional<QVariant>> showGlassSheet(QWidget* context,
                                                    std::function<QWidget*(DialogRoute&)> builder) {
    std::shared_ptr<DialogRoute> route = pushGlassSheet(context, std::move(builder));
    // The coroutine holds its own reference to the route, so the result outlives the sheet while
    // this waits.
    co_return co_await route->result();
}

}  // namespace glass
