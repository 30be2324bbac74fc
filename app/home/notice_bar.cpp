/*
 * Shows the panel's notices as a strip of rows that slides sideways on a timer or under a drag,
 * and opens a dialog on a tap. rebuild() makes the rows from the feed, and from then on
 * m_position, counted in pages, is what places them. The timer and a released drag both go through
 * animateTo(), whose end reaches onSettled(), where the current page, the dots and the keyboard
 * focus are brought into line. The rows let the mouse through, so an event filter on the view
 * tells taps from drags.
 */
#include "app/home/notice_bar.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/async/async.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/panel/notice_feed.h"
#include "app/ui/app_perf.h"
#include "app/ui/glass_decor.h"
#include "app/ui/icons.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace {

constexpr int kRowRadius = 12;
constexpr int kRowPadLeft = 12;
constexpr int kRowPadRight = 10;
constexpr int kIconSize = 16;
constexpr int kChevronSize = 14;
constexpr int kRowGap = 8;
constexpr int kPillWidth = 14;
constexpr int kDotGap = 3;
constexpr int kDotsMs = 200;
constexpr int kSettleMs = 220;
// A drag past this share of a page turns to the next one on release.
constexpr double kTurnShare = 0.2;

// The curve known from CSS as ease-out: it sets off at full speed and slows into the page.
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

bool blank(const QString& text) {
    return text.trimmed().isEmpty();
}

}  // namespace

// ---- Turning ----

NoticeBarState::NoticeBarState(std::function<bool()> canTurn, std::function<void(int page)> turn)
    : m_canTurn(std::move(canTurn)), m_turn(std::move(turn)) {}

// A period already running is left alone, so a change of the feed neither restarts the wait nor
// adds a second timer. The timer reads m_count when it fires and so turns by the new count.
void NoticeBarState::ensureAuto(int count) {
    m_count = count;
    if (count < 2 || m_userDragged) {
        stopAuto();
        return;
    }
    if (!m_running) {
        m_running = true;
        arm();
    }
}

// The flag outlasts the stop: without it the next rebuild would start the period again through
// ensureAuto().
void NoticeBarState::userDragStarted() {
    m_userDragged = true;
    stopAuto();
}

void NoticeBarState::arm() {
    m_auto.start(kAutoMs, [this] {
        // Arming comes first so that the period goes on when this turn is skipped, as while the
        // bar is hidden. Returning before it would end the turning while m_running still said
        // true.
        arm();
        if (m_count < 2 || !m_canTurn()) return;
        // Wraps at the end: with three notices, page 2 is followed by (2 + 1) % 3 = 0. The step
        // counts from the page last at rest.
        m_turn((m_current + 1) % m_count);
    });
}

void NoticeBarState::stopAuto() {
    m_auto.stop();
    m_running = false;
}

// ---- Row ----

NoticeRow::NoticeRow(Notice notice, QWidget* parent)
    : QAbstractButton(parent), m_notice(std::move(notice)) {
    setObjectName(QStringLiteral("noticeRow"));
    setFont(tokens::font(13, QFont::DemiBold));
    // The bar's view decides between a tap and a drag.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Both texts are set in the callback because the fallback title and the spoken prefix are
    // translated words.
    relabel::follow(this, [this] {
        setText(shownTitle());
        setAccessibleName(loc::L().noticeTitle() + QStringLiteral(": ") + shownTitle());
    });
}

QString NoticeRow::shownTitle() const {
    // simplified() turns line breaks and runs of spaces into single spaces, so a title of several
    // lines fits the strip.
    return blank(m_notice.title) ? loc::L().noticeTitle() : m_notice.title.simplified();
}

QSize NoticeRow::sizeHint() const {
    return {240, NoticeBar::kStripHeight};
}

void NoticeRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void NoticeRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    glass::Decoration deco;
    deco.fill = AppPerf::fill();
    deco.borderColor = tokens::color(tokens::kOutline);
    deco.borderWidth = 1;
    deco.radius = kRowRadius;
    glass::paintBox(painter, QRectF(rect()), deco);
    if (hasFocus() || isDown()) {
        // The tint tappable cards show for focus.
        QColor ink = tokens::color(tokens::kInk);
        ink.setAlphaF(isDown() ? 0.07f : 0.04f);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
        painter.fillPath(box, ink);
    }

    const qreal midY = height() / 2.0;
    icons::paint(painter, icons::Glyph::info, tokens::color(tokens::kBrandBlue),
                 QRectF(kRowPadLeft, midY - kIconSize / 2.0, kIconSize, kIconSize));

    const qreal chevronX = width() - kRowPadRight - kChevronSize;
    painter.save();
    // With the origin at the chevron's centre the rotation turns it in place.
    painter.translate(chevronX + kChevronSize / 2.0, midY);
    painter.rotate(90);  // the right-pointing chevron, turned to point down
    icons::paint(painter, icons::Glyph::chevronRight, tokens::color(tokens::kMuted),
                 QRectF(-kChevronSize / 2.0, -kChevronSize / 2.0, kChevronSize, kChevronSize));
    painter.restore();

    const int textX = kRowPadLeft + kIconSize + kRowGap;
    // At a width of 240 the chevron starts at 240 - 10 - 14 = 216 and the text at 12 + 16 + 8 =
    // 36, which leaves 216 - 8 - 36 = 172. A very narrow row would give a negative width, hence
    // the floor of 0.
    const int textWidth = std::max(0, static_cast<int>(chevronX) - kRowGap - textX);
    painter.setFont(font());
    painter.setPen(tokens::color(tokens::kInk));
    const QString elided = fontMetrics().elidedText(shownTitle(), Qt::ElideRight, textWidth);
    painter.drawText(QRect(textX, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     elided);
}

// ---- Dots ----

class NoticeDots : public QWidget {
  public:
    // Draws a dot per notice, the current one stretched into a pill. m_from and m_to are the pages
    // a move runs between and m_progress is how far it has come; equal pages mean rest.
    explicit NoticeDots(QWidget* parent) : QWidget(parent), m_anim(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("noticeDots"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_anim->setStartValue(0.0);
        m_anim->setEndValue(1.0);
        m_anim->setDuration(kDotsMs);
        m_anim->setEasingCurve(QEasingCurve::InOutCubic);
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_progress = v.toDouble();
            update();
        });
    }

    void reset(int count, int current) {
        m_anim->stop();
        m_count = count;
        m_from = m_to = current;
        m_progress = 1;
        update();
    }

    // onSettled() also calls this for an unchanged page, as after a drag that springs back, and
    // then nothing has to run. A move that interrupts another starts from the earlier target.
    void moveTo(int current) {
        if (current == m_to) return;
        m_from = m_to;
        m_to = current;
        m_progress = 0;
        m_anim->stop();
        m_anim->start();
    }

    int current() const { return m_to; }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (m_count < 2) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const int grow = kPillWidth - NoticeBar::kDotSize;
        // The shares of the two moving dots add up to 1, so the row keeps its width and stays
        // centred during a move. Three dots take 3 * 5 + 9 + 2 * 3 = 30.
        const qreal total = m_count * NoticeBar::kDotSize + grow + (m_count - 1) * kDotGap;
        qreal x = (width() - total) / 2.0;
        const QColor accent = tokens::color(tokens::kBrandBlue);
        QColor neutral = tokens::color(tokens::kMuted);
        neutral.setAlphaF(0.45f);
        for (int i = 0; i < m_count; ++i) {
            qreal share = 0;  // how far this dot has become the pill
            // At progress 0.25 the old page's dot is 5 + 9 * 0.75 = 11.75 wide and the new one's 5
            // + 9 * 0.25 = 7.25.
            if (i == m_to) share = m_progress;
            if (i == m_from && m_from != m_to) share = 1 - m_progress;
            if (m_from == m_to && i == m_to) share = 1;
            const qreal w = NoticeBar::kDotSize + grow * share;
            painter.setBrush(blend(neutral, accent, share));
            const qreal r = NoticeBar::kDotSize / 2.0;
            painter.drawRoundedRect(QRectF(x, 0, w, NoticeBar::kDotSize), r, r);
            x += w + kDotGap;
        }
    }

  private:
    static QColor blend(const QColor& a, const QColor& b, qreal t) {
        return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                                static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                                static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                                static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    }

    QVariantAnimation* m_anim;
    int m_count = 0;
    int m_from = 0;
    int m_to = 0;
    qreal m_progress = 1;
};

