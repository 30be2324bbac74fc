/*
 * Drives a TrayContext through a QtNotifyArea on a platform without a desktop tray, so the menu is
 * opened, read and triggered by code alone. The fixture's callbacks write the choices into
 * `calls`, while the tests read the outcome from the menu's actions and tray.status(). Status
 * posts from another thread take effect only once the GUI thread processes its events.
 */
#include <gmock/gmock.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <string>
#include <thread>
#include <vector>

#include "runner/shell/qt_notify_area.h"
#include "runner/text_util.h"
#include "runner/tray/tray_context.h"

using namespace runner;
using namespace runner::tray;

namespace {

// Turns each action into one line, with marks for grayed, checked and the number of entries in a
// submenu, so a whole menu can be compared at once.
std::vector<std::string> Describe(const QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out.push_back("---");
            continue;
        }
        std::string line = action->text().toStdString();
        if (!action->isEnabled()) line += " [grayed]";
        if (action->isChecked()) line += " [checked]";
        if (action->menu()) line += " >" + std::to_string(action->menu()->actions().size());
        out.push_back(line);
    }
    return out;
}

class QtTray : public testing::Test {
  protected:
    bool Create() {
        auto area = std::make_unique<QtNotifyArea>(TrayIconImage());
        // Taken before the move: the tray owns the area from Create on, and this pointer only
        // looks into it.
        m_area = area.get();
        TrayCallbacks callbacks;
        callbacks.disconnect = [this] {
            calls.push_back("stop");
            return true;
        };
        callbacks.pickLine = [this](int i) { calls.push_back("line " + std::to_string(i)); };
        return tray.Create(std::move(area), std::move(callbacks));
    }

    QtNotifyArea* m_area = nullptr;
    TrayContext tray;
    std::vector<std::string> calls;
};

// Offscreen there is no tray: no icon, so the window must quit rather than hide.
TEST_F(QtTray, NoIconWithoutADesktopTray) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(Create());
    EXPECT_FALSE(m_area->icon()->isVisible());
    EXPECT_EQ(tray.HideOnClose(), 1);
    EXPECT_FALSE(TrayIconImage().isNull());
}

TEST_F(QtTray, TheMenuIsFilledAsItOpensAndItsChoiceComesBack) {
    Create();
    TrayModel model;
    for (int i = 0; i < 45; ++i) model.lines.push_back(Utf8ToWide("线路 " + std::to_string(i)));
    model.selected = 3;
    model.connStatus = "running";
    tray.SetCanConnect(true);
    tray.SetModel(model);

    for (int round = 0; round < 2; ++round) {
        Q_EMIT m_area->menu()->aboutToShow();
        // Emitting the signal does not run deferred deletes; without this the first round's
        // submenus could still be counted below.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_THAT(
        Describe(*m_area->menu()),
        testing::ElementsAre("Pimo加速 — 已连接 [grayed]", "---", "显示主界面", "连接 [grayed]",
                             "断开", "连接方式 >2", "连接线路 >42", "---", "退出"));
    EXPECT_EQ(m_area->menu()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 2)
        << "the submenus of earlier openings are gone";
    QMenu* lines = m_area->menu()->actions()[6]->menu();
    EXPECT_EQ(Describe(*lines)[3], "线路 3 [checked]");
    EXPECT_EQ(Describe(*lines)[41], "还有 5 条，请到主界面选 [grayed]");

    lines->actions()[3]->trigger();
    // Entry 4 is the disconnect; its callback returns true, and the status moves to stopping.
    m_area->menu()->actions()[4]->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"line 3", "stop"}));
    EXPECT_EQ(tray.status(), kStatusStopping);
}

TEST_F(QtTray, PostsFromAnotherThreadArriveOnTheGuiThread) {
    Create();
    std::thread([this] { tray.PostStatus("running", false); }).join();
    // The post is already made, but waits in the GUI thread's queue.
    EXPECT_EQ(tray.status(), kStatusUnknown);
    QApplication::processEvents();
    EXPECT_EQ(tray.status(), kStatusRunning);

    tray.Destroy();
    std::thread([this] { tray.PostStatus("stopped", false); }).join();
    QApplication::processEvents();
    EXPECT_EQ(tray.status(), kStatusRunning) << "nothing after the tray is gone";
}

}  // namespace
