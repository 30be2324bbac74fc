/*
 * Gathers a support report, masks it and shows it in a dialog with a copy button. collect joins
 * the crash log, the app's log and the kernel log into one string, masks that on a worker and adds
 * the log file's path only afterwards. show waits for collect, gives up if its screen has gone
 * meanwhile, and then waits for the dialog. The copy action finds the report box by its object
 * name, diagReport, so that name has to stay the same in both places.
 */
#include "app/home/diagnostics.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/async/on_worker.h"
#include "app/diag/diag_log.h"
#include "app/diag/diag_scrub.h"
#include "app/l10n/loc.h"
#include "app/services/vpn_bridge.h"
#include "app/ui/clipboard.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/message_bar.h"
#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"

namespace {

constexpr int kBoxHeight = 280;

// The box comes back without a parent, so the caller has to give it an owner. Its height is fixed
// and the text takes what the note leaves, so a long report scrolls inside the box and does not
// stretch the dialog.
QWidget* reportBox(const QString& report) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("diagBox"));
    box->setFixedHeight(kBoxHeight);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* note = new glass::PlainLabel(loc::L().homeDiagScrubbed());
    note->setObjectName(QStringLiteral("diagNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(tokens::font(12.5, QFont::DemiBold));
    QPalette pal = note->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kSuccessGreen));
    note->setPalette(pal);
    layout->addWidget(note);

    // Plain text by nature: the report carries whatever the logs hold.
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("diagReport"));
    text->setReadOnly(true);
    // Has to follow setReadOnly, which replaces the interaction flags itself and would drop the
    // selection by keyboard.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setFont(tokens::font(12));
    text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px "
                                       "solid %3; border-radius: 10px; padding: 4px; }")
                            .arg(tokens::color(tokens::kSoftTint).name(),
                                 tokens::color(tokens::kInk).name(),
                                 tokens::color(tokens::kOutline).name()));
    text->setPlainText(report);
    layout->addWidget(text, 1);
    return box;
}

}  // namespace

QCoro::Task<QString> Diagnostics::collect() {
    QString buffer;
    try {
        auto crashCall = VpnBridge::crashLog();
        const QString crash = co_await std::move(crashCall);
        // A log of nothing but blanks counts as no crash, and then the section's heading is left
        // out too.
        if (!crash.trimmed().isEmpty()) {
            buffer += QStringLiteral("==== ⚠️ 上次崩溃 ====\n") + crash + QLatin1Char('\n');
        }
    } catch (...) {
        // A report without the crash section still helps.
    }
    try {
        // The right side is complete before anything is appended, so a load that throws leaves no
        // heading without its text.
        buffer += QStringLiteral("==== App 诊断 ====\n") + DiagLog::load() + QLatin1Char('\n');
    } catch (...) {
    }
    auto kernelCall = VpnBridge::kernelLog();
    const QString kernel = co_await std::move(kernelCall);
    buffer += QStringLiteral("==== 内核日志 ====\n") + kernel;

    // Masked on a worker: a report of many lines takes long enough to hold the window still.
    auto masking = onWorker<QString>([buffer] { return diag_scrub::scrubDiagnostics(buffer); });
    QString report = co_await std::move(masking);
    // The path names the user's profile folder; the masking would hide the very file asked for.
    if (const std::optional<QString> path = DiagLogFile::path()) {
        // Flushed before the path is handed out, since the user may open the file straight away.
        DiagLogFile::flush();
        report += QStringLiteral("\n==== 完整日志文件 ====\n") + *path;
    } else if (!qEnvironmentVariableIsSet(DiagLogFile::kTestRunMarker)) {
        // With the marker variable set, a missing path goes unmentioned.
        report += QStringLiteral("\n==== 完整日志文件 ====\n(没能打开日志文件,这次没有落盘记录)");
    }
    co_return report;
}

QCoro::Task<> Diagnostics::show(QWidget* context) {
    // The widget may be destroyed while collect is suspended; the guarded pointer then turns null
    // and no dialog is opened.
    QPointer<QWidget> screen(context);
    auto collecting = collect();
    const QString report = co_await std::move(collecting);
    if (!screen) co_return;

    auto builder = [report](glass::DialogRoute& route) -> QWidget* {
        // The route lives as long as its dialog, so the buttons may hold it.
        auto copy = [report, &route] {
            const bool copied = clipboard::copy(report);
            // The copy has been tried by now, but a route that is no longer active gets neither a
            // message nor a selection.
            if (!route.isActive()) return;
            if (copied) {
                message_bar::show(route.barrier(), loc::L().homeDiagCopied());
                return;
            }
            // Not on the clipboard: leave the report selected for the user's own copy.
            if (auto* text =
                    route.barrier()->findChild<QPlainTextEdit*>(QStringLiteral("diagReport"))) {
                text->selectAll();
                text->setFocus();
            }
            message_bar::show(route.barrier(), loc::L().homeDiagCopyFailed());
        };
        auto* dialog =
            new glass::GlassDialog(loc::L().homeDiagTitle(), reportBox(report),
                                   {{loc::L().homeDiagCopyAll(), copy, true, false},
                                    {loc::L().homeDiagClose(), [&route] { route.close(); }}});
        dialog->setObjectName(QStringLiteral("diagDialog"));
        // The dialog opens with "Copy all" focused; Tab then reaches the report.
        if (auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("diagReport")))
            QWidget::setTabOrder(dialog->actionButtons().value(0), text);
        dialog->setActionNames({QStringLiteral("diagCopyAll"), QStringLiteral("diagClose")});
        return dialog;
    };
    auto shown = glass::showGlassDialog(screen, std::move(builder));
    co_await std::move(shown);
}
