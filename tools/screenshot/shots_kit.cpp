/*
 * Builds sample views of shared interface pieces: a confirmation dialog, a busy dialog, toasts of
 * three kinds and a column of page headers. Dialogs and toasts lie over the page that samplePage
 * builds, while the headers get a page of their own. Each view is a function from a size to a
 * widget, and Register objects at namespace scope tie it to a name and a description. Visible
 * texts come from the localisation table, apart from a fixed sample date.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "app/async/async.h"
#include "app/l10n/loc.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_panel.h"
#include "app/ui/glass_route.h"
#include "app/ui/page_header.h"
#include "app/ui/toast.h"
#include "app/ui/tokens.h"
#include "tools/screenshot/shots.h"

namespace {

QLabel* bodyText(const QString& text, qreal px = 14) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(tokens::font(px));
    // QWidget::palette() gives a const reference, so the colour is changed in a copy that is then
    // set back on the label.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kMuted));
    label->setPalette(pal);
    return label;
}

// Sets padding and corner radius only; the other panel options keep their defaults.
glass::GlassPanelOptions padded(QMargins padding, qreal radius = 22) {
    glass::GlassPanelOptions options;
    options.padding = padding;
    options.radius = radius;
    return options;
}

// A plain page with a header and one card, for dialogs and toasts to sit on.
QWidget* samplePage(const QSize& size) {
    const AppLoc& l = loc::L();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    // The null third argument leaves the middle of the header empty; headers() passes a panel
    // there.
    layout->addWidget(new PageHeader(l.mePageTitle(),
                                     l.planAlertExpireAt(QStringLiteral("2025-03-01")), nullptr,
                                     new HeaderPill(l.connected(), true)));
    layout->addWidget(
        new GlassPanel(bodyText(l.planAlertBodyExpiringToday()), padded(QMargins(20, 18, 20, 18))));
    // The stretch takes the spare height, so header and card stay at the top at their own size.
    layout->addStretch(1);
    auto* page = new AuroraBackground(column);
    page->resize(size);
    return page;
}

QWidget* confirmDialog(const QSize& size) {
    QWidget* page = samplePage(size);
    // The buttons keep a reference to the route, so it must live as long as they can be clicked.
    // They close it with false for cancel and true for confirm, and nothing here uses the result.
    glass::pushGlassDialog(page, [](glass::DialogRoute& route) -> QWidget* {
        const AppLoc& l = loc::L();
        // Cancel keeps the default button flags. The two extra values on the second button are
        // what sets it apart as the destructive one.
        return new glass::GlassDialog(
            l.meLogout(), glass::GlassDialog::text(l.meLogoutConfirm()),
            {{l.cancel(), [&route] { route.close(false); }},
             {l.meLogoutAction(), [&route] { route.close(true); }, false, true}});
    });
    return page;
}

QWidget* busyDialog(const QSize& size) {
    QWidget* page = samplePage(size);
    // No code here ever sets this result, so the wait stays pending and the dialog stays open. It
    // is static because the wait goes on after the function has returned, when a local would be
    // gone.
    static SharedResult<int> never;
    glass::runWithBusy(page, loc::L().homeLoadingServersTitle(), never.wait(),
                       loc::L().homeLoadingServersHint());
    return page;
}

// The page keeps its controller and overlay for as long as it lives.
class ToastPage : public QWidget {
  public:
    // The overlay has to be created before show() is called, because the controller's callback
    // goes through m_overlay, which is null until then. Zero margins let the sample page fill the
    // widget.
    ToastPage(const QSize& size, const QString& text, ToastKind kind) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(samplePage(size));
        resize(size);
        m_overlay = new ToastOverlay(this, &m_toast);
        m_toast.show(text, kind);
    }

  private:
    ToastOverlay* m_overlay = nullptr;
    // The callback reads m_overlay when it runs, not when it is made, so the controller can be
    // built while the pointer is still null.
    ToastController m_toast{[this] { m_overlay->sync(); }};
};

QWidget* headers(const QSize& size) {
    const AppLoc& l = loc::L();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(28);
    layout->addWidget(new PageHeader(l.mePageTitle(),
                                     l.planAlertExpireAt(QStringLiteral("2025-03-01")), nullptr,
                                     new HeaderPill(l.connected(), true)));
    auto* middle =
        new GlassPanel(bodyText(l.nodesTitle(), 13), padded(QMargins(16, 10, 16, 10), 12));
    // The second header differs from the first in two ways: it has a panel in the middle slot, and
    // its pill gets false, which gives the warning look instead of the good one.
    layout->addWidget(new PageHeader(l.homeOverviewTitle(), l.homeSubCardTitle(), middle,
                                     new HeaderPill(l.planAlertTitleExpiring(), false)));
    layout->addStretch(1);
    auto* page = new AuroraBackground(column);
    page->resize(size);
    return page;
}

const shots::Register dialog{
    {"dialog", "A confirmation dialog: neutral cancel, destructive confirm", confirmDialog}};
const shots::Register dialogBusy{
    {"dialog-busy", "The busy dialog over a task that never ends", busyDialog}};
QWidget* toastView(const QSize& size, ToastKind kind) {
    const AppLoc& l = loc::L();
    // The switch has no default, so a compiler can warn when a new kind is added without a text.
    // Info leaves the switch and uses the return at the end.
    switch (kind) {
        case ToastKind::success:
            return new ToastPage(size, l.homeDiagCopied(), kind);
        case ToastKind::error:
            return new ToastPage(size, l.meRefreshFailed(), kind);
        case ToastKind::info:
            break;
    }
    return new ToastPage(size, l.rulesSavedNextConn(), kind);
}

// A registered builder receives only the size, so each toast entry fixes its kind in a small
// lambda.
const shots::Register toastInfo{{"toast-info", "An info toast over a page",
                                 [](const QSize& s) { return toastView(s, ToastKind::info); }}};
const shots::Register toastSuccess{
    {"toast-success", "A success toast over a page",
     [](const QSize& s) { return toastView(s, ToastKind::success); }}};
const shots::Register toastError{{"toast-error", "An error toast over a page",
                                  [](const QSize& s) { return toastView(s, ToastKind::error); }}};
const shots::Register pageHeader{
    {"page-header", "Page headers with a good and a warning pill", headers}};

}  // namespace
