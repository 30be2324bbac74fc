/*
 * Builds the content of the update offer and runs it as a dialog. showDialog wraps build in a
 * builder for the glass route, and the buttons act on that route: ignoring stores the version and
 * closes, later just closes, and download hands the address to the system and closes only when an
 * optional offer surely opened. The context handed to the update checker leads back into
 * showDialog, with its screen as the host.
 */
#include "app/home/update_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "app/ui/address_box.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace {

constexpr int kNoteMaxHeight = 220;
constexpr int kNotePadding = 12;

// Returns the label it was given, so a call can sit inside addWidget; only the WindowText role of
// the palette changes.
QLabel* coloured(QLabel* label, QRgb colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    label->setPalette(pal);
    return label;
}

// The release note: a tinted box that grows with its text up to 220 and scrolls beyond.
class NoteBox : public QScrollArea {
  public:
    explicit NoteBox(const QString& note) {
        m_label = new glass::PlainLabel(note);
        m_label->setWordWrap(true);
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_label->setFont(tokens::font(13));
        m_label->setContentsMargins(kNotePadding, kNotePadding - 2, kNotePadding, kNotePadding - 2);
        coloured(m_label, tokens::kInk);
        // The scroll area takes ownership of the label here, so m_label must not be deleted on its
        // own.
        setWidget(m_label);
        // The label follows the viewport's width and wraps to it, which is why the horizontal bar
        // can stay off.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setObjectName(QStringLiteral("updateNote"));
        setStyleSheet(QStringLiteral("#updateNote { background: %1; border: none; border-radius: "
                                     "12px; } #updateNote QLabel { background: transparent; }")
                          .arg(tokens::color(tokens::kSoftTint).name()));
        viewport()->setAutoFillBackground(false);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // A note that needs 90 pixels at this width gets 90; one that needs 600 gets 220 and scrolls.
    int heightForWidth(int width) const override {
        return std::min(kNoteMaxHeight, m_label->heightForWidth(width));
    }
    QSize sizeHint() const override {
        // At a very narrow width the text would wrap into many lines and ask for too much height,
        // so at least 200 is assumed.
        const int width = std::max(200, this->width());
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, std::min(kNoteMaxHeight, 40)}; }

  private:
    QLabel* m_label;
};

// Does not keep the screen alive: once the widget is destroyed the pointer turns null, shown() is
// false and showDialog completes at once without a dialog.
class WidgetContext final : public UpdateChecker::Context {
  public:
    explicit WidgetContext(QWidget* screen) : m_screen(screen) {}
    bool shown() const override { return m_screen && m_screen->isVisible(); }
    QCoro::Task<> showDialog(QString version, QString url, QString note, bool forced) override {
        if (!m_screen) co_return;
        co_await update_dialog::showDialog(m_screen, version, url, note, forced);
    }

  private:
    QPointer<QWidget> m_screen;
};

}  // namespace

namespace update_dialog {

// The buttons keep a reference to `route`, so it must live as long as they can be pressed; the
// strings they use are copied.
QWidget* build(glass::DialogRoute& route, const QString& version, const QString& url,
               const QString& note, bool forced) {
    const AppLoc& l = loc::L();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (forced)
        column->addWidget(
            coloured(glass::GlassDialog::text(l.meUpdateForcedBody()), tokens::kWarningAmber));
    if (!note.isEmpty()) {
        auto* heading = new glass::PlainLabel;
        heading->setFont(tokens::font(14, QFont::Bold));
        relabel::keep(heading, l.meUpdateChangelogTitle());
        column->addWidget(coloured(heading, tokens::kInk));
        column->addWidget(new NoteBox(note));
    }
    column->addWidget(glass::GlassDialog::text(l.meUpdateHowTo()));
    // After a download that no browser surely took: what happened, and the address to copy.
    auto* launched = new QWidget;
    launched->setObjectName(QStringLiteral("updateLaunch"));
    auto* launchedColumn = new QVBoxLayout(launched);
    launchedColumn->setContentsMargins(0, 0, 0, 0);
    launchedColumn->setSpacing(8);
    QLabel* asked = glass::GlassDialog::text(l.meUpdateAsked());
    asked->setObjectName(QStringLiteral("updateLaunchAsked"));
    QLabel* failed = glass::GlassDialog::text(l.meUpdateOpenFailed());
    failed->setObjectName(QStringLiteral("updateLaunchFailed"));
    launchedColumn->addWidget(asked);
    launchedColumn->addWidget(failed);
    launchedColumn->addWidget(new glass::AddressBox(url));
    // Hidden until a download ends without a sure opening. Nothing hides it again afterwards; only
    // the message inside may switch.
    launched->hide();
    column->addWidget(launched);
    // The dialog stays until a browser surely took the address; a forced one stays in any case,
    // and its button can always be pressed again.
    auto download = [&route, url, forced, launched, asked, failed] {
        const url_launcher::Launch how = UpdateChecker::download(url);
        if (how == url_launcher::Launch::opened) {
            if (!forced) route.close();
            return;
        }
        // Exactly one of the two messages shows: a refused address and a failed start share the
        // second.
        asked->setVisible(how == url_launcher::Launch::asked);
        failed->setVisible(how != url_launcher::Launch::asked);
        launched->show();
    };

    std::vector<glass::GlassDialogAction> actions;
    if (!forced) {
        actions.push_back({l.meUpdateIgnoreVersion(), [&route, version] {
                               Store::setIgnoredVersion(version);
                               route.close();
                           }});
        actions.push_back({l.meUpdateLater(), [&route] { route.close(); }});
    }
    // Pushed last, and the only action of a forced offer.
    actions.push_back({l.meUpdateDownloadNow(), download, true});
    const QString title = forced ? l.meUpdateForcedTitle(version) : l.meUpdateFoundTitle(version);
    return new glass::GlassDialog(title, content, std::move(actions));
}

// The strings come by value because a coroutine's reference parameters could dangle once it is
// suspended.
QCoro::Task<> showDialog(QWidget* context, QString version, QString url, QString note,
                         bool forced) {
    auto builder = [version, url, note, forced](glass::DialogRoute& route) {
        return build(route, version, url, note, forced);
    };
    co_await glass::showGlassDialog(context, builder, !forced);
}

std::shared_ptr<UpdateChecker::Context> contextOf(QWidget* screen) {
    return std::make_shared<WidgetContext>(screen);
}

}  // namespace update_dialog
