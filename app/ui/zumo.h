#pragma once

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
    // Eyes and, unless `small`, blush, in the design space.
    void paintEyes(QPainter& painter, qreal scale, bool small) const;
    bool shouldRepaint(const ZumoPainter& old) const {
        return old.m_mood != m_mood || old.m_background != m_background;
    }

  private:
    ZumoMood m_mood;
    bool m_background;
};

// The head at size x size.
class ZumoLogo : public QWidget {
    Q_OBJECT
  public:
    ZumoLogo(qreal size, ZumoMood mood, bool background, QWidget* parent = nullptr);
    void setMood(ZumoMood mood);
    ZumoMood mood() const { return m_mood; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal m_size;
    ZumoMood m_mood;
    bool m_background;
};

// The connect card's mascot: the head on a cream disc, with a ring and a turning arc that show
// the controller's status ("disconnected", "connecting", "connected", "disconnecting").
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

    QString m_status;
    qreal m_size;
    bool m_reduceMotion = false;
    QVariantAnimation* m_spin;
};
