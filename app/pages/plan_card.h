#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/panel/v2board_model.h"

// The fill-coloured buy button at the foot of a card, at most 380 wide.
class BuyButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit BuyButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// One plan: header, price, description and the buy button; the whole card buys too.
class PlanCard : public QWidget {
    Q_OBJECT
  public:
    PlanCard(const Plan& plan, bool highlighted, bool busy, std::function<void()> onBuy,
             QWidget* parent = nullptr);
    const Plan& plan() const { return m_plan; }
    bool highlighted() const { return m_highlighted; }
    bool hasPrice() const { return !m_period.isEmpty(); }
    // A purchase from the page is running: buying is off.
    void setBusy(bool busy);
    bool canBuy() const { return hasPrice() && !m_busy; }
    BuyButton* buyButton() const { return m_buy; }
    void tap();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Plan m_plan;
    QString m_period;
    bool m_highlighted;
    bool m_busy;
    std::function<void()> m_onBuy;
    BuyButton* m_buy;
};
