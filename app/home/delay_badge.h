#pragma once

#include <QWidget>

#include <optional>

// A line's latency: a coloured pill, or its bare text (`plain`). Draws nothing without a
// delay unless a test is running.
class DelayBadge : public QWidget {
    Q_OBJECT
  public:
    DelayBadge(std::optional<int> delay, bool testing, bool plain = false,
               QWidget* parent = nullptr);
    void setDelay(std::optional<int> delay, bool testing);
    QString text() const { return m_text; }
    QColor toneColor() const { return m_tone; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void applyLook();

    std::optional<int> m_delay;
    bool m_testing;
    bool m_plain;
    QString m_text;
    QColor m_tone;
};
