#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/l10n/loc_text.h"
#include "app/ui/glass_route.h"
#include "app/ui/icons.h"

class QLabel;
class QScrollArea;

// Bottom sheets: a route laid on the bottom edge of the overlay host, dismissed by a tap on the
// scrim or Escape, and awaited like a dialog.
namespace glass {

// The sheet surface: an optional title and subtitle, a scrolling body, an optional footer (the
// buttons under the list). Rounded at the top, square where it meets the host's bottom edge.
class GlassSheet : public QWidget {
    Q_OBJECT
  public:
    // Empty texts mean none.
    GlassSheet(const LocText& title, const LocText& subtitle, QWidget* content,
               QWidget* footer = nullptr, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

    // A head of the caller's own in place of the title and subtitle (a title that changes, buttons
    // beside it); laid out by its height for the width.
    void setHead(QWidget* head);
    QWidget* head() const { return m_head; }
    // Space kept on each side of the head, the list and the footer.
    void setSidePadding(int side);

    // Lets the user drag the sheet's height by its top (the grabber and the head): it opens at
    // `initial` of the host's height and stays between `low` and `high`; the body fills it.
    // Dragged well below `low`, the sheet asks to be dismissed.
    void setDragHeights(qreal initial, qreal low, qreal high);
    bool draggable() const { return m_high > 0; }
    // The share of the host's height the sheet asks for; 0 when it is not draggable.
    qreal heightFraction() const { return m_fraction; }
    // The dynamic property that carries heightFraction to the route that places the sheet.
    static constexpr const char* kFractionProperty = "sheetHeightFraction";

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static constexpr int kMaxWidth = 560;
    // How far below the lowest height a drag has to end to dismiss the sheet.
    static constexpr int kDismissDrag = 64;

  signals:
    void dragDismissed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int headHeight(int width) const;
    int bodyHeight(int width) const;
    int footHeight(int width) const;
    void relayout();
    void setFraction(qreal fraction);

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_head = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QWidget* m_footer;
    int m_side;
    qreal m_fraction = 0;
    qreal m_low = 0;
    qreal m_high = 0;
    // The drag in progress: where it started (global y) and the height then; none when idle.
    std::optional<qreal> m_dragFrom;
    int m_dragHeight = 0;
};

// One tappable row of a sheet: a glyph, a title with an optional subtitle under it, and an
// optional text at its end (a price). A disabled row is greyed and takes no taps.
struct SheetRowContent {
    icons::Glyph icon = icons::Glyph::check;
    QColor iconColor;
    LocText title;
    LocText subtitle;
    QColor subtitleColor;
    LocText trailing;
};

class GlassSheetRow : public QAbstractButton {
    Q_OBJECT
  public:
    explicit GlassSheetRow(SheetRowContent look, QWidget* parent = nullptr);
    const SheetRowContent& content() const { return m_content; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    SheetRowContent m_content;
};

// A pill button for sheets: the brand gradient with white text (primary) or an outlined one.
class GlassButton : public QAbstractButton {
    Q_OBJECT
  public:
    GlassButton(const LocText& text, bool primary, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool m_primary;
};

// Opens the sheet built by `builder` at the bottom of the overlay host of `context`.
std::shared_ptr<DialogRoute> pushGlassSheet(QWidget* context,
                                            std::function<QWidget*(DialogRoute&)> builder);
// Opens a sheet and waits for it: the value it was closed with, none when it was dismissed.
QCoro::Task<std::optional<QVariant>> showGlassSheet(QWidget* context,
                                                    std::function<QWidget*(DialogRoute&)> builder);

}  // namespace glass
