/*
 * Declares the card for the current line and the data that fills it; the card keeps no copy of
 * that data, only the widgets that show it.
 */
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/home/cards/brand_card.h"
#include "app/home/cards/region_badge.h"
#include "app/l10n/loc_text.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"

class DelayBadge;

struct NodeCardData {
    LocText title;
    QString name;
    // When absent or empty, the badge works the code out from the name.
    std::optional<QString> regionCode;
    // Absent hides the second line of text.
    std::optional<QString> subLine;
    std::optional<int> delay;
    bool testing = false;
};

// The current line: its region, name, how it was chosen and its latency.
class NodeCard : public BrandCard {
    Q_OBJECT
  public:
    NodeCard(const NodeCardData& in, std::function<void()> onTap, bool wide, bool fill,
             QWidget* parent = nullptr);
    void setData(const NodeCardData& in);
    CardText* nameLabel() const { return m_name; }
    CardText* subLabel() const { return m_sub; }
    DelayBadge* badge() const { return m_badge; }
    // Null unless the card was built wide.
    CardText* delayWordLabel() const { return m_word; }
    RegionBadge* region() const { return m_region; }

  private:
    bool m_wide;
    CardText* m_title;
    RegionBadge* m_region;
    CardText* m_name;
    CardText* m_sub;
    DelayBadge* m_badge;
    // Like m_word, created only when m_wide is set.
    GlyphIcon* m_signal = nullptr;
    CardText* m_word = nullptr;
};
