// ZumoApp, named after the brand's mascot (Zumo), is the app's root view.
#include "app/zumo_app.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app/prefs/pref_store.h"
#include "app/root_gate.h"
#include "app/ui/message_bar.h"
#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"

ZumoApp::ZumoApp(BrandConfig config, QWidget* parent, const engine::AssetBundle* assets)
    : QWidget(parent), m_config(std::move(config)) {
    setObjectName(QStringLiteral("zumoApp"));
    theme::apply(this, theme::appTheme(seedColor(m_config.themeColorValue())));

    applyLocale();
    connect(&loc::localeNotifier(), &loc::LocaleNotifier::changed, this, &ZumoApp::applyLocale);

    m_titleBar = new WindowTitleBar(m_config.appName);
    m_navigator = new QStackedWidget;
    m_navigator->setObjectName(QStringLiteral("navigator"));
    m_navigator->setProperty("overlayHost", true);
    m_home = new RootGate(m_config, m_navigator, assets);
    m_navigator->addWidget(m_home);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_navigator, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new WindowResizeEdges(column, this));

    // Over whatever screen is up: a switch that flips but is not stored is lost at the next start.
    PrefStore::setWriteFailureNotice(
        [navigator = QPointer<QWidget>(m_navigator)](const QString& reason) {
            if (navigator) {
                message_bar::show(navigator, loc::L().setSaveFailed(reason),
                                  message_bar::Mode::queue, kSaveFailedShownMs);
            }
        });
}

QColor ZumoApp::seedColor(quint32 argb) {
    return QColor::fromRgbF(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                            (argb & 0xFF) / 255.0f, ((argb >> 24) & 0xFF) / 255.0f);
}

loc::Locale ZumoApp::resolveLocale(const std::optional<loc::Locale>& chosen) {
    if (chosen && app_localizations::isSupported(*chosen)) return *chosen;
    return loc::resolveSystem(QLocale::system().uiLanguages());
}

void ZumoApp::applyLocale() {
    m_locale = resolveLocale(loc::localeNotifier().value());
    const LocLang before = loc::L().language();
    // Dates and numbers first: a view re-reading its texts formats them in the new locale too.
    QLocale::setDefault(QLocale(loc::localeToTag(m_locale)));
    loc::setCurrent(app_localizations::lookupAppLoc(m_locale));
    if (loc::L().language() == before) return;
    // Every view re-reads its texts when told, before the next paint: each window (this one, the
    // support chat, anything else the app opened) hears it, and a widget passes it on to its
    // children, dialogs and sheets on the navigator included.
    QEvent change(QEvent::LanguageChange);
    for (QWidget* window : QApplication::topLevelWidgets())
        QCoreApplication::sendEvent(window, &change);
}
