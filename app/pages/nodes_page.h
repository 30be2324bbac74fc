#pragma once

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/home/node_list.h"

class CardText;
class OutlinePill;
class PageHeader;
class QLabel;
class QVBoxLayout;
class ShellChrome;
class ToggleSwitch;
class VpnController;

// The servers tab: the latency test, the auto-select switch, every line and when the latencies
// were measured. Redrawn from the controller on each of its notifications while shown.
class NodesPage : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWideFrom = 640;

    // `onGoHome` shows the Home tab, where a reconnect shows its progress.
    NodesPage(VpnController* controller, std::function<void()> onGoHome, QWidget* parent = nullptr);

    void refresh();
    // The latency button's flow, with its dialogs.
    QCoro::Task<> runTest();
    void pick(int index);

    bool wide() const { return m_wide; }
    NodeList* list() const { return m_list; }
    OutlinePill* testButton() const { return m_test; }
    ToggleSwitch* autoSwitch() const { return m_auto; }
    QLabel* emptyLabel() const { return m_empty; }
    CardText* countLabel() const { return m_count; }
    // The measurement stamp's text; empty while hidden.
    QString stampText() const;
    int refreshes() const { return m_refreshes; }

    // The room kept under the content for the bottom bar.
    static int bottomPadding(bool hasBottomNav, int systemBottomInset);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void arrange();
    bool shown() const { return isVisible(); }

    QPointer<VpnController> m_c;
    QPointer<ShellChrome> m_chrome;
    std::function<void()> m_onGoHome;
    LineLookup m_lookup;
    bool m_wide = true;
    bool m_arranged = false;
    int m_refreshes = 0;

    QVBoxLayout* m_column;
    PageHeader* m_header;
    QWidget* m_narrowHead;
    OutlinePill* m_test;
    ToggleSwitch* m_auto;
    CardText* m_count;
    NodeList* m_list;
    QLabel* m_empty;
    QWidget* m_stamp;
    CardText* m_stampText;
};
