/*
 * Builds the settings page as a scrolling column of cards and keeps the values on its rows
 * current. The constructor creates the rows once; onVpn() then writes the cached switch states,
 * the controller's values and the version into them. startUp() fills the caches from the store and
 * from asynchronous bridge calls, and refreshes the rows as answers arrive. Taps start coroutines
 * that open dialogs or change a setting. A coroutine that touches the page after an await first
 * checks a QPointer, since the page may be gone by then.
 */
#include "app/pages/settings_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/logout_flow.h"
#include "app/async/async.h"
#include "app/home/custom_rules_sheet.h"
#include "app/home/diagnostics.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/prefs/app_paths.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/layout.h"
#include "app/ui/message_bar.h"
#include "app/ui/page_header.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/switch.h"
#include "app/ui/tokens.h"

namespace {

// Title over subtitle, for the rows.
QVBoxLayout* words(QLabel*& title, QLabel*& subtitle, const LocText& t, const LocText& s) {
    // The labels go back through the reference parameters, so a caller can keep them for later
    // changes. The column has no parent until the caller adds it to its own layout.
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title = glass::textLabel(t, 15, QFont::DemiBold, tokens::kInk);
    subtitle = glass::textLabel(s, 12.5, QFont::Normal, tokens::kMuted);
    // Some carry the account's address.
    subtitle->setTextFormat(Qt::PlainText);
    // A hidden label takes no room in the layout, so a row without a subtitle centres its title
    // alone.
    subtitle->setVisible(!s.isEmpty());
    column->addWidget(title);
    column->addWidget(subtitle);
    return column;
}

// The dialog's answer as a word; none for Cancel or a dismissal.
std::optional<QString> answerOf(const std::optional<QVariant>& value) {
    // There are two ways to have no answer: an absent optional and an invalid QVariant. Both
    // become nullopt, so callers need a single test.
    if (!value || !value->isValid()) return std::nullopt;
    return value->toString();
}

}  // namespace

LeadIcon::LeadIcon(icons::Glyph glyph, QWidget* parent) : QWidget(parent), m_glyph(glyph) {
    setFixedSize(36, 36);
}

void LeadIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tokens::color(tokens::kSelectedTint));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    // The 20 px glyph sits 8 px in from each side of the 36 px tile: 8 + 20 + 8.
    icons::paint(p, m_glyph, tokens::color(tokens::kBrandBlue), QRectF(8, 8, 20, 20));
}

SettingsRow::SettingsRow(icons::Glyph glyph, const LocText& title, const LocText& subtitle,
                         std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    relabel::keepName(this, title);
    // Narrow windows wrap the texts rather than widen the card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new LeadIcon(glyph), 0, Qt::AlignVCenter);
    // words() also sets m_title and m_subtitle, which the setters and getters below rely on.
    // Stretch 1 gives the texts the spare width and keeps the value and the chevron at the right
    // edge.
    row->addLayout(words(m_title, m_subtitle, title, subtitle), 1);
    m_value = new CardText(QString(), tokens::font(13), tokens::color(tokens::kMuted),
                           Qt::AlignRight | Qt::AlignVCenter);
    m_value->setShrinkToFit(true);
    // The cap stops a long value from squeezing the title and subtitle.
    m_value->setMaximumWidth(150);
    m_value->setVisible(false);
    row->addWidget(m_value, 0, Qt::AlignVCenter);
    row->addWidget(new GlyphIcon(icons::Glyph::chevronRight, tokens::color(tokens::kMuted), 16), 0,
                   Qt::AlignVCenter);
    // An empty std::function throws when called, so a row without a callback is left unconnected.
    if (onTap) connect(this, &QAbstractButton::clicked, this, std::move(onTap));
}

void SettingsRow::setSubtitle(const LocText& text) {
    // The visibility follows the text both ways: an empty subtitle removes the line and a later
    // one brings it back.
    relabel::keep(m_subtitle, text);
    m_subtitle->setVisible(!text.isEmpty());
}

void SettingsRow::setValue(const LocText& text) {
    m_value->setText(text);
    m_value->setVisible(!text.isEmpty());
}

QString SettingsRow::title() const {
    return m_title->text();
}
QString SettingsRow::subtitle() const {
    return m_subtitle->text();
}
QString SettingsRow::value() const {
    return m_value->text();
}

