/*
 * Shows the information dialog as a coroutine that ends with it, and measures a line of text by
 * laying it out. The width and height functions share one helper, and each call lays the text out
 * again.
 */
#include "app/home/home_widgets.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTextLayout>
#include <QWidget>

#include "app/l10n/loc.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"

namespace home_widgets {

QCoro::Task<> showInfoDialog(QWidget* context, LocText title, LocText body, LocText okLabel) {
    // Without a context the task completes at once and nothing is shown.
    if (!context) co_return;
    const LocText ok = okLabel.isEmpty() ? loc::L().ok() : okLabel;
    // The button's handler holds the route by reference, so the route has to outlive the dialog
    // built here.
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

namespace {

QSizeF measureLine(const QWidget* context, const QString& text, const QFont& style) {
    const QFont base = context ? context->font() : QApplication::font();
    QTextLayout layout(text, style.resolve(base));
    QTextOption option;
    option.setTextDirection(context ? context->layoutDirection() : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // With so wide a line, naturalTextWidth reports what the text itself takes.
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();
    // A default QSizeF holds -1 for both sides, so callers then get -1, not 0.
    if (!line.isValid()) return {};
    return {line.naturalTextWidth(), line.height()};
}

}  // namespace

qreal measureTextWidth(const QWidget* context, const QString& text, const QFont& style) {
    return measureLine(context, text, style).width();
}

qreal measureTextHeight(const QWidget* context, const QString& text, const QFont& style) {
    return measureLine(context, text, style).height();
}

}  // namespace home_widgets
