#pragma once

#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

// The browser engine lives in a library of its own, loaded the first time a web page is needed:
// a program that never shows one never maps the engine, its Quick/QML dependencies or a GL
// driver. Only these plain interfaces cross between the two libraries.
namespace web_engine {

// The engine's named profiles: the gateway's hidden page and the support chat. Each keeps its
// cookies and storage across runs.
inline constexpr const char* kProfiles[] = {"gateway", "support"};

struct ProfileFolders {
    QString storage;
    QString cache;
};

// Where a profile keeps its data: under the web views' data folder the runner names, else where
// the engine puts a profile it is given no folder for. Empty when there is no such place.
inline ProfileFolders profileFolders(const QString& name) {
    const QString root = qEnvironmentVariable("WEBVIEW2_USER_DATA_FOLDER");
    if (!root.isEmpty()) return {root + u'/' + name, root + u'/' + name + QStringLiteral("-cache")};
    const auto place = [&](QStandardPaths::StandardLocation location) {
        const QString base = QStandardPaths::writableLocation(location);
        return base.isEmpty() ? QString() : base + QStringLiteral("/QtWebEngine/halvenor-") + name;
    };
    return {place(QStandardPaths::AppDataLocation), place(QStandardPaths::CacheLocation)};
}

// A page with no view: the gateway's fallback. Scripts run in an isolated world, where the page's
// own scripts cannot see the bridge back to us.
class HiddenPage {
  public:
    struct Hooks {
        std::function<void(bool ok)> loadFinished;
        std::function<void(int status, int exitCode)> renderProcessGone;
        // What our script posted through the bridge.
        std::function<void(const QString& message)> posted;
    };
    virtual ~HiddenPage() = default;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    // `done` gets the script's result; none when not given.
    virtual void runScript(const QString& script,
                           std::function<void(const QVariant&)> done = {}) = 0;
    virtual qint64 renderProcessPid() const = 0;
};

// A page in a view, for the support chat. Scripts run in the page's own world.
class ChatView {
  public:
    struct Hooks {
        // Whether the view may go to `url`; asked for every navigation, frames included.
        std::function<bool(const QUrl& url, bool mainFrame)> navigation;
        std::function<void(const QString& message)> consoleMessage;
        std::function<void()> loadSucceeded;
        // Not called for a navigation we cancelled ourselves.
        std::function<void(const QString& description)> loadFailed;
        std::function<void(const QUrl& url)> newWindow;
        // The engine closed the view because its profile's data is being deleted; the owner
        // closes what showed it.
        std::function<void()> closedByEngine;
        // The user acted in the view: a mouse button or a touch, or Enter or Space (which follow
        // a focused link). What the page does on its own never comes here.
        std::function<void()> userAction;
    };
    virtual ~ChatView() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
    virtual void runScript(const QString& script) = 0;
};

// What the library hands over. The makers return null with `error` set when they cannot.
struct Api {
    std::unique_ptr<HiddenPage> (*makeHiddenPage)(HiddenPage::Hooks hooks, QString* error);
    // The view is a child of `parent`; destroying the ChatView destroys it.
    std::unique_ptr<ChatView> (*makeChatView)(QWidget* parent, ChatView::Hooks hooks,
                                              QString* error);
    // Empties every chat page's own storage from the page (local and session storage, its
    // databases), closes every chat view, waits until their pages are gone, then deletes the
    // cookies and the HTTP cache of every profile opened in this run. `cookiesGone` runs once the
    // cookie stores have carried out the deletion, which may be never; the engine does not report
    // the cache's clearing. The engine offers no deletion of a profile's storage while it runs:
    // what the pages could not empty (frames of other origins, the files' old records) stays
    // until the profiles' folders are deleted at the next start.
    void (*forgetData)(std::function<void()> cookiesGone);
};

// Loads the engine on first use and keeps it; null when it cannot be loaded, with the reason in
// `error`. The GUI thread only.
const Api* api(QString* error = nullptr);
// Whether this process has loaded the engine.
bool loaded();

}  // namespace web_engine
