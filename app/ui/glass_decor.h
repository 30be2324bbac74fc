#pragma once

#include <QBrush>
#include <QColor>
#include <QLinearGradient>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QPainter;

// The white "glass" surfaces every screen is built from: decorations, panels, dialogs.
namespace glass {

// One shadow as the designs give it: `blurRadius` is the designer's blur, not a sigma, and
// `spreadRadius` grows (or, negative, shrinks) the box before blurring.
struct BoxShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spreadRadius = 0;
};

// How a box is drawn. `fill` is a colour or a gradient in object coordinates (0..1 over the box).
struct Decoration {
    QBrush fill;
    QColor borderColor;
    qreal borderWidth = 0;
    qreal radius = 0;
    std::vector<BoxShadow> shadows;
};

// The brand gradient, top left to bottom right of whatever it fills.
QLinearGradient brandGradient();

}  // namespace glass

namespace tokens {

// The brand glow under accent surfaces.
std::vector<glass::BoxShadow> kGlow(qreal alpha = 0.22);

}  // namespace tokens

namespace glass {

// The standard card: white, outline border, radius 18, a soft ink shadow.
Decoration glassDeco();
// Accent surfaces: the brand gradient over a stronger glow.
Decoration accentDeco(qreal radius = 22);

// Shadows, then fill and border. Shadows reach outside `rect`, so a widget that paints its own
// box leaves them to a ShadowCaster and calls paintBox.
void paintDecoration(QPainter& painter, const QRectF& rect, const Decoration& deco);
void paintBox(QPainter& painter, const QRectF& rect, const Decoration& deco);
void paintShadows(QPainter& painter, const QRectF& rect, qreal radius,
                  const std::vector<BoxShadow>& shadows);

// For a widget that changes often over a flat fill that does not change under it (a running
// duration on a card, a strip that slides over the page): it paints that fill itself and counts
// as opaque, so a change repaints it alone instead of every translucent widget beneath it. A fill
// that is not opaque leaves the widget as it was.
void paintOwnBackdrop(QWidget* widget, const QColor& fill);

// Gives `widget` its box shadows. A widget cannot paint outside itself, so the shadows live in a
// sibling stacked right under it that follows its geometry, visibility and stacking, and lets
// the mouse through.
class ShadowCaster : public QObject {
    Q_OBJECT
  public:
    ShadowCaster(QWidget* widget, qreal radius, std::vector<BoxShadow> shadows);
    ~ShadowCaster() override;

    // The sibling that draws the shadows; null while the widget has no parent.
    QWidget* shade() const { return m_shade; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void sync(bool restack);

    QWidget* m_widget;
    qreal m_radius;
    std::vector<BoxShadow> m_shadows;
    QPointer<QWidget> m_shade;
};

}  // namespace glass

// A heading painted with the brand gradient (the brand name on the sign-in screen).
class GradientText : public QWidget {
    Q_OBJECT
  public:
    explicit GradientText(const QString& text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_text;
};

// The page background behind every screen.
class AuroraBackground : public QWidget {
    Q_OBJECT
  public:
    explicit AuroraBackground(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* m_child;
};
