/*
 * Shows a plan's name, server count, traffic, usage bar and expiry, under a title row that may
 * hold an update chip and a manage link. The constructor builds the column and ends with
 * setData(), which also takes later changes. Two local widgets help: a painted usage bar, and a
 * pair of texts that goes from one line to two when space runs out. fitTitleRow() runs when the
 * title row is resized, the updating flag changes or the language changes; it measures texts
 * instead of widgets, so an earlier fit doesn't affect the next.
 */
#include "app/home/cards/home_sub_card.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/home/cards/brand_card.h"
#include "app/home/cards/card_parts.h"
#include "app/home/cards/update_sub_chip.h"
#include "app/home/home_layout.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

using namespace card_parts;

namespace {

// The usage bar under the traffic texts.
class UsageBarWidget : public QWidget {
  public:
    UsageBarWidget() {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(home_layout::UsageBar bar) {
        // setData() may bring the same values again; an equal bar is not painted again.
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
        // Half the height gives fully round ends: 4 for the fixed height of 8.
        const qreal r = height() / 2.0;
        painter.setBrush(tokens::color(tokens::kSoftTint));
        painter.drawRoundedRect(QRectF(rect()), r, r);
        if (m_bar.ratio <= 0) return;
        painter.setBrush(m_bar.amber ? tokens::color(tokens::kWarningAmber) : accent());
        // The filled part is at least as wide as it is high, so a small ratio still shows as a
        // dot: 0.01 of 200 is 2, drawn as 8.
        painter.drawRoundedRect(
            QRectF(0, 0, std::max(height() * 1.0, width() * m_bar.ratio), height()), r, r);
    }

  private:
    home_layout::UsageBar m_bar;
};

// Two texts on one line, the second at the right end. When the card is too narrow for both, the
// second goes under the first, and each wraps when it is wider than the card by itself: the
// plan's date, counts and amounts are never cut short.
class TextPair : public QWidget {
  public:
    TextPair(QWidget* first, QWidget* second, int gap)
        : m_first(first), m_second(second), m_gap(gap) {
        // The pair has no layout to look after the parts, so it makes them its children and
        // watches their events itself.
        for (QWidget* part : {first, second}) {
            part->setParent(this);
            part->installEventFilter(this);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Must make the same choice as place(), or the pair gets a height that doesn't fit its parts.
    // At width 200 with a gap of 8, natural widths of 120 and 60 need 188 and share a line, the
    // first getting 132; 120 and 80 need 208 and are stacked.
    int heightForWidth(int width) const override {
        // isHidden() tells whether the part itself was hidden; isVisible() would also be false
        // while a parent is hidden, and the second text would then be left out of the height.
        if (m_second->isHidden()) return heightOf(m_first, width);
        if (sideBySide(width)) {
            return std::max(heightOf(m_first, width - m_gap - natural(m_second)),
                            heightOf(m_second, natural(m_second)));
        }
        return heightOf(m_first, width) + kLineGap + heightOf(m_second, width);
    }
    QSize sizeHint() const override {
        const int width = natural(m_first) + (m_second->isHidden() ? 0 : m_gap + natural(m_second));
        return {width, heightForWidth(width)};
    }
    // A minimum width of 0 lets the card get narrower than its texts, which then wrap or go below
    // each other.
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
        // The two ToParent events come even while the parents are hidden, so showing or hiding a
        // part is noticed in a hidden tab too.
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
        return natural(m_first) + m_gap + natural(m_second) <= width;
    }
    // Places the parts at once, because a change that leaves the pair's own size as it was brings
    // no resizeEvent().
    void refit() {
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
        const int second = std::min(natural(m_second), width);
        m_second->setGeometry(0, first + kLineGap, second, heightOf(m_second, second));
    }

    QWidget* m_first;
    QWidget* m_second;
    int m_gap;
};

}  // namespace

// onManage is copied to the base and not moved, because m_hasManage reads it right after. An empty
// onUpdate makes no chip and an empty onManage no link, so those pointers stay null.
HomeSubCard::HomeSubCard(const HomeSubCardData& in, std::function<void()> onUpdate,
                         std::function<void()> onManage, bool fill, QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, onManage, parent), m_hasManage(bool(onManage)) {
    setObjectName(QStringLiteral("homeSubCard"));
    QVBoxLayout* column = cardColumn(child(), 10);

    m_titleRow = new QWidget;
    auto* title = row(0);
    m_titleRow->setLayout(title);
    m_heading = new CardText(loc::L().homeSubCardTitle(), tokens::font(13, QFont::Bold), muted());
    m_heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    title->addWidget(m_heading);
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
    m_titleRow->setFixedHeight(int(std::ceil(titleRowHeight())));
    // The row gets its real width when the column lays it out; eventFilter() answers that resize
    // with a fit.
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
    // With fill, this and the two stretches below share the spare height evenly between the
    // blocks.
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
    // Lets a TextPair give these texts more lines in a narrow card.
    for (CardText* text : {m_plan, m_count, m_used, m_total, m_expiry, m_autoUpdate})
        text->setWraps(true);
    // The first part is a box with the clock and the date, so the icon stays beside its text when
    // the pair is stacked.
    m_expiryRow = new TextPair(dated, m_autoUpdate, 6);
    column->addWidget(m_expiryRow);
    setData(in);
}

// Counts the manage link whenever it exists, even while fitTitleRow() hides it, so the row's
// height doesn't jump as its width changes.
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
        // The chip's full width is measured for this flag, so a change needs a new fit; m_updating
        // is set first because fitTitleRow() reads it.
        if (in.updating != m_updating) {
            m_updating = in.updating;
            fitTitleRow();
        }
    }
    m_plan->setText(in.planName);
    m_count->setText(loc::L().homeServerCount(in.serverCount));
    m_used->setText(loc::L().homePlanUsed(in.usedText));
    m_total->setText(loc::L().homePlanTotal(in.totalText));
    // Clamped first, so 1.3 fills the bar and no more. The bar is amber from 0.9 on: 0.89 still
    // has the accent colour.
    const qreal ratio = std::clamp<qreal>(in.ratio, 0, 1);
    static_cast<UsageBarWidget*>(m_bar)->set({ratio, ratio >= 0.9});
    // The auto-update mark sits in this row, so without an expiry text it is hidden too, whatever
    // autoUpdateShown says.
    m_expiryRow->setVisible(in.expiryText.has_value());
    m_expiry->setText(loc::L().homePlanExpireOn(in.expiryText.value_or(QString())));
    m_autoUpdate->setVisible(in.autoUpdateShown);
}

qreal HomeSubCard::barRatio() const {
    return static_cast<UsageBarWidget*>(m_bar)->bar().ratio;
}

bool HomeSubCard::barAmber() const {
    return static_cast<UsageBarWidget*>(m_bar)->bar().amber;
}

void HomeSubCard::fitTitleRow() {
    const qreal available = m_titleRow->width();
    // Nothing can be fitted before the row has a width; its resize brings the next call.
    if (available <= 0) return;
    const qreal heading =
        home_widgets::measureTextWidth(this, m_heading->text(), m_heading->font());
    std::optional<qreal> manage;
    if (m_manage) manage = home_widgets::measureTextWidth(this, m_manage->text(), m_manage->font());
    std::optional<qreal> chip;
    if (m_chip) chip = UpdateSubChip::fullWidth(m_updating, this);
    const home_layout::TitleRowFit fit = home_layout::titleRowFit(available, heading, manage, chip);
    if (m_chip) m_chip->setIconOnly(fit.chipIconOnly);
    // Hides only the manage text; the chevron after it stays.
    if (m_manage) m_manage->setVisible(fit.showManage);
}

bool HomeSubCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_titleRow && event->type() == QEvent::Resize) fitTitleRow();
    return BrandCard::eventFilter(watched, event);
}
