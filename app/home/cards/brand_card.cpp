/*
 * Puts a child widget on a glass surface with equal padding on all four sides; the zero-margin
 * layout lets that surface fill the card.
 */
#include "app/home/cards/brand_card.h"

#include <QVBoxLayout>

#include "app/ui/glass_panel.h"

BrandCard::BrandCard(QWidget* child, int spacing, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_child(child) {
    const QMargins padding(spacing, spacing, spacing, spacing);
    // An empty tap action gives a plain panel that does not act as a button.
    if (onTap) {
        m_surface = new GlassTappable(child, std::move(onTap), padding);
    } else {
        glass::GlassPanelOptions options;
        options.padding = padding;
        m_surface = new GlassPanel(child, options);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_surface);
}