QSize SettingsRow::sizeHint() const {
    return layout()->sizeHint();
}

void SettingsRow::paintEvent(QPaintEvent*) {
    // At rest the row paints nothing and the card's white shows through; hover or keyboard focus
    // adds the tint.
    if (!underMouse() && !hasFocus()) return;
    QPainter p(this);
    p.fillRect(rect(), tokens::color(tokens::kSoftTint));
}

SettingsSwitchRow::SettingsSwitchRow(icons::Glyph glyph, const LocText& title,
                                     const LocText& subtitle, bool on,
                                     std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(new LeadIcon(glyph), 0, Qt::AlignVCenter);
    QLabel* t;
    QLabel* s;
    row->addLayout(words(t, s, title, subtitle), 1);
    m_switch = new ToggleSwitch(on);
    relabel::keepName(m_switch, title);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // The switch already has its first value here, so building the row does not call onChange. The
    // callback is connected without a test, so callers must pass a real one.
    connect(m_switch, &QAbstractButton::toggled, this, std::move(onChange));
}

LangRow::LangRow(const LocText& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected) {
    relabel::keep(this, label);
    setCursor(Qt::PointingHandCursor);
    setFont(tokens::font(15, selected ? QFont::Bold : QFont::Normal));
    if (onTap) connect(this, &QAbstractButton::clicked, this, std::move(onTap));
}

QSize LangRow::sizeHint() const {
    // 40 px on the left hold the mark, which ends at x = 28, and 16 px stay free on the right. A
    // label 100 px wide asks for 156 x 44.
    return {40 + fontMetrics().horizontalAdvance(text()) + 16, 44};
}

void LangRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokens::color(tokens::kSoftTint));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    const QColor accent = tokens::color(tokens::kBrandBlue);
    // An 18 px ring centred on the row's height: at 44 px its top is at 22 - 9 = 13.
    const QRectF mark(10, height() / 2.0 - 9, 18, 18);
    p.setPen(QPen(m_selected ? accent : tokens::color(tokens::kMuted), 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark);
    if (m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        // Insets of 4.5 on each side leave a 9 px dot in the middle of the 18 px ring.
        p.drawEllipse(mark.adjusted(4.5, 4.5, -4.5, -4.5));
    }
    p.setPen(tokens::color(tokens::kInk));
    p.setFont(font());
    p.drawText(QRectF(40, 0, width() - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

RowDivider::RowDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
}

void RowDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The line starts where the rows' texts do: 16 margin + 36 icon + 12 spacing = 64. Change it
    // along with those row measures.
    p.fillRect(QRect(64, 0, width() - 64, 1), tokens::color(tokens::kOutline));
}

SettingsCard::SettingsCard(QWidget* parent) : QWidget(parent) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 4, 0, 4);
    m_column->setSpacing(0);
}

void SettingsCard::addRow(QWidget* row) {
    // The divider goes in before each row but the first, so three rows get two dividers and none
    // lies along the card's edge.
    if (m_rows > 0) m_column->addWidget(new RowDivider);
    m_column->addWidget(row);
    ++m_rows;
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tokens::color(tokens::kOutline), 1));
    p.setBrush(Qt::white);
    // Half a pixel of inset puts the 1 px pen on pixel centres, which keeps the outline sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

