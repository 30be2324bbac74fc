/*
 * Builds the update dialog over an empty page, in its optional and forced forms, before and after
 * the download button. One function, updateDialog, makes all the variants: it pushes the dialog as
 * a glass route and then, if asked to, reveals one of the two launch messages the dialog already
 * contains. The registrations at the end fix its flags, since a registered function takes only the
 * size.
 */
#include <QVBoxLayout>

#include "app/home/update_dialog.h"
#include "app/l10n/loc.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_route.h"
#include "app/ui/page_header.h"
#include "tools/screenshot/shots.h"

namespace {

// An empty page under the dialog.
QWidget* page(const QSize& size) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(new PageHeader(loc::L().mePageTitle(), QString()));
    layout->addStretch(1);
    auto* background = new AuroraBackground(column);
    background->resize(size);
    return background;
}

// After Download now: `launch` is "asked" (the system only started a helper) or "failed".
QWidget* updateDialog(const QSize& size, bool forced, const char* launch = nullptr) {
    QWidget* view = page(size);
    const QString note = QStringLiteral(
        "• Faster sign-in on slow networks\n• Servers sorted by latency\n• The tray menu "
        "follows the window's language\n• Fixes for fast mode after sleep");
    glass::pushGlassDialog(
        view,
        [forced, note](glass::DialogRoute& route) {
            // The flag picks the sample data too: forced shows 2.0.0 without a note, optional
            // shows 1.8.0 with the note. Its negation is also the route's last argument, so the
            // dialog and its route agree on whether the update is forced.
            return update_dialog::build(route,
                                        forced ? QStringLiteral("2.0.0") : QStringLiteral("1.8.0"),
                                        QStringLiteral("https://dl.example.com/setup.exe"),
                                        forced ? QString() : note, forced);
        },
        !forced);
    // Null leaves the dialog as it was built. Otherwise the outcome is set directly on the
    // widgets, so no download is started.
    if (launch) {
        // Any text other than "asked" counts as failed, so exactly one of the two messages is made
        // visible.
        const bool asked = QString::fromLatin1(launch) == QLatin1String("asked");
        view->findChild<QWidget*>(QStringLiteral("updateLaunchAsked"))->setVisible(asked);
        view->findChild<QWidget*>(QStringLiteral("updateLaunchFailed"))->setVisible(!asked);
        // The container comes last, when its two messages are already set, so it appears with just
        // the right one.
        view->findChild<QWidget*>(QStringLiteral("updateLaunch"))->show();
    }
    return view;
}

const shots::Register optionalUpdate{{"update-optional",
                                      "The optional update dialog with a release note",
                                      [](const QSize& s) { return updateDialog(s, false); }}};
const shots::Register forcedUpdate{{"update-forced", "The forced update dialog",
                                    [](const QSize& s) { return updateDialog(s, true); }}};
const shots::Register optionalAsked{
    {"update-optional-asked",
     "The optional update after Download now, where the system only asked a helper to open it",
     [](const QSize& s) { return updateDialog(s, false, "asked"); }}};
const shots::Register forcedFailed{
    {"update-forced-failed", "The forced update after Download now, with no browser to start",
     [](const QSize& s) { return updateDialog(s, true, "failed"); }}};

}  // namespace
