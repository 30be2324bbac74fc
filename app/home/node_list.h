#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/nodes/subscription.h"
#include "app/ui/icons.h"

class NodeTile;
class QVariantAnimation;

// One line as the server lists draw it.
struct NodeLine {
    QString name;
    std::optional<QString> regionCode;
    std::optional<int> delay;
};

// The server list of the sheet and the servers page: one NodeTile per line, made only for the
// lines in view and handed to other lines as the list scrolls, so a redraw costs a screenful of
// tiles whatever the length of the list. Tiles are named "nodeTile:<index>" for automation.
class NodeList : public QAbstractScrollArea {
    Q_OBJECT
  public:
    using LineAt = std::function<NodeLine(int index)>;
    static constexpr int kGap = 8;

    // `endGap` is the room under the last tile.
    explicit NodeList(int endGap = 0, QWidget* parent = nullptr);

    // Shows `count` lines, read through `lineAt` for those in view only. Without `onTap` the tiles
    // are disabled.
    void setLines(int count, LineAt lineAt, int selected, bool testing,
                  std::function<void(int)> onTap);
    int count() const { return m_count; }
    // The tile that shows line `index`, null when that line is out of view.
    NodeTile* tileFor(int index) const;
    // The tiles made so far, in view or not.
    int tilesMade() const { return int(m_tiles.size()); }
    void scrollTo(int index);
    // The height every line takes, its gap included.
    int pitch() const { return m_tileHeight + kGap; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void arrange();
    void bind(NodeTile* tile, int index);

    int m_endGap;
    int m_tileHeight;
    int m_count = 0;
    LineAt m_lineAt;
    int m_selected = -1;
    bool m_testing = false;
    std::function<void(int)> m_onTap;
    QList<NodeTile*> m_tiles;
    QList<int> m_shown;  // the line each tile shows, -1 for none
};

// The outbound tag and region code of every line of a list, worked out again only when the list
// itself changes, so that a redraw of ten thousand lines stays a lookup per line in view.
class LineLookup {
  public:
    void sync(const QList<ProxyNode>& nodes);
    const QStringList& tags() const { return m_tags; }
    const QStringList& codes() const { return m_codes; }
    // The latency of line `index` among `delays`; none when it was never measured.
    std::optional<int> delayOf(int index, const QHash<QString, int>& delays) const;
    std::optional<QString> codeOf(int index) const;

  private:
    const ProxyNode* m_data = nullptr;
    qsizetype m_size = -1;
    QStringList m_tags;
    QStringList m_codes;
};

// The outlined pill of the server views: a label with an optional icon, which a turning ring
// replaces while its work runs.
class OutlinePill : public QAbstractButton {
    Q_OBJECT
  public:
    OutlinePill(const QString& label, std::optional<icons::Glyph> icon, int height, int padding,
                QWidget* parent = nullptr);
    void setState(const QString& label, bool busy, bool enabled);
    bool busy() const { return m_busy; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::optional<icons::Glyph> m_icon;
    int m_height;
    int m_padding;
    bool m_busy = false;
    qreal m_turn = 0;
    QVariantAnimation* m_spin;
};
