// The web engine's side of app/webview/web_engine.h, built as its own library so that only a
// program that shows a web page loads the engine.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMap>
#include <QNetworkCookie>
#include <QPointer>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "app/webview/web_engine.h"

namespace web_engine {
namespace {

// Our scripts and the bridge to the host live in this world, apart from the page's own.
constexpr quint32 kIsolatedWorld = QWebEngineScript::ApplicationWorld;

// One profile per use, so cookies last across runs; each keeps its data where the runner put the
// web views' data folder. Made on first use; the ones this run opened are the ones a sign-out
// clears.
QMap<QString, QWebEngineProfile*>& openProfiles() {
    static QMap<QString, QWebEngineProfile*> profiles;
    return profiles;
}

QWebEngineProfile* profile(const QString& name) {
    QWebEngineProfile*& p = openProfiles()[name];
    if (p) return p;
    p = new QWebEngineProfile(QStringLiteral("halvenor-") + name, qApp);
    if (!qEnvironmentVariable("WEBVIEW2_USER_DATA_FOLDER").isEmpty()) {
        const ProfileFolders folders = profileFolders(name);
        p->setPersistentStoragePath(folders.storage);
        p->setCachePath(folders.cache);
    }
    return p;
}

QWebEngineProfile* gatewayProfile() {
    return profile(QStringLiteral("gateway"));
}

QWebEngineProfile* chatProfile() {
    return profile(QStringLiteral("support"));
}

// Connects the isolated world to the host object; messages posted before the channel is up are
// queued and delivered once it is. Empty when Qt's channel script is missing.
QString bootstrapScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray channel = file.readAll();
    if (channel.isEmpty()) return {};
    return QString::fromUtf8(channel) + QStringLiteral(R"(
;new QWebChannel(qt.webChannelTransport, function (channel) {
  window.__gateHost = channel.objects.gateHost;
  var queued = window.__gateQueue || [];
  window.__gateQueue = [];
  queued.forEach(function (m) { window.__gateHost.post(m); });
});)");
}

// The one object the isolated world reaches: one method, handing on what it is given.
class BridgeHost : public QObject {
    Q_OBJECT
  public:
    BridgeHost(std::function<void(const QString&)> posted, QObject* parent)
        : QObject(parent), m_posted(std::move(posted)) {}
    Q_INVOKABLE void post(const QString& message) {
        // A copy: the call may end the page and disarm this host.
        if (auto posted = m_posted) posted(message);
    }
    void disarm() { m_posted = nullptr; }

  private:
    std::function<void(const QString&)> m_posted;
};

// The page is freed from the event loop: it may be dropped from inside one of its own signals.
void dropLater(QObject* object) {
    if (!object) return;
    object->disconnect();
    object->deleteLater();
}

class EngineHiddenPage : public HiddenPage {
  public:
    explicit EngineHiddenPage(Hooks hooks)
        : m_hooks(std::move(hooks)), m_page(new QWebEnginePage(gatewayProfile())) {
        // The channel and its host belong to the page and go with it, later.
        auto* channel = new QWebChannel(m_page);
        m_host = new BridgeHost(m_hooks.posted, channel);
        channel->registerObject(QStringLiteral("gateHost"), m_host);
        m_page->setWebChannel(channel, kIsolatedWorld);
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_page, [this](bool ok) {
            if (m_hooks.loadFinished) m_hooks.loadFinished(ok);
        });
        QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, m_page,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                             if (m_hooks.renderProcessGone)
                                 m_hooks.renderProcessGone(int(status), code);
                         });
    }
    ~EngineHiddenPage() override {
        m_host->disarm();
        dropLater(m_page);
    }

    bool addBootstrap() {
        const QString bridge = bootstrapScript();
        if (bridge.isEmpty()) return false;
        QWebEngineScript bootstrap;
        bootstrap.setName(QStringLiteral("gate-bootstrap"));
        bootstrap.setSourceCode(bridge);
        bootstrap.setWorldId(kIsolatedWorld);
        bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bootstrap.setRunsOnSubFrames(false);
        m_page->scripts().insert(bootstrap);
        return true;
    }

    void load(const QUrl& url) override { m_page->load(url); }
    QUrl url() const override { return m_page->url(); }
    void runScript(const QString& script, std::function<void(const QVariant&)> done) override {
        if (done) {
            m_page->runJavaScript(script, kIsolatedWorld, std::move(done));
        } else {
            m_page->runJavaScript(script, kIsolatedWorld);
        }
    }
    qint64 renderProcessPid() const override { return m_page->renderProcessPid(); }

  private:
    Hooks m_hooks;
    QWebEnginePage* m_page;
    BridgeHost* m_host = nullptr;
};

