#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "app/l10n/loc_text.h"

// A small accent button; without an action it is dimmed and ignores taps.
class MiniGradientButton : public QAbstractButton {
    Q_OBJECT
  public:
    MiniGradientButton(const LocText& label, std::function<void()> onTap,
                       QWidget* parent = nullptr);
    void setLabel(const LocText& label);
    void setOnTap(std::function<void()> onTap);
    bool hasAction() const { return bool(m_onTap); }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LocText m_label;  // the label with its key
    std::function<void()> m_onTap;
};
