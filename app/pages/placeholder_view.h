#pragma once

#include <QLabel>
#include <QWidget>

// Stands where a screen that is not built yet will go: its name and the brand's mark.
class PlaceholderView : public QWidget {
    Q_OBJECT
  public:
    explicit PlaceholderView(const QString& screen, QWidget* parent = nullptr);
    QString screen() const { return m_screen; }

  private:
    QString m_screen;
};
