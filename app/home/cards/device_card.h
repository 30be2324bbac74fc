/*
 * Declares the values a caller fills in and the card that shows them. The optionals keep an
 * unknown count apart from a real 0.
 */
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "app/home/cards/brand_card.h"
#include "app/home/home_layout.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"

struct DeviceCardData {
    std::optional<qint64> online;  // none: the panel has not said
    std::optional<qint64> limit;
    // False hides the divider and the row under it, but not the count.
    bool detailShown = true;
};

// Devices signed in now, against the plan's limit.
class DeviceCard : public BrandCard {
    Q_OBJECT
  public:
    DeviceCard(const DeviceCardData& in, std::function<void()> onHelp, bool fill,
               QWidget* parent = nullptr);
    void setData(const DeviceCardData& in);
    CardText* countLabel() const { return m_count; }
    CardText* detailLabel() const { return m_detail; }
    CardText* limitLabel() const { return m_limit; }
    // Changes only when setData() gets a count; noLimit until then.
    home_layout::DeviceState state() const { return m_state; }

  private:
    CardText* m_count;
    QWidget* m_divider;
    QWidget* m_detailRow;
    GlyphIcon* m_detailIcon;
    CardText* m_detail;
    CardText* m_limit;
    home_layout::DeviceState m_state = home_layout::DeviceState::noLimit;
};