// ---- Bar ----

NoticeBar::NoticeBar(QWidget* parent)
    : QWidget(parent),
      m_state([this] { return isVisible() && m_rows.size() >= 2 && m_view->width() > 0; },
              [this](int page) { animateTo(page, kTurnMs); }),
      m_view(new QWidget(this)),
      m_dots(new NoticeDots(this)),
      m_anim(new QVariantAnimation(this)) {
    // The callbacks given to m_state use members initialised after it, so it must not call them
    // while it is being built; its timer does so later.
    setObjectName(QStringLiteral("noticeBar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_view->setObjectName(QStringLiteral("noticePager"));
    m_view->setCursor(Qt::PointingHandCursor);
    m_view->installEventFilter(this);
    m_anim->setEasingCurve(easeOut());
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPosition(v.toDouble()); });
    connect(m_anim, &QVariantAnimation::finished, this, [this] {
        if (m_animTarget >= 0) onSettled(m_animTarget);
    });
    connect(&NoticeFeed::notices(), &NoticeList::changed, this, &NoticeBar::rebuild);
    rebuild();
}

NoticeBar::~NoticeBar() {
    // Cut the signals first, so that stopping or deleting the animation cannot call into a
    // half-destroyed bar.
    m_anim->disconnect(this);
    m_anim->stop();
}

QWidget* NoticeBar::dots() const {
    return m_dots;
}

QSize NoticeBar::sizeHint() const {
    // 34 alone, or 34 + 3 + 5 = 42 with dots. The vertical policy is Fixed, so layouts take this
    // height, and rebuild() has to call updateGeometry() when the count changes.
    const int height = kStripHeight + (m_rows.size() >= 2 ? kDotsGap + kDotSize : 0);
    return {320, height};
}

QSize NoticeBar::minimumSizeHint() const {
    return {80, sizeHint().height()};
}

