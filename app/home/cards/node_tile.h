/*
 * Declares a reusable list tile: its widgets live as long as it does, while the line, selection
 * and action they show are replaced through setLine.
 */
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/home/cards/region_badge.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"

class DelayBadge;
class QGraphicsOpacityEffect;

// One line of the server lists.
class NodeTile : public QWidget {
    Q_OBJECT
  public:
    NodeTile(const QString& name, const std::optional<QString>& regionCode, bool selected,
             std::optional<int> delay, bool testing, std::function<void()> onTap,
             QWidget* parent = nullptr);
    void setDelay(std::optional<int> delay, bool testing);
    // Shows another line in the same widgets, as the long lists reuse their tiles.
    void setLine(const QString& name, const std::optional<QString>& regionCode, bool selected,
                 std::optional<int> delay, bool testing, std::function<void()> onTap);
    bool selected() const { return m_selected; }
    // An empty action is what marks a tile as not tappable; there is no separate flag to keep in
    // step.
    bool tappable() const { return bool(m_onTap); }
    QString name() const;
    DelayBadge* badge() const { return m_badge; }
    RegionBadge* region() const { return m_region; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Compared in setLine to see whether the tile needs restyling, and read by paintEvent for its
    // colours.
    bool m_selected = false;
    std::function<void()> m_onTap;
    RegionBadge* m_region;
    CardText* m_name;
    CardText* m_current;
    DelayBadge* m_badge;
    GlyphIcon* m_check;
    // Non-null only while the tile is faded. The widget owns the effect, so this must be cleared
    // when the effect is removed.
    QGraphicsOpacityEffect* m_faded = nullptr;
};
