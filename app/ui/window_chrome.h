#pragma once

#include <QLabel>
#include <QWidget>

// The app's own caption strip: the runner's window has no system frame.
class WindowTitleBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 40;

    explicit WindowTitleBar(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_title; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();

    QString m_title;
    QLabel* m_label;
};

// Holds the window's content; the resize strips around it sit above the content.
class WindowResizeEdges : public QWidget {
    Q_OBJECT
  public:
    explicit WindowResizeEdges(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

  private:
    QWidget* m_content;
};
