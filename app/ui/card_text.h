#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

#include "app/l10n/app_loc.h"
#include "app/l10n/loc_text.h"

// One line of plain text that ends in an ellipsis when it does not fit. With `shrink` the font
// gets smaller to fit instead (the rate texts).
class CardText : public QWidget {
    Q_OBJECT
  public:
    CardText(const LocText& text, const QFont& font, QColor color,
             Qt::Alignment align = Qt::AlignLeft, QWidget* parent = nullptr);
    void setText(const LocText& text);
    void setColor(const QColor& color);
    void setShrinkToFit(bool shrink) { m_shrink = shrink; }
    // Breaks into lines at word boundaries instead of eliding: for texts whose end carries what
    // they say (a date, a count, an action).
    void setWraps(bool wraps);
    bool wraps() const { return m_wraps; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wraps; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool oneLineOfFontHeight(int width) const;

    LocText m_text;
    QColor m_color;
    Qt::Alignment m_align;
    bool m_shrink = false;
    bool m_wraps = false;
    LocLang m_madeIn;  // the language current when the text was set
    // The current text's measures, kept until the text or the font changes: a text set every
    // second is measured once, not again as the old text of the next change.
    mutable std::optional<QSize> m_hint;
    mutable qreal m_natural = 0;  // the text's own width, measured with `m_hint`
    mutable std::optional<std::pair<int, int>> m_tall;  // width, height for it
};