// m_c is read from m_args because args has been moved from by then, so m_args must be declared
// before m_c. The controller may be null, which is why its uses are guarded.
SettingsPage::SettingsPage(SettingsPageArgs args, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)), m_c(m_args.controller) {
    setObjectName(QStringLiteral("settingsPage"));
    const AppLoc& l = loc::L();
    // The row callbacks capture this pointer instead of a bare this; it turns null when the page
    // is destroyed, and the callback then does nothing.
    QPointer<SettingsPage> self(this);

    auto* scroll = verticalScroll();
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->setWidget(body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    m_column = new QVBoxLayout(body);
    m_column->setSpacing(14);
    m_header = new PageHeader(l.setPrefsTitle(), l.setPrefsSub(m_args.config.appName));
    m_column->addWidget(m_header);
    m_narrowTitle = glass::textLabel(l.setPrefsTitle(), 22, QFont::ExtraBold, tokens::kInk);
    m_column->addWidget(m_narrowTitle);

    auto* appearance = new SettingsCard;
    auto* look =
        new SettingsRow(icons::Glyph::tv, l.setAppearanceTitle(), l.setAppearanceSub(), [self] {
            if (self) spawn(self->pickAppearance());
        });
    look->setValue(l.setAppearanceValue());
    appearance->addRow(look);
    m_column->addWidget(appearance);

    auto* general = new SettingsCard;
    // Off is only a starting value; startUp() replaces it with the state the bridge reports.
    m_autoStartRow = new SettingsSwitchRow(icons::Glyph::bolt, l.setAutoStartTitle(),
                                           l.setAutoStartSub(), false, [self](bool on) {
                                               if (self) spawn(self->toggleAutoStart(on));
                                           });
    m_autoStartRow->toggle()->setObjectName(QStringLiteral("settingsAutoStart"));
    general->addRow(m_autoStartRow);
    m_autoReconnectRow = new SettingsSwitchRow(icons::Glyph::replay, l.setAutoReconnectTitle(),
                                               l.setAutoReconnectSub(), true, [self](bool on) {
                                                   if (self) self->toggleAutoReconnect(on);
                                               });
    general->addRow(m_autoReconnectRow);
    m_autoFastestRow =
        new SettingsSwitchRow(icons::Glyph::speed, l.setAutoFastestTitle(), l.setAutoFastestSub(),
                              m_c && m_c->autoFastest(), [self](bool on) {
                                  if (self) self->toggleAutoFastest(on);
                              });
    general->addRow(m_autoFastestRow);
    m_rulesRow = new SettingsRow(icons::Glyph::shield, l.setRulesTitle(), l.setRulesSub(), [self] {
        // The rules sheet works on the controller, so without one a tap does nothing.
        if (self && self->m_c) spawn(custom_rules_sheet::showCustomRulesSheet(self, self->m_c));
    });
    m_rulesRow->setObjectName(QStringLiteral("settingsRules"));
    general->addRow(m_rulesRow);
    m_languageRow =
        new SettingsRow(icons::Glyph::servers, l.settingsLanguage(), l.setLanguageSub(), [self] {
            if (self) spawn(self->pickLanguage());
        });
    m_languageRow->setObjectName(QStringLiteral("settingsLanguage"));
    general->addRow(m_languageRow);
    m_column->addWidget(general);

    // What the Windows connection way is; changed on Home.
    auto* way = new QWidget;
    auto* wayColumn = new QVBoxLayout(way);
    wayColumn->setContentsMargins(18, 16, 18, 16);
    wayColumn->setSpacing(8);
    auto* wayHead = new QHBoxLayout;
    wayHead->setSpacing(10);
    wayHead->addWidget(glass::textLabel(l.setWinWayCardTitle(), 15, QFont::Bold, tokens::kInk), 1);
    // The pill starts empty; onVpn() gives it the name of the current way.
    m_wayPill = glass::textLabel(QString(), 12, QFont::Bold, tokens::kBrandBlue, false);
    m_wayPill->setObjectName(QStringLiteral("settingsWayPill"));
    m_wayPill->setContentsMargins(10, 3, 10, 3);
    m_wayPill->setStyleSheet(
        QStringLiteral("background: #E5EEFC; border-radius: 10px; color: #376FBC;"));
    wayHead->addWidget(m_wayPill, 0, Qt::AlignVCenter);
    wayColumn->addLayout(wayHead);
    wayColumn->addWidget(
        glass::textLabel(l.setWinWayCardBody(), 13, QFont::Normal, tokens::kMuted));
    auto* wayCard = new SettingsCard;
    wayCard->addRow(way);
    m_column->addWidget(wayCard);

    m_aboutCard = new SettingsCard;
    m_aboutCard->setObjectName(QStringLiteral("settingsAboutCard"));
    // The support and website rows exist only if the page was given a callback for them; the two
    // rows after them are added in any case.
    if (m_args.openSupport) {
        m_aboutCard->addRow(new SettingsRow(icons::Glyph::support, l.setSupportTitle(),
                                            l.setSupportSub(), m_args.openSupport));
    }
    if (m_args.openWebsite) {
        // The same words in every language.
        auto* site = new SettingsRow(icons::Glyph::servers, QStringLiteral("前往官网"),
                                     QStringLiteral("在浏览器中打开"), [self] {
                                         if (self) spawn(self->openWebsite());
                                     });
        site->setObjectName(QStringLiteral("settingsWebsite"));
        m_aboutCard->addRow(site);
    }
    m_aboutCard->addRow(new SettingsRow(icons::Glyph::subscription, l.settingsDiagLog(),
                                        l.settingsDiagLogSub(), [self] {
                                            if (self) spawn(Diagnostics::show(self));
                                        }));
    m_aboutRow = new SettingsRow(icons::Glyph::info, l.setAbout(), m_args.config.appName, [self] {
        if (self) spawn(self->showAbout());
    });
    m_aboutRow->setObjectName(QStringLiteral("settingsAbout"));
    m_aboutRow->setValue(l.setAboutDetail());
    m_aboutCard->addRow(m_aboutRow);
    m_column->addWidget(m_aboutCard);

    auto* account = new SettingsCard;
    m_logoutRow = new SettingsRow(icons::Glyph::lock, l.meLogout(), l.setLogoutSub(), [self] {
        if (!self) return;
        spawn(logout_flow::runLogout(self, self->m_args.onLogout, self->m_c));
    });
    m_logoutRow->setObjectName(QStringLiteral("settingsLogout"));
    // The account is managed here: its whole address, which the rail's tile may have to shorten.
    // It may break before the "@" in a narrow window.
    if (const QString email = Store::getEmail(); !email.isEmpty()) {
        QString breakable = email;
        // U+200B is invisible but allows a line break. Only this copy is changed, so the row's
        // subtitle differs from the stored address by that one character and should not be read
        // back as an address.
        breakable.replace(QLatin1Char('@'), QStringLiteral("\u200B@"));
        m_logoutRow->setSubtitle(l.setLogoutSubEmail(breakable));
    }
    account->addRow(m_logoutRow);
    m_column->addWidget(account);
    // Takes up the spare height, so that in a tall window the cards stay together at the top.
    m_column->addStretch(1);

    if (m_c)
        connect(m_c, &VpnController::changed, this, [self] {
            // Changes are skipped while shown() is false; showEvent() calls onVpn() to catch up.
            if (self && self->shown()) self->onVpn();
        });
    arrange();
    // This has to come after all the rows are built, because onVpn() writes through the row
    // pointers without testing them. The same goes for startUp(), which calls it again.
    onVpn();
    // The rows' own words follow by themselves; the values this page picks, it picks again.
    relabel::onChange(this, [this] { onVpn(); });
    spawn(startUp());
}

// Loads in steps, cheapest first: the stored reconnect setting is shown before the first await,
// then the auto-start state, then the version. The version is asked for only after auto-start has
// answered.
QCoro::Task<> SettingsPage::startUp() {
    QPointer<SettingsPage> self(this);
    m_autoReconnect = Store::getAutoReconnect();
    onVpn();
    auto get = VpnBridge::autoStartGet();
    const bool on = co_await std::move(get);
    // The page may have been destroyed during the await; going on would touch members that no
    // longer exist.
    if (!self) co_return;
    // A change made meanwhile has its own read-back.
    if (!m_autoStartBusy) {
        m_autoStart = on;
        onVpn();
    }
    auto version = loadVersion();
    // Nothing of the page is used after this await, and loadVersion() makes its own check, so none
    // is needed here.
    co_await std::move(version);
}

QCoro::Task<> SettingsPage::loadVersion() {
    QPointer<SettingsPage> self(this);
    auto ask = VpnBridge::appVersion();
    const VpnBridge::Version version = co_await std::move(ask);
    // Without a name m_versionText stays empty, which the About row and dialog take to mean that
    // no version is known.
    if (!self || version.name.isEmpty()) co_return;
    // A code below 1 counts as absent: the name "demo" with code 7 gives "demo (7)", with code 0
    // just "demo".
    m_versionText = version.code < 1
                        ? version.name
                        : QStringLiteral("%1 (%2)").arg(version.name).arg(version.code);
    onVpn();
}

// Shows the wanted state at once, writes it through the bridge, then reads it back and shows what
// really holds. m_autoStartBusy spans the whole sequence, so changes never overlap and startUp()
// does not put its older reading over a newer one.
QCoro::Task<> SettingsPage::toggleAutoStart(bool on) {
    if (m_autoStartBusy) {
        // The switch stays where the change in flight put it.
        m_autoStartRow->toggle()->showValue(m_autoStart);
        co_return;
    }
    QPointer<SettingsPage> self(this);
    m_autoStartBusy = true;
    // The cache changes together with the switch; otherwise an onVpn() during the awaits would
    // flip the switch back.
    m_autoStart = on;
    m_autoStartRow->toggle()->showValue(on);
    auto set = VpnBridge::autoStartSet(on);
    const bool ok = co_await std::move(set);
    if (!self) co_return;
    auto get = VpnBridge::autoStartGet();
    const bool actual = co_await std::move(get);
    if (!self) co_return;
    // The read-back decides, whatever was asked for and whatever the write reported. The busy mark
    // is cleared only now, so a tap during the read-back is turned away too.
    m_autoStart = actual;
    m_autoStartBusy = false;
    m_autoStartRow->toggle()->showValue(actual);
    // Either sign of failure is enough: a write that reports success but reads back as off, after
    // on was asked for, still brings up the message.
    if (!ok || actual != on) {
        // Blaming security software for a full disk sends the user the wrong way.
        snack(app_paths::userSettingsVolumeFull() ? loc::L().setAutoStartDiskFull()
                                                  : loc::L().setAutoStartFailed());
    }
}

// The choice goes to three places: the cache that onVpn() shows, the controller if there is one,
// and the store, where startUp() reads it for the next page.
void SettingsPage::toggleAutoReconnect(bool on) {
    m_autoReconnect = on;
    m_autoReconnectRow->toggle()->showValue(on);
    if (m_c) m_c->setAutoReconnect(on);
    Store::setAutoReconnect(on);
}

void SettingsPage::toggleAutoFastest(bool on) {
    // The page keeps no copy of this setting; onVpn() reads it from the controller each time.
    if (m_c) m_c->setAutoFastest(on);
}

// Lists a row for following the system and one per menu entry, and gets the choice back as a word:
// "system" or a locale tag. The dialog only reports the choice; it is applied here after the
// await.
QCoro::Task<> SettingsPage::pickLanguage() {
    QPointer<SettingsPage> self(this);
    const AppLoc& l = loc::L();
    // No value means the system's language is followed; then the first row is marked and no tag
    // row is.
    const std::optional<loc::Locale> chosen = loc::localeNotifier().value();
    const QString chosenTag = chosen ? loc::localeToTag(*chosen) : QString();
    auto builder = [&l, chosen, chosenTag](glass::DialogRoute& route) -> QWidget* {
        auto* list = new QWidget;
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* follow = new LangRow(l.settingsLanguageFollowSystem(), !chosen,
                                   [&route] { route.close(QStringLiteral("system")); });
        follow->setObjectName(QStringLiteral("langRow:system"));
        column->addWidget(follow);
        for (const loc::MenuEntry& entry : loc::languageMenu()) {
            // The callback runs long after the loop has ended, so it keeps its own copy of the
            // tag. The route is captured by reference and must outlive these callbacks.
            const QString tag = entry.tag;
            auto* row = new LangRow(entry.label, chosen && tag == chosenTag,
                                    [&route, tag] { route.close(tag); });
            row->setObjectName(QStringLiteral("langRow:") + tag);
            column->addWidget(row);
        }
        auto* dialog = new glass::GlassDialog(
            l.settingsLanguage(), list, {{l.cancel(), [&route] { route.remove(); }, false, false}});
        dialog->setObjectName(QStringLiteral("languageDialog"));
        dialog->setActionNames({QStringLiteral("languageCancel")});
        return dialog;
    };
    auto shown = glass::showGlassDialog(this, std::move(builder));
    const std::optional<QString> answer = answerOf(co_await std::move(shown));
    // Cancel and dismissal end here with the language unchanged. A word that is neither "system"
    // nor a known tag changes nothing either, as localeFromTag() then gives no locale.
    if (!answer || !self) co_return;
    if (*answer == QStringLiteral("system")) {
        loc::choose(std::nullopt);
    } else if (const std::optional<loc::Locale> locale = loc::localeFromTag(*answer)) {
        loc::choose(*locale);
    }
    if (self) onVpn();
}

// There is just one appearance, so the dialog informs rather than asks: its row is already marked,
// and both the row and the button close it without a value. The result is dropped and the page is
// not touched afterwards.
QCoro::Task<> SettingsPage::pickAppearance() {
    const AppLoc& l = loc::L();
    auto builder = [&l](glass::DialogRoute& route) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(new LangRow(l.setAppearanceValue(), true, [&route] { route.close(); }));
        column->addWidget(glass::GlassDialog::text(l.setAppearanceOnlyOne()));
        auto* dialog = new glass::GlassDialog(l.setAppearanceTitle(), content,
                                              {{l.ok(), [&route] { route.close(); }, true, false}});
        dialog->setObjectName(QStringLiteral("appearanceDialog"));
        return dialog;
    };
    auto shown = glass::showGlassDialog(this, std::move(builder));
    co_await std::move(shown);
}

