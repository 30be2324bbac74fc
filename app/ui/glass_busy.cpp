/*
 * Draws a turning arc and builds the waiting dialog around it. The dialog goes up through
 * pushGlassDialog with a builder that puts the spinner and message row into a GlassDialog, and a
 * tap outside does not end it, so the work it covers has to end the route. A later change of
 * message finds the label through the route's barrier by object name, so busyRow and
 * setBusyMessage must use the same name.
 */
#include "app/ui/glass_busy.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

#include "app/ui/glass_dialog.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace glass {

namespace {

// The busy dialog's spinner: an arc that turns while it grows and shrinks.
class Spinner : public QWidget {
  public:
    explicit Spinner(int size = 20, QWidget* parent = nullptr)
        : QWidget(parent), m_turn(new QVariantAnimation(this)) {
        setFixedSize(size, size);
        m_turn->setStartValue(0.0);
        m_turn->setEndValue(1.0);
        m_turn->setDuration(1333);
        m_turn->setLoopCount(-1);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

  protected:
    // The animation runs between show and hide only, so a hidden spinner asks for no repaints.
    void showEvent(QShowEvent*) override { m_turn->start(); }
    void hideEvent(QHideEvent*) override { m_turn->stop(); }
    void paintEvent(QPaintEvent*) override {
        constexpr qreal kStroke = 2.4;
        const qreal t = m_turn->currentValue().toDouble();
        // Two turns per cycle while the arc grows and shrinks around a half circle.
        const qreal sweep = 150 + 115 * std::sin(t * 2 * std::numbers::pi);
        // Start and sweep match at t = 0 and t = 1, up to whole turns, so the endless loop does
        // not jump. At t = 0.25 the arc is 265 degrees long, at t = 0.75 only 35.
        const qreal start = -t * 720;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokens::color(tokens::kBrandBlue), kStroke, Qt::SolidLine, Qt::SquareCap));
        // The pen is centred on the arc, so half a stroke of inset keeps it inside the widget.
        const QRectF arc =
            QRectF(rect()).adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2);
        // drawArc counts sixteenths of a degree counterclockwise from three o'clock: 90 starts at
        // the top, and the negative values run clockwise.
        p.drawArc(arc, static_cast<int>(std::lround((90 + start) * 16)),
                  static_cast<int>(std::lround(-sweep * 16)));
    }

  private:
    QVariantAnimation* m_turn;
};

}  // namespace

QWidget* spinner(int size) {
    return new Spinner(size);
}

QWidget* busyRow(const LocText& message) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new Spinner, 0, Qt::AlignVCenter);
    auto* label = new glass::PlainLabel;
    label->setObjectName(QStringLiteral("busyMessage"));
    label->setWordWrap(true);
    label->setFont(tokens::font(13));
    relabel::keep(label, message);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kMuted));
    label->setPalette(pal);
    layout->addWidget(label, 1);
    return row;
}

std::shared_ptr<DialogRoute> pushBusyDialog(QWidget* context, const LocText& title,
                                            const LocText& message) {
    return pushGlassDialog(
        context,
        [title, message](DialogRoute&) -> QWidget* {
            return new GlassDialog(title, busyRow(message));
        },
        false);
}

void setBusyMessage(DialogRoute& route, const LocText& message) {
    // A message that arrives after the route has ended is dropped.
    if (!route.isActive() || !route.barrier()) return;
    if (auto* label = route.barrier()->findChild<QLabel*>(QStringLiteral("busyMessage")))
        relabel::keep(label, message);
}

}  // namespace glass
