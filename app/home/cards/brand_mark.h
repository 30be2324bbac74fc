#pragma once

#include <QWidget>

#include <functional>

#include "app/async/clock.h"

// The brand's mascot in the narrow top bar; a long press opens the diagnostics.
class BrandMark : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLongPressMs = 600;
    explicit BrandMark(std::function<void()> onLongPress, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {30, 30}; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::function<void()> m_onLongPress;
    OneShotTimer m_hold;
};
