/*
 * Declares the colour and label helpers and draws a fixed square tile, whose centred glyph and
 * faint background come from one colour, the background at 12% opacity.
 */
#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

#include "app/ui/icons.h"

class QLabel;

// What the plan store's cards and panels share: tinted colours, plain labels and the glyph tile.
namespace plans_parts {

QColor rgba(QRgb value, qreal alpha = 1);
void setTextColor(QWidget* widget, const QColor& color);
QLabel* plainLabel(const QString& text, qreal size, int weight, const QColor& color,
                   QWidget* parent = nullptr);

// A glyph on a rounded tile.
class IconTile : public QWidget {
  public:
    IconTile(icons::Glyph glyph, QColor colour, int side, int glyphSize, bool round = false,
             QWidget* parent = nullptr)
        : QWidget(parent),
          m_glyph(glyph),
          m_colour(colour),
          m_glyphSize(glyphSize),
          m_round(round) {
        setFixedSize(side, side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_colour;
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // Half the width makes a circle, because side sets both dimensions; other tiles keep 12 px
        // corners.
        const qreal radius = m_round ? width() / 2.0 : 12;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        const int g = m_glyphSize;
        // The glyph is centred: a 20 px glyph on a 40 px tile starts at (10, 10).
        icons::icon(m_glyph, m_colour, g)
            .paint(&painter, QRect((width() - g) / 2, (height() - g) / 2, g, g));
    }

  private:
    icons::Glyph m_glyph;
    QColor m_colour;
    int m_glyphSize;
    bool m_round;
};

}  // namespace plans_parts
