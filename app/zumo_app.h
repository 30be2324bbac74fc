// ZumoApp, named after the brand's mascot (Zumo), is the app's root view.
#pragma once

#include <QColor>
#include <QStackedWidget>
#include <QWidget>

#include "app/brand_config.h"
#include "app/l10n/loc.h"

class RootGate;
namespace engine {
class AssetBundle;
}
class WindowTitleBar;

// The app's root view: the brand's title bar, theme and languages, the window furniture around
// every route, and the root gate as home. The configuration is set once; only a language change
// re-translates the views, nothing is restarted.
class ZumoApp : public QWidget {
    Q_OBJECT
  public:
    // The assets, when given, must outlive the view.
    explicit ZumoApp(BrandConfig config, QWidget* parent = nullptr,
                     const engine::AssetBundle* assets = nullptr);

    const BrandConfig& config() const { return m_config; }
    // Where routes are pushed; dialogs are laid over it, below the title bar.
    QStackedWidget* navigator() const { return m_navigator; }
    RootGate* rootGate() const { return m_home; }
    WindowTitleBar* titleBar() const { return m_titleBar; }
    // The locale in force: the chosen one, or the system's best match when none is chosen.
    loc::Locale locale() const { return m_locale; }

    // How long the word that settings cannot be saved stays up: it is said once.
    static constexpr int kSaveFailedShownMs = 8000;

    // The ARGB value split into its channels.
    static QColor seedColor(quint32 argb);
    // The chosen locale, else the best supported match for the system's languages.
    static loc::Locale resolveLocale(const std::optional<loc::Locale>& chosen);

  private:
    void applyLocale();

    BrandConfig m_config;
    loc::Locale m_locale;
    WindowTitleBar* m_titleBar;
    QStackedWidget* m_navigator;
    RootGate* m_home;
};
