// The window's own furniture: the caption strip and the resize edges around the window.
#include <QApplication>
#include <QEnterEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/tokens.h"
#include "app/ui/window_chrome.h"
#include "tools/screenshot/shots.h"

namespace {

// The title bar above a page, wrapped in the resize edges, as the app builds its window.
QWidget* window() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new WindowTitleBar(QStringLiteral("澜汐")));
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::kPage));
    page->setPalette(palette);
    layout->addWidget(page, 1);
    return new WindowResizeEdges(column);
}

const shots::Register chrome{{"chrome", "Window chrome: caption strip over a page, not maximised",
                              [](const QSize&) -> QWidget* { return window(); }}};

const shots::Register maximized{
    {"chrome-maximized", "Window chrome while maximised: the restore glyph, no resize strips",
     [](const QSize&) -> QWidget* {
         WindowChrome::maximized().setValue(true);
         return window();
     }}};

const shots::Register hoverClose{
    {"chrome-hover-close", "Window chrome with the pointer over the close button",
     [](const QSize&) -> QWidget* {
         QWidget* view = window();
         auto* close = view->findChild<WinButton*>(QStringLiteral("windowButton:close"));
         // Once shown, as the pointer would arrive.
         QTimer::singleShot(0, close, [close] {
             const QPointF centre = QRectF(close->rect()).center();
             QEnterEvent enter(centre, centre, close->mapToGlobal(centre));
             QApplication::sendEvent(close, &enter);
         });
         return view;
     }}};

}  // namespace
