// The runner's tray menu as the Linux shell shows it, its list of lines opened beside it.
#include <QLabel>
#include <QMenu>
#include <QPalette>

#include "runner/shell/qt_notify_area.h"
#include "runner/text_util.h"
#include "runner/tray/tray_menu.h"
#include "tools/screenshot/shots.h"

namespace {

// The menu for `count` lines in the fast way, drawn on a plain desktop, with the submenu at
// `opened` beside it; `commands` false is the menu after a sign-out.
QWidget* trayMenu(const QSize& size, int count, int selected, bool commands = true,
                  runner::tray::TrayStatus status = runner::tray::kStatusRunning, int opened = 6) {
    runner::tray::TrayModel model;
    model.commands = commands;
    const char* places[] = {"香港", "日本", "新加坡", "美国", "台湾"};
    for (int i = 0; i < count; ++i) {
        model.lines.push_back(runner::Utf8ToWide(std::string(places[i % 5]) + " " +
                                                 (i < 9 ? "0" : "") + std::to_string(i + 1)));
    }
    model.selected = selected;
    model.wayFast = true;
    const auto items =
        runner::tray::TrayMenuItems(runner::tray::BuildTrayMenuView(status, model, commands));

    auto* desktop = new QWidget;
    desktop->resize(size);
    desktop->setAutoFillBackground(true);
    QPalette palette = desktop->palette();
    palette.setColor(QPalette::Window, QColor(0x3a, 0x4a, 0x5e));
    desktop->setPalette(palette);

    auto* menu = new QMenu(desktop);
    runner::FillTrayMenu(*menu, items, [](uint32_t) {});
    QAction* linesItem = menu->actions()[opened];
    QMenu* linesMenu = linesItem->menu();
    // Hidden menus keep a default size until they are laid out for their items.
    menu->resize(menu->sizeHint());
    linesMenu->resize(linesMenu->sizeHint());
    menu->setActiveAction(linesItem);
    auto* main = new QLabel(desktop);
    main->setPixmap(menu->grab());
    main->move(16, 16);
    main->adjustSize();
    auto* lines = new QLabel(desktop);
    lines->setPixmap(linesMenu->grab());
    lines->move(main->x() + main->width() - 4, main->y() + menu->actionGeometry(linesItem).y());
    lines->adjustSize();
    return desktop;
}

const shots::Register tray45{{"tray-menu-45", "Tray menu with 45 lines, the line list opened",
                              [](const QSize& size) { return trayMenu(size, 45, 2); }}};
const shots::Register signedOut{
    {"tray-menu-signed-out", "Tray menu after a sign-out, the way list opened",
     [](const QSize& size) {
         return trayMenu(size, 0, -1, false, runner::tray::kStatusStopped, 4);
     }}};

}  // namespace
