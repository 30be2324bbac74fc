/*
 * Lays out and paints the dialog surface: a title at the top, a scrolling body, and a row of
 * action buttons that wraps. The dialog has no layout of its own; heightForWidth adds up the
 * heights of the three blocks, and relayout later divides the height actually given using the same
 * helpers, so the two must change together. When the body's content changes size, an event filter
 * turns that into updateGeometry, which asks the parent to place the dialog again. A click goes
 * from ActionButton straight to the action's callback; nothing here closes the dialog.
 */
#include "app/ui/glass_dialog.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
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

// ---- Dialog parts ----

constexpr int kDialogRadius = 20;
constexpr int kTitleTop = 22;
constexpr int kSidePadding = 24;
constexpr int kActionsSide = 14;
constexpr int kActionsBottom = 12;

std::vector<BoxShadow> dialogShadow() {
    QColor ink = tokens::color(tokens::kInk);
    ink.setAlphaF(0.18f);
    return {BoxShadow{ink, QPointF(0, 12), 36, -6}};
}

// Built afresh for each paint, so the fill is whatever AppPerf::fill() returns at that moment.
// paintBox leaves the shadows out; the constructor hands the same dialogShadow() to a
// ShadowCaster.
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
    // `spacing` separates items within a row, `runSpacing` separates rows. The margins are zeroed
    // because arrange uses the rectangle as given and would ignore them.
    WrapLayout(QWidget* parent, int spacing, int runSpacing)
        : QLayout(parent), m_spacing(spacing), m_runSpacing(runSpacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // QLayout leaves its items to the subclass. This deletes the layout items; the button widgets
    // belong to their parent.
    ~WrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    // An index out of range gives null, which is how QLayout's callers detect the end of the
    // items.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // The same pass as setGeometry but without moving anything, so the measured height and the
    // real rows cannot disagree.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The size with the visible items on a single row: widths 64, 90 and 100 with spacing 8 give
    // 270.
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
    // The widest single item, since rows may wrap down to one item each. The height is that of one
    // row; the extra rows are known only to heightForWidth.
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
    // Fills rows greedily and returns the total height. With width 200, spacing 8, run spacing 4
    // and items 90, 80 and 100 wide, each 40 high, the first two take 178; the third would need
    // 286, so it starts a new row. The first row then begins at x = 200 - 178 = 22 and the second
    // at 100, and the result is 40 + 4 + 40 = 84.
    int arrange(const QRect& rect, bool apply) const {
        std::vector<QLayoutItem*> row;
        int rowWidth = 0, rowHeight = 0, y = rect.y();
        auto flush = [&] {
            // QRect::right() is x + width - 1, so the 1 is added back to reach the true edge.
            int x = rect.right() + 1 - rowWidth;
            for (auto* item : row) {
                const QSize s = item->sizeHint();
                // An item wider than the rectangle is cut to its width. Its row would start left
                // of the rectangle (250 in 200 gives -50), hence the clamp of x below.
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
            // An oversized first item stays in its row. Without the empty check it would flush
            // nothing and still add a run gap above itself.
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
        // The last row is placed without a run gap after it; with no visible items the height
        // stays 0.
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
    ActionButton(const GlassDialogAction& action, QWidget* parent) : QAbstractButton(parent) {
        relabel::keep(this, action.label);
        // Destructive wins over primary when an action sets both.
        m_color = tokens::color(action.destructive ? tokens::kErrorRed
                                : action.primary   ? tokens::kBrandBlue
                                                   : tokens::kMuted);
        const bool strong = action.primary || action.destructive;
        setFont(tokens::font(14, strong ? QFont::ExtraBold : QFont::DemiBold));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // An action without a callback stays visible but disabled, so paintEvent fades it and
        // draws no pill.
        if (action.onPressed) {
            connect(this, &QAbstractButton::clicked, this, action.onPressed);
        } else {
            setEnabled(false);
        }
    }

    // At least 64 wide, otherwise the text plus 14 on each side: a text of 70.2 rounds up to 71
    // and gives 99. That padding exceeds the 16 that paintEvent holds back before eliding, so a
    // button at this width shows its whole label.
    QSize sizeHint() const override {
        const int textWidth =
            static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
        return {std::max(64, textWidth + 2 * 14), 40};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Two pixels are trimmed above and below, so a 40 px button gets a 36 px pill with radius
        // 18.
        const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
        qreal tint = 0;
        if (isEnabled()) {
            if (isDown()) {
                tint = 0.12;
            } else if (underMouse()) {
                tint = 0.08;
            }
            // Focus raises the tint to 0.12 instead of adding to it, so a hovered and focused
            // button looks the same as a pressed one.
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
    // Return and Enter go through animateClick, which shows the button down briefly and then
    // clicks it. Other keys, Space among them, are left to the base class.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            animateClick();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

  private:
    QColor m_color;
    // Written on focus in and not reset on focus out, so it means something only together with
    // hasFocus().
    bool m_keyboardFocus = false;
};

}  // namespace

// ---- GlassDialog ----

GlassDialog::GlassDialog(const LocText& title, QWidget* content,
                         std::vector<GlassDialogAction> actions, QWidget* parent)
    : QWidget(parent), m_content(content) {
    if (!title.isEmpty()) {
        m_title = new glass::PlainLabel(this);
        // Titles carry outside texts (notice titles, panel messages): never markup.
        m_title->setTextFormat(Qt::PlainText);
        // A long title takes more lines, and titleBlockHeight counts them for the current width.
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
    // The scroll area takes ownership of m_body, which was created without a parent; the content
    // already belongs to m_body through its layout.
    m_scroll->setWidget(m_body);
    m_body->setAutoFillBackground(false);  // setWidget turned it on

    // Without actions m_actions stays null, and the gap and height helpers below test for that.
    if (!actions.empty()) {
        m_actions = new QWidget(this);
        auto* wrap = new WrapLayout(m_actions, 8, 4);
        for (const auto& action : actions) {
            auto* button = new ActionButton(action, m_actions);
            wrap->addWidget(button);
            m_buttons.append(button);
        }
    }
    // Set only now because the gaps depend on whether m_title and m_actions exist: 12 and 4 with
    // both, 20 and 20 with neither.
    bodyLayout->setContentsMargins(kSidePadding, contentTopGap(), kSidePadding, contentBottomGap());
    // Size changes inside the body are posted to m_body and not to the dialog, so they have to be
    // watched there.
    m_body->installEventFilter(this);

    new ShadowCaster(this, kDialogRadius, dialogShadow());
    // A press on the bare surface of the dialog stops here instead of passing on to the parent
    // widget.
    setAttribute(Qt::WA_NoMousePropagation);
}

// The label has no parent; it is the caller's until a layout or a parent takes it.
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
    // Converts the wanted line height to a percentage of the font's own. With a natural height of
    // 20, 1.55 * 14 = 21.7 gives 108.5; a font that reports no height falls back to 155.
    const qreal percent = natural > 0 ? 1.55 * 14 / natural * 100 : 155;
    const QString spacing = QString::number(percent, 'f', 1);
    auto show = [label, spacing](const QString& words) {
        QString html = words.toHtmlEscaped();
        // Must follow the escaping, or the inserted break tags would be escaped too and show as
        // text.
        html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        // Both values go into one arg call, which fills the places in a single pass, so a %1
        // inside the words is left alone.
        label->setText(
            QStringLiteral("<div style=\"line-height:%1%;\">%2</div>").arg(spacing, html));
    };
    show(text);
    // The closure keeps the latest words, so each change starts from the result of the previous
    // one.
    relabel::onChange(label, [show, words = text]() mutable {
        words = relabel::again(words);
        show(words);
    });
    return label;
}

// Surplus names are ignored, and buttons beyond the last name keep the name they had.
void GlassDialog::setActionNames(const QStringList& names) {
    for (qsizetype i = 0; i < names.size() && i < m_buttons.size(); ++i)
        m_buttons.at(i)->setObjectName(names.at(i));
}

// Without a title the larger gap stands in for the title block as the dialog's top margin.
int GlassDialog::contentTopGap() const {
    return m_title ? 12 : 20;
}

int GlassDialog::contentBottomGap() const {
    return m_actions ? 4 : 20;
}

int GlassDialog::titleBlockHeight(int width) const {
    if (!m_title) return 0;
    return kTitleTop + m_title->heightForWidth(std::max(0, width - 2 * kSidePadding));
}

// Takes the dialog's full width, because the side padding and gaps are margins of the body's own
// layout and are already counted. A body whose height does not depend on its width reports its
// size hint.
int GlassDialog::bodyHeight(int width) const {
    return m_body->hasHeightForWidth() ? m_body->heightForWidth(width)
                                       : m_body->sizeHint().height();
}

// The row is measured without its side margins: at width 420 the buttons wrap within 392.
int GlassDialog::actionsBlockHeight(int width) const {
    if (!m_actions) return 0;
    return m_actions->layout()->heightForWidth(std::max(0, width - 2 * kActionsSide)) +
           kActionsBottom;
}

// The height at which the body fits without scrolling. Whoever places the dialog may give less,
// and relayout then shrinks the body.
int GlassDialog::heightForWidth(int width) const {
    return titleBlockHeight(width) + bodyHeight(width) + actionsBlockHeight(width);
}

QSize GlassDialog::sizeHint() const {
    return {kMaxWidth, heightForWidth(kMaxWidth)};
}

// A LayoutRequest means that a direct child, such as the title, wants another size. The children
// are placed again at once, and updateGeometry passes the request on to the parent, which decides
// the dialog's own height.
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

// The title is fixed at the top, the actions at the bottom, and the body gets what is left. At
// height 300 with a title ending at 42 and an action block of 52, the body has 206: one needing
// 500 scrolls within that, one needing 100 takes 100 and leaves the rest empty above the actions.
void GlassDialog::relayout() {
    const int w = width();
    int y = 0;
    if (m_title) {
        const int th = m_title->heightForWidth(std::max(0, w - 2 * kSidePadding));
        m_title->setGeometry(kSidePadding, kTitleTop, std::max(0, w - 2 * kSidePadding), th);
        y = kTitleTop + th;
    }
    const int actionsHeight = actionsBlockHeight(w);
    // In a very short dialog the title and actions keep their heights and the body shrinks to
    // nothing.
    const int bodyRoom = std::max(0, height() - y - actionsHeight);
    const int needed = bodyHeight(w);
    // With room for the whole body, no scroll bar: one left over from a taller moment would
    // narrow the body, rewrap its text and make it taller than it was measured.
    m_scroll->setVerticalScrollBarPolicy(needed <= bodyRoom ? Qt::ScrollBarAlwaysOff
                                                            : Qt::ScrollBarAsNeeded);
    m_scroll->setGeometry(0, y, w, std::min(bodyRoom, needed));
    if (m_actions) {
        // The block height includes the bottom gap; taking it off makes the row end kActionsBottom
        // above the dialog's edge.
        const int ah = actionsHeight - kActionsBottom;
        m_actions->setGeometry(kActionsSide, height() - actionsHeight,
                               std::max(0, w - 2 * kActionsSide), ah);
    }
}

}  // namespace glass
