// The side rail, the bottom bar and the icon set.
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/brand_config.h"
#include "app/l10n/loc.h"
#include "app/ui/icons.h"
#include "app/ui/nav.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"
#include "tools/screenshot/shots.h"

namespace {

using icons::Glyph;

QWidget* themed(QWidget* view) {
    // The theme is applied to the whole application, not just to this view, with the colour of the
    // fallback brand.
    theme::apply(*qApp, theme::appTheme(QColor(BrandConfig::fallback().themeColor)));
    // Lets the plain widget paint its own background from the palette. The same pointer is
    // returned, so a new widget can be wrapped directly.
    view->setAutoFillBackground(true);
    return view;
}

// The order is relied on elsewhere: the bottom bar picks entries by index and the rail selects
// index 0. A new entry in the middle shifts both.
QList<NavEntry> tabs() {
    const AppLoc& t = loc::L();
    return {{Glyph::home, t.navHome()},
            {Glyph::servers, t.navNodes()},
            {Glyph::subscription, t.navSubscription()},
            {Glyph::plans, t.navPlans()},
            {Glyph::orders, t.navOrders()},
            {Glyph::settings, t.navSettings()}};
}

QWidget* railShot(const QString& email) {
    auto* window = themed(new QWidget);
    auto* row = new QHBoxLayout(window);
    row->setContentsMargins(0, 0, 0, 0);
    SideNavConfig config;
    config.entries = tabs();
    config.selected = 0;
    config.onSelect = [](int) {};
    config.brandName = BrandConfig::fallback().appName;
    config.tagline = loc::L().appTagline();
    config.onSupport = [] {};
    config.supportLabel = loc::L().setSupportTitle();
    config.email = email;
    config.onAccount = [] {};
    row->addWidget(new SideNav(std::move(config)));
    // Takes the spare width, so the rail keeps its own width at the left edge.
    row->addStretch(1);
    return window;
}

const shots::Register rail{
    {"rail", "Side rail: six tabs, the first selected, support and account",
     [](const QSize&) -> QWidget* { return railShot(QStringLiteral("user@example.com")); }}};
const shots::Register railLongEmail{
    {"rail-long-email", "Side rail with an e-mail longer than its account tile",
     [](const QSize&) -> QWidget* {
         return railShot(QStringLiteral("a.very.long.mailbox.name.for.tests@example.com"));
     }}};

const shots::Register bar{
    {"bar", "Bottom bar: four tabs, the second selected", [](const QSize&) -> QWidget* {
         auto* window = themed(new QWidget);
         auto* column = new QVBoxLayout(window);
         column->setContentsMargins(0, 0, 0, 0);
         // Placed before the bar, the stretch pushes it to the bottom edge.
         column->addStretch(1);
         const QList<NavEntry> all = tabs();
         // Indices 0, 1, 2 and 5 are home, servers, subscription and settings; selected index 1 is
         // therefore servers.
         column->addWidget(new GlassNavBar({all[0], all[1], all[2], all[5]}, 1, [](int) {}));
         return window;
     }}};

// Every glyph at the rail's, the bar's and a large size, in ink, accent and muted: one column
// per glyph, the columns wrapped into bands as wide as the view, so that none is cut.
class GlyphSheet : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Handed to the icon renderer, so that glyphs are drawn at the screen's real pixel
        // density.
        const qreal dpr = painter.device()->devicePixelRatioF();
        const struct {
            QRgb color;
            int size;
        } rows[] = {{tokens::kInk, 24},
                    {tokens::kBrandBlue, 24},
                    {tokens::kMuted, 19},
                    {tokens::kBrandBlue, 23},
                    {tokens::kInk, 48}};
        const int cell = 64;
        const int margin = 16;
        const int bandGap = 16;
        int bandHeight = 0;
        // Each row is its icon size plus 20 px: 24 + 24 + 19 + 23 + 48 = 138, plus 5 * 20, gives a
        // band of 238 px.
        for (const auto& row : rows) bandHeight += row.size + 20;
        // At a width of 760 this gives (760 - 32) / 64 = 11 columns, and a left edge of (760 -
        // 704) / 2 = 28. At least one column is kept, because perBand is a divisor below and a
        // narrow view would make it zero.
        const int perBand = std::max(1, (width() - 2 * margin) / cell);
        const int left = (width() - perBand * cell) / 2;
        int index = 0;
        for (Glyph glyph : icons::kAllGlyphs) {
            // With 11 columns, index 12 falls in column 1 of band 1: x = 28 + 64 = 92 and y = 16 +
            // 238 + 16 = 270.
            const int x = left + (index % perBand) * cell;
            int y = margin + (index / perBand) * (bandHeight + bandGap);
            for (const auto& row : rows) {
                const int size = row.size;
                const int height = size + 20;
                // Centres the icon in its cell: a 24 px icon sits 20 px from the cell's left edge
                // and 10 px from the top of its 44 px row.
                painter.drawPixmap(x + (cell - size) / 2, y + (height - size) / 2,
                                   icons::pixmap(glyph, tokens::color(row.color), size, dpr));
                y += height;
            }
            ++index;
        }
    }
};

const shots::Register glyphs{{"icons", "Every icon in ink, accent and muted at 19 to 48 px",
                              [](const QSize&) -> QWidget* { return themed(new GlyphSheet); }}};

}  // namespace
