/*
 * Shows a line's region as a flag on a rounded square, or a server icon when no flag can be had.
 * setLine settles the region code, fetches the flag through loadFlag and asks for a repaint when
 * needed; paintEvent draws what is stored. One flag source serves all badges, and decoded flags
 * are shared through QPixmapCache.
 */
#include "app/home/cards/region_badge.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include "app/nodes/region_table.h"
#include "app/ui/icons.h"
#include "engine/asset_bundle.h"

namespace {

const engine::AssetBundle*& flagSource() {
    // Borrowed, not owned: the bundle has to stay alive for as long as badges may read from it.
    static const engine::AssetBundle* source = nullptr;
    return source;
}

QPixmap loadFlag(const QString& code) {
    const engine::AssetBundle* assets = flagSource();
    // Comes before the cache lookup, so without a source even a flag decoded earlier is not
    // returned.
    if (!assets || code.isEmpty() || !region_table::hasFlag(code)) return {};
    // Lower case lets "DE" and "de" share one entry. Failures are not stored, so a later call
    // tries again.
    const QString key = QStringLiteral("halvenor-flag:") + code.toLower();
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    const auto bytes = assets->Read(region_table::flagAssetOf(code).toStdString());
    if (!bytes) return {};
    if (!pixmap.loadFromData(bytes->data(), uint(bytes->size()))) return {};
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace

RegionBadge::RegionBadge(const QString& name, const std::optional<QString>& code, QColor background,
                         qreal radius, QColor iconColor, QWidget* parent)
    : QWidget(parent),
      m_background(std::move(background)),
      m_radius(radius),
      m_iconColor(std::move(iconColor)) {
    setFixedSize(40, 40);
    setLine(name, code);
}

void RegionBadge::setFlagSource(const engine::AssetBundle* assets) {
    flagSource() = assets;
}

void RegionBadge::setLine(const QString& name, const std::optional<QString>& code) {
    // A given code wins; an absent or empty one is worked out from the name.
    const QString resolved = code && !code->isEmpty() ? *code : region_table::regionCodeOf(name);
    // Nothing to do when the code is unchanged and its flag is loaded, or when there is still no
    // code to look up.
    if (resolved == m_code && !(m_flag.isNull() && !m_code.isEmpty())) return;
    // A flag still missing is looked for again (its source may have come since), but the badge
    // is painted again only when it changed: the card refreshes every second while connected.
    QPixmap flag = loadFlag(resolved);
    const bool same = resolved == m_code && flag.isNull() && m_flag.isNull();
    m_code = resolved;
    m_flag = std::move(flag);
    if (!same) update();
}

void RegionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(square, m_background);
    if (!m_flag.isNull()) {
        // Centred: in the 40 px square the 28 by 21 flag starts at x = (40 - 28) / 2 = 6 and y =
        // 9.5.
        const QRectF box((width() - 28) / 2.0, (height() - 21) / 2.0, 28, 21);
        painter.drawPixmap(box, m_flag, QRectF(m_flag.rect()));
        painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        return;
    }
    icons::paint(painter, icons::Glyph::servers, m_iconColor,
                 QRectF((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22));
}