QCoro::Task<> SettingsPage::showAbout() {
    // The text is fixed when the dialog opens: a dash if the version is not known yet, even if
    // loadVersion() finishes while the dialog is up.
    const QString version =
        m_versionText.isEmpty() ? QStringLiteral("—") : QStringLiteral("v") + m_versionText;
    auto shown = home_widgets::showInfoDialog(this, loc::L().setAbout(),
                                              m_args.config.appName + QLatin1Char('\n') + version);
    co_await std::move(shown);
}

// Runs one opening at a time: m_openingWebsite is set before the await, so further taps return at
// once until the callback has answered. An empty address back means failure.
QCoro::Task<> SettingsPage::openWebsite() {
    if (m_openingWebsite || !m_args.openWebsite) co_return;
    QPointer<SettingsPage> self(this);
    m_openingWebsite = true;
    snack(loc::L().setOpeningWebsite());
    auto open = m_args.openWebsite();
    const QString url = co_await std::move(open);
    if (!self) co_return;
    // Cleared before the result is looked at, so the row can be used again after a failure as well
    // as a success.
    m_openingWebsite = false;
    if (url.isEmpty()) snack(loc::L().setOpenWebsiteFailed());
}

void SettingsPage::snack(const LocText& text) {
    message_bar::show(this, text, message_bar::Mode::queue);
}

