#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/ui/icons.h"

class QLabel;
class QVariantAnimation;

// The inputs of the registration and reset pages, in the sign-in screen's look.

struct AuthFieldOptions {
    QString label;
    icons::Glyph icon = icons::Glyph::mail;
    bool obscure = false;
    Qt::InputMethodHints keyboard = Qt::ImhNone;
    std::function<void()> onSubmit;  // Enter in the field
    QWidget* trailing = nullptr;     // sits at the field's right end
    QString hint;                    // the muted line under the field; empty = none
};

// A labelled white field with a leading icon, an optional control at its end and a hint line.
class AuthField : public QWidget {
    Q_OBJECT
  public:
    explicit AuthField(AuthFieldOptions options, QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }
    QLabel* caption() const { return m_caption; }
    QLabel* hintLabel() const { return m_hint; }
    void setLabel(const QString& label);

    static constexpr int kHintLines = 3;

  private:
    QLineEdit* m_edit;
    QLabel* m_caption;
    QLabel* m_hint = nullptr;
};

// The full-width gradient button, 54 high; while busy it turns a small spinner in place of its
// text and ignores taps and keys.
class AuthPrimaryButton : public QAbstractButton {
    Q_OBJECT
  public:
    AuthPrimaryButton(const QString& label, std::function<void()> onPress,
                      QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    QSize sizeHint() const override { return {200, kHeight}; }

    static constexpr int kHeight = 54;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    static constexpr qreal kRadius = 16;
    QVariantAnimation* m_spin;
    bool m_busy = false;
};

// The text button beside the e-mail that asks for a code; enabled only when the cooldown is over
// and no request is out.
class SendCodeButton : public QPushButton {
    Q_OBJECT
  public:
    explicit SendCodeButton(std::function<void()> onPress, QWidget* parent = nullptr);
    void setState(int cooldown, bool sending);

    // The same in every language.
    static QString textFor(int cooldown, bool sending);
};