// The view's page: hands navigations and console lines to the hooks. The hooks are shared with
// the view's owner, which empties them when it goes: a page freed later answers nothing.
using SharedHooks = std::shared_ptr<ChatView::Hooks>;

class ChatPage;

// Chat pages not yet freed: their scripts could still write to the profile.
std::set<ChatPage*>& livePages() {
    static std::set<ChatPage*> pages;
    return pages;
}

class ChatPage : public QWebEnginePage {
  public:
    ChatPage(SharedHooks hooks, QObject* parent)
        : QWebEnginePage(chatProfile(), parent), m_hooks(std::move(hooks)) {
        livePages().insert(this);
    }
    ~ChatPage() override { livePages().erase(this); }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return m_hooks->navigation ? m_hooks->navigation(url, isMainFrame) : false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        if (m_hooks->consoleMessage) m_hooks->consoleMessage(message);
    }

  private:
    SharedHooks m_hooks;
};

// Hands the user's own input in the view to the hook. The engine draws into a child widget of the
// view (made when the first page loads, made anew after a crash), which gets the input.
class InputWatch : public QObject {
  public:
    InputWatch(QWidget* view, SharedHooks hooks) : QObject(view), m_hooks(std::move(hooks)) {
        view->installEventFilter(this);
        for (QWidget* child : view->findChildren<QWidget*>()) child->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ChildAdded:
                if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                    child->installEventFilter(this);
                break;
            case QEvent::MouseButtonPress:
            case QEvent::TouchBegin:
                acted();
                break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) acted();
                break;
            }
            default:
                break;
        }
        return false;
    }

  private:
    void acted() {
        if (auto hook = m_hooks->userAction) hook();
    }
    SharedHooks m_hooks;
};

// What the page's own origin keeps besides cookies, emptied from inside the page: the engine has
// no call that deletes a running profile's storage. Sets a flag once every database is gone or
// the engine said it cannot be yet (another connection still open: it goes when that closes).
const char* const kEmptyStorageScript = R"JS((function () {
  var done = function () { window.__halvenorStorageEmptied = true; };
  try { localStorage.clear(); } catch (e) {}
  try { sessionStorage.clear(); } catch (e) {}
  try {
    if (!window.indexedDB || !indexedDB.databases) { done(); return; }
    indexedDB.databases().then(function (list) {
      var left = list.length;
      if (!left) { done(); return; }
      list.forEach(function (db) {
        var counted = false;
        var one = function () { if (!counted) { counted = true; if (--left === 0) done(); } };
        var request = indexedDB.deleteDatabase(db.name);
        request.onsuccess = one;
        request.onerror = one;
        request.onblocked = one;
      });
    }, done);
  } catch (e) { done(); }
})();)JS";

constexpr int kEmptyPollMs = 50;
constexpr int kEmptyCapMs = 3000;

// Runs the script in `page`, then `done`: once the page says its storage is empty, when the page
// is gone, or after kEmptyCapMs.
void emptyStorageOf(QWebEnginePage* page, std::function<void()> done) {
    QPointer<QWebEnginePage> alive(page);
    page->runJavaScript(QString::fromUtf8(kEmptyStorageScript), QWebEngineScript::MainWorld);
    auto finished = std::make_shared<bool>(false);
    auto finish = [finished, done] {
        if (*finished) return;
        *finished = true;
        done();
    };
    auto* poll = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, alive, waited, finished, finish] {
        *waited += kEmptyPollMs;
        if (*finished || !alive || *waited > kEmptyCapMs) {
            poll->deleteLater();
            finish();
            return;
        }
        alive->runJavaScript(QStringLiteral("window.__halvenorStorageEmptied === true"),
                             QWebEngineScript::MainWorld, [finish](const QVariant& emptied) {
                                 if (emptied.toBool()) finish();
                             });
    });
    poll->start(kEmptyPollMs);
}

