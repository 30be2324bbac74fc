#pragma once

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/async/clock.h"
#include "app/panel/v2board_model.h"

class QVariantAnimation;

// The turning of the notice pages: a 6 s period that a user's drag stops for good.
class NoticeBarState {
  public:
    static constexpr int kAutoMs = 6000;

    // `canTurn`: the bar is shown and its view laid out. `turn`: animate the view to a page.
    NoticeBarState(std::function<bool()> canTurn, std::function<void(int page)> turn);

    // Starts the period for two or more notices unless the user has dragged; stops it otherwise.
    void ensureAuto(int count);
    // A drag by the user began (never the timer's own animation).
    void userDragStarted();
    // The view came to rest on `page`.
    void settled(int page) { m_current = page; }

    int currentPage() const { return m_current; }
    bool userDragged() const { return m_userDragged; }
    bool autoRunning() const { return m_running; }

  private:
    void arm();
    void stopAuto();

    std::function<bool()> m_canTurn;
    std::function<void(int)> m_turn;
    int m_count = 0;
    int m_current = 0;
    bool m_userDragged = false;
    bool m_running = false;
    OneShotTimer m_auto;
};

// One notice in the strip: megaphone, title on one line, chevron. The bar's view takes the mouse
// (a press may become a drag); the row itself answers the keyboard and screen readers.
class NoticeRow : public QAbstractButton {
    Q_OBJECT
  public:
    explicit NoticeRow(Notice notice, QWidget* parent = nullptr);

    const Notice& notice() const { return m_notice; }
    // The title as shown: the notice's, or the generic one when it has none.
    QString shownTitle() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Notice m_notice;
};

class NoticeDots;

// The panel's notices one at a time in a 34 px strip that pages sideways, with page dots below
// for two or more. It follows NoticeFeed::notices() and takes no space while there are none.
class NoticeBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kStripHeight = 34;
    static constexpr int kDotsGap = 3;
    static constexpr int kDotSize = 5;
    static constexpr int kTurnMs = 320;

    explicit NoticeBar(QWidget* parent = nullptr);
    ~NoticeBar() override;

    const NoticeBarState& state() const { return m_state; }
    int currentPage() const { return m_state.currentPage(); }
    // Where the view stands, in pages (fractional while it moves).
    double pagePosition() const { return m_position; }
    QList<NoticeRow*> rows() const { return m_rows; }
    // The paged view, which takes taps and drags.
    QWidget* view() const { return m_view; }
    // The page dots; hidden with fewer than two notices.
    QWidget* dots() const;
    // Ends a running page animation where it was going.
    void settleNow();
    // The flat fill the bar lies on: the strip and the dots paint it themselves, so a turn
    // repaints the bar alone, not what lies beneath it.
    void setBackdrop(const QColor& fill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    void animateTo(int page, int ms);
    void setPosition(double position);
    void layoutRows();
    void onSettled(int page);
    NoticeRow* rowAt(QPoint pos) const;

    NoticeBarState m_state;
    QWidget* m_view;
    NoticeDots* m_dots;
    QList<NoticeRow*> m_rows;
    double m_position = 0;
    QVariantAnimation* m_anim;
    int m_animTarget = -1;
    // The press in the view, and whether it became a drag.
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressPos;
    double m_pressPosition = 0;
};

namespace notice_bar {

// The notice in the app's dialog; completes when it closes.
QCoro::Task<> showNoticeDialog(QWidget* context, Notice notice);

}  // namespace notice_bar
