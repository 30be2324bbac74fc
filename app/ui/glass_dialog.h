#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/l10n/loc_text.h"

class QLabel;
class QScrollArea;

namespace glass {

// ---- Dialogs ----

struct GlassDialogAction {
    LocText label;
    std::function<void()> onPressed;  // none shows the button disabled
    bool primary = false;
    bool destructive = false;
};

// A label in the type scale: `px` and `weight` of the app font, in `colour`.
QLabel* textLabel(const LocText& words, qreal px, int weight, QRgb colour, bool wrap = true);

// The standard dialog surface: an optional title, a scrolling body and a row of actions.
// Confirmations put the neutral cancelling action first and the confirming one last.
class GlassDialog : public QWidget {
    Q_OBJECT
  public:
    // An empty `title` means none.
    GlassDialog(const LocText& title, QWidget* content, std::vector<GlassDialogAction> actions = {},
                QWidget* parent = nullptr);

    // The standard body text: muted, 14 px, line height 1.55.
    static QLabel* text(const LocText& text);

    QWidget* content() const { return m_content; }
    QList<QAbstractButton*> actionButtons() const { return m_buttons; }
    // Names the action buttons in order, for tests and automation.
    void setActionNames(const QStringList& names);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static constexpr int kMaxWidth = 420;
    static constexpr int kSideInset = 28;  // kept free on each side in narrow windows

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int contentTopGap() const;
    int contentBottomGap() const;
    int titleBlockHeight(int width) const;
    int bodyHeight(int width) const;
    int actionsBlockHeight(int width) const;
    void relayout();

    QLabel* m_title = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QWidget* m_content;
    QWidget* m_actions = nullptr;
    QList<QAbstractButton*> m_buttons;
};

}  // namespace glass
