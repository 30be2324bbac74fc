#pragma once

#include <QWidget>

#include <functional>

// The white rounded card around a child; with a tap action the whole card is a button.
class BrandCard : public QWidget {
    Q_OBJECT
  public:
    BrandCard(QWidget* child, int spacing, std::function<void()> onTap = {},
              QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    QWidget* surface() const { return m_surface; }

  private:
    QWidget* m_child;
    QWidget* m_surface;
};
