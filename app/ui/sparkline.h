#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <cstdint>

// The rate history of one direction as a filled line.
class Sparkline : public QWidget {
    Q_OBJECT
  public:
    Sparkline(QList<int64_t> samples, QColor color, QWidget* parent = nullptr);
    void setSamples(const QList<int64_t>& samples);
    const QList<int64_t>& samples() const { return m_samples; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<int64_t> m_samples;
    QColor m_color;
};
