#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>

class QScrollArea;
class QWidget;

// Pull-to-refresh for a scroll area: dragging the content down with the mouse, or turning the
// wheel up, past the top runs `onRefresh` once; an accent spinner shows over the top edge until
// it ends. A pull while a refresh runs is ignored.
class PullToRefresh : public QObject {
    Q_OBJECT
  public:
    PullToRefresh(QScrollArea* area, std::function<QCoro::Task<>()> onRefresh);

    // How far the content must be pulled past the top, in pixels (drag) and wheel units.
    static constexpr int kDragThreshold = 70;
    static constexpr int kWheelThreshold = 240;  // two notches of a common wheel

    bool refreshing() const { return m_refreshing; }
    // The pull so far, 0 when none is under way.
    int pulled() const { return m_pulled; }
    // The spinner over the top edge; hidden while neither pulling nor refreshing.
    QWidget* indicator() const { return m_indicator; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool atTop() const;
    void trigger();
    void placeIndicator();
    QCoro::Task<> run();

    QScrollArea* m_area;
    std::function<QCoro::Task<>()> m_onRefresh;
    QWidget* m_indicator;
    bool m_refreshing = false;
    bool m_dragging = false;
    int m_dragStartY = 0;
    int m_pulled = 0;
    int m_wheel = 0;
    QDateTime m_lastWheel;
};
