#pragma once

#include <QColor>
#include <QWidget>

#include "app/ui/icons.h"

// An icon of the app's set, or one of the few the home screen draws itself.
class GlyphIcon : public QWidget {
    Q_OBJECT
  public:
    enum class Extra { none, arrowDown, arrowUp, signal, warning, network };
    GlyphIcon(icons::Glyph glyph, QColor color, int size, QWidget* parent = nullptr);
    GlyphIcon(Extra extra, QColor color, int size, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    void setGlyph(icons::Glyph glyph);
    void setExtra(Extra extra);
    QColor color() const { return m_color; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    icons::Glyph m_glyph = icons::Glyph::info;
    Extra m_extra = Extra::none;
    QColor m_color;
};
