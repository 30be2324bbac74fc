#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QMargins>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/ui/glass_decor.h"
#include "app/ui/tokens.h"

class QVariantAnimation;

namespace glass {

// ---- Surfaces ----

struct GlassPanelOptions {
    std::optional<QMargins> padding;  // none: the child fills the panel
    qreal radius = 22;                // 22 for cards, 12 for small rows
    QColor borderColor = tokens::color(tokens::kOutline);
    std::optional<QLinearGradient> gradient;  // replaces the white fill; object coordinates
};

}  // namespace glass

// A white card with the outline border and the soft card shadow.
class GlassPanel : public QWidget {
    Q_OBJECT
  public:
    explicit GlassPanel(QWidget* child, glass::GlassPanelOptions options = {},
                        QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    glass::Decoration decoration() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* m_child;
    glass::GlassPanelOptions m_options;
};

// A card whose whole area is a button: hover highlight, press ripple clipped to the corners.
class GlassTappable : public GlassPanel {
    Q_OBJECT
  public:
    GlassTappable(QWidget* child, std::function<void()> onTap,
                  std::optional<QMargins> padding = std::nullopt, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void startRipple(QPointF center);
    void releaseRipple();

    std::function<void()> m_onTap;
    bool m_hovered = false;
    bool m_pressed = false;
    QPointF m_rippleCenter;
    qreal m_rippleGrowth = 0;   // 0..1 of the radius that covers the card
    qreal m_rippleOpacity = 0;  // fades out after the release
    QVariantAnimation* m_grow;
    QVariantAnimation* m_fade;
};
