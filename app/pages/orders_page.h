#pragma once

#include <QCoro/QCoroTask>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/async/answer_order.h"
#include "app/panel/v2board_model.h"
#include "app/ui/toast.h"

class PullToRefresh;
class QScrollArea;

namespace orders_page {

// The page's heading: the shared page header from 640 wide, else a compact title row.
QWidget* ordersHeader(const QWidget* context, std::function<void()> onRefresh);
// "2025-01-08 09:33" in local time; empty for none or 0.
QString date(std::optional<qint64> seconds);
QColor statusColor(qint64 status);

}  // namespace orders_page

// Tab 4: the account's panel orders; a pending one can be paid or cancelled from here.
class OrdersPageState : public QWidget {
    Q_OBJECT
  public:
    explicit OrdersPageState(QWidget* parent = nullptr);
    ~OrdersPageState() override;

    QCoro::Task<> load();
    QCoro::Task<> cancel(Order order);
    QCoro::Task<> pay(Order order);
    void toast(const LocText& text, bool error = false, bool success = false);

    const QList<Order>& orders() const { return m_orders; }
    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    QString message() const { return m_message; }
    ToastController* toaster() const { return m_toaster.get(); }
    PullToRefresh* pull() const { return m_pull; }
    QScrollArea* scrollArea() const { return m_scroll; }

    static constexpr int kWideFrom = 640;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();

    QList<Order> m_orders;
    // V2Board::ordersCleared when the last load began.
    int m_loadedAtClear = 0;
    AnswerOrder m_answers;
    bool m_loading = true;
    bool m_failed = false;
    LocText m_message;
    std::unique_ptr<ToastController> m_toaster;
    ToastOverlay* m_toastOverlay = nullptr;
    QWidget* m_spinner;
    QScrollArea* m_scroll;
    PullToRefresh* m_pull;
    QPointer<QWidget> m_content;
    bool m_builtWide = false;
};

class OrdersPage : public QWidget {
    Q_OBJECT
  public:
    explicit OrdersPage(QWidget* parent = nullptr);
    OrdersPageState* state() const { return m_state; }

  private:
    OrdersPageState* m_state;
};
