/*
 * Declares the speed card and its data; the rates arrive as finished text, while the histories are
 * raw samples for the sparklines.
 */
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "app/home/cards/brand_card.h"
#include "app/ui/card_text.h"
#include "app/ui/sparkline.h"

struct SpeedData {
    QString downText;
    QString upText;
    QList<int64_t> downHistory;
    QList<int64_t> upHistory;
    // Off hides both lines and drops their samples, whatever the histories hold.
    bool sparklines = false;
};

// Download and upload rates side by side, with their recent history when there is room.
class SpeedCards : public BrandCard {
    Q_OBJECT
  public:
    SpeedCards(const SpeedData& in, bool fill, QWidget* parent = nullptr);
    void setData(const SpeedData& in);
    CardText* downLabel() const { return m_downText; }
    CardText* upLabel() const { return m_upText; }
    Sparkline* downLine() const { return m_downLine; }
    Sparkline* upLine() const { return m_upLine; }

  private:
    // Fixed at construction, because the stretches in the layout depend on it; setData reads it to
    // choose visibility and height.
    bool m_fill;
    CardText* m_downText;
    CardText* m_upText;
    Sparkline* m_downLine;
    Sparkline* m_upLine;
};
