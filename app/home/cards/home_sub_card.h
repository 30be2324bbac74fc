/*
 * The plain values of one plan and the card that shows them. setData() updates the widgets in
 * place, while the chip, the link and the fill spacing are settled by the constructor and can't be
 * added later.
 */
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/home/cards/brand_card.h"
#include "app/home/cards/update_sub_chip.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"

struct HomeSubCardData {
    bool updating = false;
    bool updateEnabled = true;
    QString planName;
    QString usedText;
    QString totalText;
    qreal ratio = 0;
    int serverCount = 0;
    std::optional<QString> expiryText;
    bool autoUpdateShown = false;
};

// The plan: name, traffic, expiry, with the update chip and the manage link.
class HomeSubCard : public BrandCard {
    Q_OBJECT
  public:
    HomeSubCard(const HomeSubCardData& in, std::function<void()> onUpdate,
                std::function<void()> onManage, bool fill, QWidget* parent = nullptr);
    void setData(const HomeSubCardData& in);
    // Null when the card was made without an update action.
    UpdateSubChip* chip() const { return m_chip; }
    // Null when the card was made without a manage action; otherwise it exists but may be hidden
    // for lack of room.
    CardText* manageLabel() const { return m_manage; }
    CardText* planLabel() const { return m_plan; }
    qreal barRatio() const;
    bool barAmber() const;
    // The height of the title row.
    qreal titleRowHeight() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fitTitleRow();

    bool m_hasManage;
    QWidget* m_titleRow;
    CardText* m_heading;
    UpdateSubChip* m_chip = nullptr;
    CardText* m_manage = nullptr;
    GlyphIcon* m_chevron = nullptr;
    CardText* m_plan;
    CardText* m_count;
    CardText* m_used;
    CardText* m_total;
    // Its real type is local to the .cpp, which casts it back, so no other kind of widget may be
    // stored here.
    QWidget* m_bar;
    QWidget* m_expiryRow;
    CardText* m_expiry;
    CardText* m_autoUpdate;
    // The flag the title row was last fitted for; it is followed only when there is a chip.
    bool m_updating = false;
};
