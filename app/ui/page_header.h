#pragma once

#include <QString>
#include <QWidget>

#include "app/l10n/loc_text.h"
class QHBoxLayout;

// A page's heading row: the title block, then an optional middle and an optional trailing part.
// With a middle the three share the width 3 : 5 : 3, except that the title and the trailing part
// take up to two fifths each when their words need it; without a middle the title block takes
// what the trailing part leaves.
class PageHeader : public QWidget {
    Q_OBJECT
  public:
    PageHeader(const LocText& title, const LocText& subtitle, QWidget* middle = nullptr,
               QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QWidget* middle() const { return m_middle; }
    QWidget* trailing() const { return m_trailing; }

    static constexpr int kMiddlePadding = 20;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void share();

    QWidget* m_middle;
    QWidget* m_trailing;
    QHBoxLayout* m_row;
    QWidget* m_block;
    QWidget* m_blockBox = nullptr;
    QWidget* m_middleBox = nullptr;
    QWidget* m_trailingBox = nullptr;
};

// A small status pill for the header: green when `good`, amber otherwise.
class HeaderPill : public QWidget {
    Q_OBJECT
  public:
    HeaderPill(const LocText& text, bool good, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    bool good() const { return m_good; }
    QColor color() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LocText m_text;
    bool m_good;
};
