#pragma once

#include <QCheckBox>

class QVariantAnimation;

// An on/off switch: a pill with a sliding knob. A check box underneath, so screen readers call it
// one and Space toggles it; Enter does too. `toggled` fires only for the user's changes made
// through setChecked as well, like any check box.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT
  public:
    explicit ToggleSwitch(bool on = false, QWidget* parent = nullptr);
    // Moves to `on` without telling anyone, for views that redraw from their model.
    void showValue(bool on);
    // 0 off .. 1 on; follows the knob while it slides.
    qreal knob() const { return m_knob; }
    QSize sizeHint() const override { return {46, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

  private:
    void slideTo(bool on);

    qreal m_knob = 0;
    QVariantAnimation* m_slide;
};
