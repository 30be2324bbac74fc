#pragma once

#include <QMargins>
#include <QScrollArea>
#include <QWidget>

// Centres its child and keeps it at most `maxWidth` wide; the child gets the full height.
class ContentWidth : public QWidget {
    Q_OBJECT
  public:
    ContentWidth(QWidget* child, int maxWidth, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int maxWidth);

  private:
    QWidget* m_child;
    int m_maxWidth;
};

// A frameless scroll area that scrolls vertically only, stretches its widget to its width and lets
// the page's background show through.
QScrollArea* verticalScroll(QWidget* parent = nullptr);

// A vertical scroll view whose content is at least as tall as the viewport (less the padding)
// and sits at the top centre; taller content scrolls.
class CenteredScroll : public QScrollArea {
    Q_OBJECT
  public:
    CenteredScroll(QWidget* child, QMargins padding = {}, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    QMargins padding() const { return m_padding; }

  private:
    QWidget* m_child;
    QMargins m_padding;
};