// The origins the chat views showed in this run: a page closed before a sign-out left its
// storage there too.
std::set<QString>& shownOrigins() {
    static std::set<QString> origins;
    return origins;
}

QString originOf(const QUrl& url) {
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
}

class EngineChatView;

std::vector<EngineChatView*>& liveViews() {
    static std::vector<EngineChatView*> views;
    return views;
}

class EngineChatView : public ChatView {
  public:
    EngineChatView(QWidget* parent, Hooks hooks)
        : m_hooks(std::make_shared<Hooks>(std::move(hooks))), m_view(new QWebEngineView(parent)) {
        m_page = new ChatPage(m_hooks, m_view);
        m_page->setBackgroundColor(Qt::transparent);
        // Unknown schemes must reach the navigation hook, which decides what they do.
        m_page->settings()->setUnknownUrlSchemePolicy(
            QWebEngineSettings::AllowAllUnknownUrlSchemes);
        m_view->setPage(m_page);
        m_view->setZoomFactor(1.0);
        SharedHooks shared = m_hooks;
        QObject::connect(
            m_page, &QWebEnginePage::loadingChanged, m_view,
            [shared](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                    const QString origin = originOf(info.url());
                    if (info.url().scheme().startsWith(QLatin1String("http")))
                        shownOrigins().insert(origin);
                    if (shared->loadSucceeded) shared->loadSucceeded();
                } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    // A navigation the hook refused is no failure of the page.
                    if (info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain &&
                        info.errorCode() == -3)
                        return;
                    if (shared->loadFailed) shared->loadFailed(info.errorString());
                }
            });
        QObject::connect(m_page, &QWebEnginePage::newWindowRequested, m_view,
                         [shared](QWebEngineNewWindowRequest& request) {
                             if (shared->newWindow) shared->newWindow(request.requestedUrl());
                         });
        new InputWatch(m_view, m_hooks);
        liveViews().push_back(this);
    }
    ~EngineChatView() override {
        std::erase(liveViews(), this);
        *m_hooks = Hooks{};
        dropView();
    }

    // The profile's data is about to go: the page goes first, and the owner is told last, since
    // it may free this object.
    void closeForForget() {
        const std::function<void()> closed = m_hooks->closedByEngine;
        *m_hooks = Hooks{};
        dropView();
        if (closed) closed();
    }

    // Empties the page's own storage (emptyStorageOf); `done` runs once it is over.
    void emptyStorage(std::function<void()> done) {
        if (!m_view) {
            done();
            return;
        }
        emptyStorageOf(m_page, std::move(done));
    }
    QUrl url() const override { return m_view ? m_page->url() : QUrl(); }

    QWidget* widget() override { return m_view; }
    void load(const QUrl& url) override {
        if (m_view) m_page->load(url);
    }

    QString title() const override { return m_view ? m_page->title() : QString(); }
    void runScript(const QString& script) override {
        if (m_view) m_page->runJavaScript(script, QWebEngineScript::MainWorld);
    }

  private:
    // Off screen at once and freed from the event loop, its page with it: this may run inside a
    // page signal.
    void dropView() {
        if (!m_view) return;
        m_page->disconnect(m_view);
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }

    SharedHooks m_hooks;
    QPointer<QWebEngineView> m_view;
    ChatPage* m_page = nullptr;
};

std::unique_ptr<HiddenPage> makeHiddenPage(HiddenPage::Hooks hooks, QString* error) {
    auto page = std::make_unique<EngineHiddenPage>(std::move(hooks));
    if (!page->addBootstrap()) {
        if (error) *error = QStringLiteral("no channel script");
        return nullptr;
    }
    return page;
}

std::unique_ptr<ChatView> makeChatView(QWidget* parent, ChatView::Hooks hooks, QString*) {
    return std::make_unique<EngineChatView>(parent, std::move(hooks));
}

