#include "app/home/home_widgets.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/l10n/loc.h"
#include "app/ui/glass.h"

namespace home_widgets {

QCoro::Task<> showInfoDialog(QWidget* context, QString title, QString body, QString okLabel) {
    if (!context) co_return;
    const QString ok = okLabel.isEmpty() ? loc::L().ok() : okLabel;
    auto builder = [title, body, ok](glass::DialogRoute& route) -> QWidget* {
        auto* dialog = new glass::GlassDialog(title, glass::GlassDialog::text(body),
                                              {{ok, [&route] { route.close(); }, true, false}});
        dialog->setObjectName(QStringLiteral("infoDialog"));
        dialog->setActionNames({QStringLiteral("infoOk")});
        return dialog;
    };
    auto shown = glass::showGlassDialog(context, std::move(builder));
    co_await std::move(shown);
}

}  // namespace home_widgets
