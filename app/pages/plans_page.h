#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/account/toast_fn.h"
#include "app/async/answer_order.h"
#include "app/pages/plan_card.h"
#include "app/panel/v2board_model.h"
#include "app/ui/toast.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class QVariantAnimation;

namespace plans_page {

inline constexpr int kGap = 16;
inline constexpr int kMinCardWidth = 316;

// Columns for the list's inner width: 3, 2 or 1, whichever first leaves cards of 316 or more.
int columnsFor(int width);
// The first priced period in display order; empty when the plan has none.
QString firstPeriodOf(const Plan& plan);
// Its priced periods in display order.
QStringList pricedPeriods(const Plan& plan);
// Months a period stands for; 0 for one-time and unknown keys.
int monthsOf(const QString& period);
// The price per month, rounded to a cent (halves away from zero); none for a period of one
// month or less.
std::optional<qint64> perMonthCents(qint64 cents, const QString& period);
// The traffic badge; empty when the allowance is unknown.
QString trafficText(const Plan& plan);

// Where each card goes: rows of `columns` in list order, the rows as high as their tallest card,
// a short last row centred.
struct GridLayout {
    int columns = 0;
    int cardWidth = 0;
    QList<QRect> cards;
    int height = 0;
};
// `heightOf(index, cardWidth)` is a card's height at that width.
GridLayout layoutGrid(int width, int count, const std::function<int(int, int)>& heightOf);

}  // namespace plans_page

// The cards in rows; its height follows its width.
class PlanGrid : public QWidget {
    Q_OBJECT
  public:
    explicit PlanGrid(QList<PlanCard*> cards, QWidget* parent = nullptr);
    QList<PlanCard*> cards() const { return m_cards; }
    plans_page::GridLayout layoutFor(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QList<PlanCard*> m_cards;
};

// What the page shows without plans: an icon, the hint and a refresh button.
class PlansEmptyView : public QWidget {
    Q_OBJECT
  public:
    PlansEmptyView(const LocText& hint, bool failed, std::function<void()> onRetry,
                   QWidget* parent = nullptr);
    bool failed() const { return m_failed; }
    QString hint() const;

  private:
    bool m_failed;
    QLabel* m_hint;
};

// The account balance; unknown balances say so in smaller type.
class BalanceCard : public QWidget {
    Q_OBJECT
  public:
    explicit BalanceCard(const UserInfo& info, QWidget* parent = nullptr);
    QString amountText() const;

  private:
    QLabel* m_amount;
};

// The plan store: the panel's plans as cards, the balance and the way into a purchase.
class PlansPage : public QWidget {
    Q_OBJECT
  public:
    // `highlightPlanId`: the signed-in account's plan; 0 or less for none.
    explicit PlansPage(qint64 highlightPlanId, QWidget* parent = nullptr);
    ~PlansPage() override;

    qint64 highlightPlanId() const { return m_highlightPlanId; }
    bool loading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    bool buying() const { return m_buying; }
    QString hint() const { return m_hint; }
    const QList<Plan>& plans() const { return m_plans; }
    const std::optional<UserInfo>& userInfo() const { return m_userInfo; }
    const ToastController& toaster() const { return m_toaster; }
    ToastOverlay* toastOverlay() const { return m_toastOverlay; }
    // The card of a plan id; null when there is none.
    PlanCard* cardOf(qint64 planId) const;
    QScrollArea* list() const { return m_scroll; }

    QCoro::Task<> load();
    QCoro::Task<> buyPlan(Plan plan);
    void toast(const LocText& text, bool error, bool success);
    ToastFn toastFn();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool wide() const { return width() >= 640; }
    void rebuild();
    void rebuildBalance();
    void setBuying(bool buying);
    void applyPadding();
    void scrollToHighlight();

    qint64 m_highlightPlanId;
    QList<Plan> m_plans;
    std::optional<UserInfo> m_userInfo;
    bool m_loading = true;
    AnswerOrder m_answers;      // the plan list's loads
    AnswerOrder m_infoAnswers;  // the balance's
    bool m_loadFailed = false;
    LocText m_hint;
    bool m_buying = false;
    bool m_builtWide = false;
    QMap<qint64, QPointer<PlanCard>> m_cardKeys;
    ToastController m_toaster;
    ToastOverlay* m_toastOverlay = nullptr;

    QStackedLayout* m_layers;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_balanceSlot = nullptr;
    QVariantAnimation* m_scrollAnimation;
};