// A running turn and a press in progress are dropped, because both refer to rows about to be
// deleted. A release that comes afterwards finds m_pressed false and is not handled.
void NoticeBar::rebuild() {
    const QList<Notice>& list = NoticeFeed::notices().value();
    const int count = static_cast<int>(list.size());
    m_state.ensureAuto(count);
    m_anim->stop();
    m_animTarget = -1;
    m_pressed = m_dragging = false;
    qDeleteAll(m_rows);
    m_rows.clear();
    // This has to leave before the clamp below, whose upper bound would be -1 without rows.
    if (count == 0) {
        m_dots->reset(0, 0);
        hide();
        updateGeometry();
        return;
    }
    for (const Notice& notice : list) {
        auto* row = new NoticeRow(notice, m_view);
        // The lambda copies the notice, since the feed's list may change once this loop is over.
        connect(row, &QAbstractButton::clicked, this,
                [this, notice] { spawn(notice_bar::showNoticeDialog(this, notice)); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        row->show();
        m_rows.append(row);
    }
    // Keeps the reader's page where it still exists: page 4 becomes page 1 when two notices are
    // left.
    const int current = std::clamp(m_state.currentPage(), 0, count - 1);
    m_state.settled(current);
    m_position = current;
    m_dots->reset(count, current);
    m_dots->setVisible(count >= 2);
    layoutRows();
    // The dots already stand here after reset(); the call gives the new rows their focus policies.
    onSettled(current);
    updateGeometry();
    show();
}

void NoticeBar::resizeEvent(QResizeEvent*) {
    m_view->setGeometry(0, 0, width(), kStripHeight);
    m_dots->setGeometry(0, kStripHeight + kDotsGap, width(), kDotSize);
    layoutRows();
}

void NoticeBar::layoutRows() {
    const int w = m_view->width();
    for (int i = 0; i < m_rows.size(); ++i) {
        // Rows lie side by side, shifted by the position: at 0.5 and a width of 300, row 0 sits at
        // -150 and row 1 at 150, and the view clips what sticks out.
        const int x = static_cast<int>(std::lround((i - m_position) * w));
        m_rows.at(i)->setGeometry(x, 0, w, kStripHeight);
    }
}

void NoticeBar::setPosition(double position) {
    m_position = position;
    layoutRows();
}

void NoticeBar::animateTo(int page, int ms) {
    m_anim->stop();
    m_animTarget = page;
    m_anim->setDuration(ms);
    // Starting from m_position rather than a whole page lets a released drag go on from where it
    // stands.
    m_anim->setStartValue(m_position);
    m_anim->setEndValue(static_cast<double>(page));
    m_anim->start();
}

void NoticeBar::settleNow() {
    if (m_anim->state() != QAbstractAnimation::Running || m_animTarget < 0) return;
    const int target = m_animTarget;
    // An animation stopped before its end emits no finished signal, so the final position and the
    // settling are done by hand.
    m_anim->stop();
    setPosition(target);
    onSettled(target);
}

void NoticeBar::setBackdrop(const QColor& fill) {
    glass::paintOwnBackdrop(m_view, fill);
    glass::paintOwnBackdrop(m_dots, fill);
}

void NoticeBar::onSettled(int page) {
    m_animTarget = -1;
    m_state.settled(page);
    m_dots->moveTo(page);
    // Only the row in sight takes the keyboard; focus follows the page.
    bool hadFocus = false;
    for (int i = 0; i < m_rows.size(); ++i) {
        NoticeRow* row = m_rows.at(i);
        if (i != page && row->hasFocus()) hadFocus = true;
        row->setFocusPolicy(i == page ? Qt::StrongFocus : Qt::NoFocus);
    }
    if (hadFocus && page < m_rows.size()) m_rows.at(page)->setFocus(Qt::OtherFocusReason);
}

// In the middle of a turn two rows share the view, so a tap is matched against where they stand
// now.
NoticeRow* NoticeBar::rowAt(QPoint pos) const {
    for (NoticeRow* row : m_rows) {
        if (row->geometry().contains(pos)) return row;
    }
    return nullptr;
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_view) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            m_pressed = true;
            m_dragging = false;
            m_pressPos = mouse->position().toPoint();
            return true;
        }
        case QEvent::MouseMove: {
            if (!m_pressed || m_rows.isEmpty()) break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint pos = mouse->position().toPoint();
            // Until the platform's drag distance is passed, the press remains a tap.
            if (!m_dragging) {
                if (std::abs(pos.x() - m_pressPos.x()) < QApplication::startDragDistance())
                    return true;
                // The user takes the view where it stands, even in the middle of a turn.
                m_dragging = true;
                m_anim->stop();
                m_animTarget = -1;
                // Measuring from here instead of the press point keeps the page from jumping by
                // the drag distance.
                m_pressPos = pos;
                m_pressPosition = m_position;
                m_state.userDragStarted();
            }
            const double width = std::max(1, m_view->width());
            const double last = m_rows.size() - 1;
            // Dragging left raises the position: from page 1 at a width of 300, 90 px to the left
            // give 1 + 90 / 300 = 1.3.
            setPosition(
                std::clamp(m_pressPosition - (pos.x() - m_pressPos.x()) / width, 0.0, last));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !m_pressed) break;
            m_pressed = false;
            if (!m_dragging) {
                if (NoticeRow* row = rowAt(mouse->position().toPoint())) row->click();
                return true;
            }
            m_dragging = false;
            const double moved = m_position - m_pressPosition;
            // The nearest page wins unless the drag passed the share. From page 1, 1.3 has moved
            // 0.3 and ceil gives 2, where rounding would give 1; 1.15 has moved 0.15 and returns
            // to 1.
            int target = static_cast<int>(std::lround(m_position));
            if (moved > kTurnShare) target = static_cast<int>(std::ceil(m_position));
            if (moved < -kTurnShare) target = static_cast<int>(std::floor(m_position));
            target = std::clamp(target, 0, static_cast<int>(m_rows.size()) - 1);
            animateTo(target, kSettleMs);
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

namespace notice_bar {

// The notice is taken by value, so the coroutine owns it while the dialog is open, whatever
// becomes of the row or the feed.
QCoro::Task<> showNoticeDialog(QWidget* context, Notice notice) {
    const QString title = blank(notice.title) ? loc::L().noticeTitle() : notice.title;
    const QString body = blank(notice.content) ? loc::L().meNoticeEmptyBody() : notice.content;
    auto shown = home_widgets::showInfoDialog(context, title, body);
    co_await std::move(shown);
}

}  // namespace notice_bar
