#pragma once

#include <QCoro/QCoroTask>

#include <QFont>
#include <QString>

#include <optional>

#include "app/l10n/loc_text.h"

class QWidget;

// Small pieces the home screen shares with the servers page, the rules editor and settings.
namespace home_widgets {

// The app's information dialog: title, body and one primary button (`okLabel`, else "OK").
// Completes when it closes; a tap outside closes it too.
QCoro::Task<> showInfoDialog(QWidget* context, LocText title, LocText body, LocText okLabel = {});

// The latency word under the wide node card and in the server rows.
QString delayWord(std::optional<int> delay, bool testing);

// One line of `text` in the context's font merged with `style`, in its direction; a null context
// measures with the application font.
qreal measureTextWidth(const QWidget* context, const QString& text, const QFont& style);
qreal measureTextHeight(const QWidget* context, const QString& text, const QFont& style);

}  // namespace home_widgets
