#pragma once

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
};

// Loads the engine on first use and keeps it; null when it cannot be loaded, with the reason in
// `error`. The GUI thread only.
const Api* api(QString* error = nullptr);
// Whether this process has loaded the engine.
bool loaded();

}  // namespace web_engine