// Copies the current state into the rows and changes none of it, so it may be called at any time
// once the rows exist. Because it overwrites the switches, a handler must update the cache or the
// controller as well as the switch, or the next call undoes the user's change.
void SettingsPage::onVpn() {
    const AppLoc& l = loc::L();
    m_autoStartRow->toggle()->showValue(m_autoStart);
    m_autoReconnectRow->toggle()->showValue(m_autoReconnect);
    if (!m_c) return;
    m_autoFastestRow->toggle()->showValue(m_c->autoFastest());
    // The count appears only while custom rules are on: three active rules show the text for 3,
    // while rules that are kept but switched off show the default text.
    m_rulesRow->setValue(m_c->customRulesOn() ? l.setRulesValueCount(m_c->customRules().size())
                                              : l.setRulesValueDefault());
    m_languageRow->setValue(loc::localeLabel(loc::localeNotifier().value()));
    // Any way other than "fast" is shown with the tun wording.
    m_wayPill->setText(m_c->way() == QStringLiteral("fast") ? l.homeWayFast() : l.homeWayTun());
    QString sub = m_args.config.appName;
    if (!m_versionText.isEmpty()) sub += QStringLiteral("  ·  v") + m_versionText;
    m_aboutRow->setSubtitle(sub);
}

// Fits the page to its width: from kWideFrom up it shows the full header with 28 px sides, below
// that the plain title with 16 px. With a bottom bar the lower margin grows from 28 to 110, so the
// last card can be scrolled clear of it.
void SettingsPage::arrange() {
    const bool wide = width() >= kWideFrom;
    m_header->setVisible(wide);
    m_narrowTitle->setVisible(!wide);
    const int side = wide ? 28 : 16;
    m_column->setContentsMargins(side, wide ? 22 : 12, side,
                                 ShellChrome::hasBottomNavOf(this) ? 110 : 28);
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The lookup waits for a show event, when the page has been placed in its window. Keeping the
    // result prevents a second connection on later shows; if nothing was found, the next show
    // tries again.
    if (!m_chrome) {
        m_chrome = ShellChrome::of(this);
        if (m_chrome)
            connect(m_chrome, &ShellChrome::hasBottomNavChanged, this, &SettingsPage::arrange);
    }
    arrange();
    // Brings in the controller changes that were skipped while the page was hidden.
    onVpn();
}
