#pragma once

#include <QAbstractButton>

#include <functional>

#include "app/async/clock.h"

class QVariantAnimation;

// The home screen's large connect button. It only reports presses; the screen decides what a
// press does. Busy changes the look only; disabled refuses presses.
class ConnectButton : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int kBarHeight = 50;
    static constexpr int kRingGap = 3;
    static constexpr qreal kRingWidth = 2.5;
    static constexpr int kReleaseMs = 120;

    ConnectButton(bool busy, const QString& label, std::function<void()> onPress, bool enabled,
                  QWidget* parent = nullptr);

    void setBusy(bool busy);
    void setLabel(const QString& label);
    void setOnPress(std::function<void()> onPress) { m_onPress = std::move(onPress); }
    void setActive(bool enabled);
    bool busy() const { return m_busy; }
    bool pressing() const { return m_pressing; }
    bool focusRingShown() const { return m_ring; }

    // Keyboard activation: shows the press for 120 ms and runs the action at once.
    void activate();
    // Redraws only when the flag changes.
    void setPressing(bool pressing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void setRing(bool shown);
    QRectF barRect() const;

    bool m_busy;
    bool m_pressing = false;
    bool m_ring = false;
    bool m_shownOnce = false;
    std::function<void()> m_onPress;
    OneShotTimer m_release;
    QVariantAnimation* m_opacity;
    QVariantAnimation* m_scale;
    QVariantAnimation* m_ringFade;
};