// The store carries out its calls in order and reports every cookie it adds: once a marker set
// after the deletion is reported, the deletion is done. The marker lives for the session only.
void deleteCookies(QWebEngineProfile* profile, std::function<void()> done) {
    QWebEngineCookieStore* store = profile->cookieStore();
    store->deleteAllCookies();
    const QUrl origin(QStringLiteral("https://forget.halvenor.invalid/"));
    const QNetworkCookie marker(QByteArrayLiteral("halvenor-forget"),
                                QByteArray::number(QRandomGenerator::global()->generate64(), 36));
    auto* watch = new QObject(store);
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, watch,
                     [store, watch, origin, marker, done](const QNetworkCookie& cookie) {
                         if (cookie.name() != marker.name() || cookie.value() != marker.value())
                             return;
                         watch->disconnect(store);
                         watch->deleteLater();
                         store->deleteCookie(cookie, origin);
                         done();
                     });
    store->setCookie(marker, origin);
}

void clearProfiles(std::function<void()> cookiesGone) {
    const QList<QWebEngineProfile*> profiles = openProfiles().values();
    auto left = std::make_shared<qsizetype>(profiles.size());
    for (QWebEngineProfile* p : profiles) {
        p->clearHttpCache();
        deleteCookies(p, [left, cookiesGone] {
            if (--*left == 0 && cookiesGone) cookiesGone();
        });
    }
    if (profiles.isEmpty() && cookiesGone) cookiesGone();
}

void closeAndClear(std::function<void()> cookiesGone) {
    const std::vector<EngineChatView*> views = liveViews();
    for (EngineChatView* view : views) {
        // An owner told before may have freed this one.
        if (std::find(liveViews().begin(), liveViews().end(), view) != liveViews().end())
            view->closeForForget();
    }
    if (livePages().empty()) {
        clearProfiles(std::move(cookiesGone));
        return;
    }
    // Cleared after the last page is freed, from the event loop rather than its destructor.
    auto started = std::make_shared<bool>(false);
    for (ChatPage* page : livePages()) {
        QObject::connect(page, &QObject::destroyed, qApp, [started, cookiesGone] {
            if (*started || !livePages().empty()) return;
            *started = true;
            QTimer::singleShot(0, qApp, [cookiesGone] { clearProfiles(cookiesGone); });
        });
    }
}

// An empty page of `origin`, made of text (nothing is fetched), empties that origin's storage.
void emptyOrigin(const QString& origin, std::function<void()> done) {
    auto* page = new QWebEnginePage(chatProfile(), qApp);
    auto once = std::make_shared<bool>(false);
    auto finish = [page, once, done] {
        if (*once) return;
        *once = true;
        dropLater(page);
        done();
    };
    QObject::connect(page, &QWebEnginePage::loadFinished, page,
                     [page, finish](bool) { emptyStorageOf(page, finish); });
    QTimer::singleShot(2 * kEmptyCapMs, page, finish);
    page->setContent(QByteArrayLiteral("<!doctype html><title></title>"),
                     QStringLiteral("text/html"), QUrl(origin + u'/'));
}

void forgetData(std::function<void()> cookiesGone) {
    const std::vector<EngineChatView*> views = liveViews();
    std::set<QString> closed = shownOrigins();
    for (EngineChatView* view : views) closed.erase(originOf(view->url()));
    const size_t count = views.size() + closed.size();
    if (count == 0) {
        closeAndClear(std::move(cookiesGone));
        return;
    }
    // Each open page empties its storage before it closes, and an empty page does it for each
    // origin no open page shows; then all close together.
    auto left = std::make_shared<size_t>(count);
    auto one = [left, cookiesGone] {
        if (--*left == 0) closeAndClear(cookiesGone);
    };
    for (EngineChatView* view : views) view->emptyStorage(one);
    for (const QString& origin : closed) emptyOrigin(origin, one);
}

}  // namespace
}  // namespace web_engine

extern "C" Q_DECL_EXPORT const web_engine::Api* HalvenorWebApi() {
    // Loaded after the application object exists, so the engine's own start-up hook cannot pick
    // its scene-graph backend; it draws through OpenGL, which must be chosen before any Quick
    // window is made.
    static const bool chosen = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
        return true;
    }();
    (void)chosen;
    static const web_engine::Api api{&web_engine::makeHiddenPage, &web_engine::makeChatView,
                                     &web_engine::forgetData};
    return &api;
}

#include "engine_views.moc"
