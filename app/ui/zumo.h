// Zumo is the brand's mascot: its painted face and the widgets that show it.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

// The mascot, drawn from paths so that it stays sharp from 18 px up.
// `logo` is the brand mark's face (open oval eyes, wide smile); `idle` the resting face of the
// connection mascot (closed eyes, narrower smile, light blush).
enum class ZumoMood { logo, idle, waiting, happy };

// Paints the head into a box; holds nothing but its inputs.
class ZumoPainter {
  public:
    ZumoPainter(ZumoMood mood, bool background) : m_mood(mood), m_background(background) {}
    void paint(QPainter& painter, const QSizeF& box) const;
    // Eyes and, unless `smallSize` (below 28 px), blush, in the design space.
    void paintEyes(QPainter& painter, qreal scale, bool smallSize) const;
    bool shouldRepaint(const ZumoPainter& old) const {
        return old.m_mood != m_mood || old.m_background != m_background;
    }

  private:
    ZumoMood m_mood;
    bool m_background;
};

// The connection mascot's cream disc with its shadow, edge and status ring, centred in the
// largest square of the box. The blurred shadow is cached per size in QPixmapCache.
class DiscPainter {
  public:
    DiscPainter(bool connected, bool busy) : m_connected(connected), m_busy(busy) {}
    void paint(QPainter& painter, const QSizeF& box) const;
    bool shouldRepaint(const DiscPainter& old) const {
        return old.m_connected != m_connected || old.m_busy != m_busy;
    }

  private:
    bool m_connected;
    bool m_busy;
};

// The turning arc on the ring, at animation value `value` (0..1, 0 = starting at the top).
class SpinPainter {
  public:
    explicit SpinPainter(qreal value) : m_value(value) {}
    void paint(QPainter& painter, const QSizeF& box) const;
    bool shouldRepaint(const SpinPainter& old) const { return old.m_value != m_value; }

  private:
    qreal m_value;
};

// The head at size x size.
class ZumoLogo : public QWidget {
    Q_OBJECT
  public:
    ZumoLogo(qreal size, ZumoMood mood, bool background, QWidget* parent = nullptr);
    void setMood(ZumoMood mood);
    ZumoMood mood() const { return m_mood; }
    // With the background flag set, rounds the background square's corners (0: square).
    void setCornerRadius(qreal radius);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal m_size;
    ZumoMood m_mood;
    bool m_background;
    qreal m_cornerRadius = 0;
};

// The connect card's mascot: the head on a cream disc, with a ring and a turning arc that show
// the controller's status ("disconnected", "connecting", "connected", "disconnecting").
// Hidden from accessibility services.
class ConnectionZumo : public QWidget {
    Q_OBJECT
  public:
    ConnectionZumo(const QString& status, qreal size, QWidget* parent = nullptr);
    void setStatus(const QString& status);
    QString status() const { return m_status; }
    // The platform's reduce-motion setting; read at construction and when the environment
    // changes, settable for tests.
    void setReduceMotion(bool reduce);
    // The turning animation's current value in 0..1, and whether it runs.
    qreal spinValue() const;
    bool spinning() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void sync();
    bool busy() const;
    bool connected() const;
    // The disc and the head, which change only with the size, the status and the pixel ratio;
    // each frame of the turning arc only blits this.
    const QPixmap& layer(qreal dpr);

    QString m_status;
    qreal m_size;
    bool m_reduceMotion = false;
    QVariantAnimation* m_spin;

    struct LayerKey {
        QSize widget;
        qreal dpr = 0;
        bool connected = false;
        bool busy = false;
        bool operator==(const LayerKey&) const = default;
    };
    LayerKey m_layerKey;
    QPixmap m_layer;
};
