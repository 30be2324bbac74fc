#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

#include "app/async/async.h"
#include "app/l10n/loc.h"
#include "app/pages/login_screen.h"
#include "app/prefs/pref_store.h"
#include "app/ui/glass_decor.h"
#include "tools/screenshot/shots.h"

namespace {

// The sign-in screen over the page background, as the gate shows it, with the links to the
// registration and reset pages. Preferences live in a folder of their own, so the user's stored
// e-mail never shows up in a picture.
enum class Shown { form, refused, unreadable };

QWidget* loginView(const QSize& size, Shown shown) {
    static QTemporaryDir prefsDir;
    PrefStore::replaceInstance(std::make_unique<PrefStore>(prefsDir.filePath("prefs.json")));
    BrandConfig config;
    config.airportName = QStringLiteral("Pimo");
    LoginScreen::Links links;
    links.openAuth = [](QWidget*, AuthMode) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    auto* screen = new LoginScreen(
        config, [] {}, links);
    auto* view = new AuroraBackground(screen);
    view->resize(size);
    if (shown == Shown::refused) {
        // The e-mail alone: the screen refuses and says why.
        screen->findChild<QLineEdit*>("loginEmail")->setText(QStringLiteral("user@example.org"));
        spawn(screen->login());
    } else if (shown == Shown::unreadable) {
        // What the gate says when the stored sign-in no longer opens.
        screen->setError(loc::L().authSavedSignInUnreadable());
    }
    return view;
}

const shots::Register login{
    {"login", "The sign-in screen", [](const QSize& s) { return loginView(s, Shown::form); }}};
const shots::Register loginError{{"login-error",
                                  "The sign-in screen with an error under the fields",
                                  [](const QSize& s) { return loginView(s, Shown::refused); }}};
const shots::Register loginUnreadable{
    {"login-unreadable", "The sign-in screen after a stored sign-in that no longer opens",
     [](const QSize& s) { return loginView(s, Shown::unreadable); }}};

}  // namespace
