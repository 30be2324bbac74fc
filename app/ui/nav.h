#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/ui/icons.h"

class QLabel;
class QSpacerItem;
class QVariantAnimation;
class ZumoLogo;

// The shell's two ways of showing its tabs: a side rail on wide windows, a bottom bar on narrow
// ones. Both draw the entries they are given and report taps by position; the shell decides what
// the entries are and what a tap does.

struct NavEntry {
    icons::Glyph icon;
    QString label;
};

// Shared by the tappable nav controls: a button that reports itself to screen readers as a button
// with a selected state, never toggles itself, and draws its own press feedback.
class NavPressable : public QAbstractButton {
    Q_OBJECT
  public:
    explicit NavPressable(QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    // Whether screen readers hear a selected state at all.
    bool hasSelectedState() const { return m_hasSelectedState; }

  protected:
    // Returns whether it changed.
    bool setSelectedState(bool selected);
    void setHasSelectedState(bool has) { m_hasSelectedState = has; }
    // The press feedback: a highlight while hovered or pressed and a splash growing from
    // `origin` up to `radius`, inside `clip`.
    void paintFeedback(QPainter& painter, const QPainterPath& clip, QPointF origin,
                       qreal radius) const;
    QPointF pressPoint() const { return m_pressPoint; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void startSplash(QPointF at);
    void releaseSplash();

    bool m_selected = false;
    bool m_hasSelectedState = true;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
    QPointF m_pressPoint;
    QVariantAnimation* m_splash;      // growth, 0..1
    QVariantAnimation* m_splashFade;  // opacity, 1 while held, then down to 0
};

// One rail entry: icon 19, label 14 in one line, tinted background when selected.
class NavTile : public NavPressable {
    Q_OBJECT
  public:
    NavTile(icons::Glyph icon, const QString& label, bool selected, std::function<void()> onTap,
            QWidget* parent = nullptr);
    void setSelected(bool selected);
    // The background right now, mid-animation included.
    QColor background() const { return m_background; }
    QColor foreground() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    icons::Glyph m_icon;
    QVariantAnimation* m_fade;
    QColor m_background;
};

// One bar entry: icon 23 over a label 11 in one line, centred.
class NavButton : public NavPressable {
    Q_OBJECT
  public:
    NavButton(icons::Glyph icon, const QString& label, bool selected, std::function<void()> onTap,
              QWidget* parent = nullptr);
    void setSelected(bool selected);
    QColor foreground() const;
    // The label as drawn, shortened with an ellipsis when it does not fit.
    QString shownLabel() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont labelFont() const;

    icons::Glyph m_icon;
};

// The rail's header: the mascot on its rounded square, the brand name over the tagline.
class Brand : public QWidget {
    Q_OBJECT
  public:
    Brand(const QString& name, const QString& tagline, QWidget* parent = nullptr);
};

// The signed-in account at the foot of the rail: mascot, e-mail and a chevron.
class AccountTile : public NavPressable {
    Q_OBJECT
  public:
    AccountTile(const QString& email, std::function<void()> onTap, QWidget* parent = nullptr);
    void setEmail(const QString& email);
    QString email() const { return text(); }
    // What the tile paints: the e-mail, on two lines when one does not hold it, and cut with an
    // ellipsis only when two do not.
    QString shownEmail() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRect emailRect() const;

    ZumoLogo* m_logo;
};

struct SideNavConfig {
    QList<NavEntry> entries;
    int selected = 0;
    std::function<void(int)> onSelect;
    QString brandName;
    QString tagline;
    // Without it the rail has neither the divider nor the support entry.
    std::function<void()> onSupport;
    QString supportLabel;
    // Empty: no account tile.
    QString email;
    std::function<void()> onAccount;
};

// The side rail, 224 wide.
class SideNav : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 224;

    explicit SideNav(SideNavConfig config, QWidget* parent = nullptr);
    int selected() const { return m_selected; }
    void setSelected(int position);
    // The stored e-mail arrives after the rail is shown.
    void setEmail(const QString& email);
    QList<NavTile*> tiles() const { return m_tiles; }
    NavTile* supportTile() const { return m_support; }
    AccountTile* accountTile() const { return m_account; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<NavTile*> m_tiles;
    int m_selected;
    NavTile* m_support = nullptr;
    AccountTile* m_account;
    QSpacerItem* m_accountGap;
    QSpacerItem* m_bottomGap;
};

// The bottom bar: 64 high plus what the system's bottom inset needs.
class GlassNavBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 64;

    GlassNavBar(QList<NavEntry> entries, int selected, std::function<void(int)> onSelect,
                int bottomInset = 0, QWidget* parent = nullptr);
    // The padding below the entries for a bottom inset: the inset less 8 when positive.
    static int bottomPadding(int bottomInset);
    void setBottomInset(int bottomInset);
    int selected() const { return m_selected; }
    void setSelected(int position);
    QList<NavButton*> buttons() const { return m_buttons; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutButtons();

    QList<NavButton*> m_buttons;
    int m_selected;
    int m_padding = 0;
};
