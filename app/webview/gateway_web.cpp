#include "app/webview/gateway_web.h"

#include <QFile>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "app/diag/diag_log.h"

namespace {

// Our scripts and the channel to the host live in this world, apart from the page's own.
constexpr quint32 kWorld = QWebEngineScript::ApplicationWorld;

// One profile for the hidden page, so the panel's cookies last across runs; it keeps its data
// where the runner put the web views' data folder.
QWebEngineProfile* gatewayProfile() {
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QStringLiteral("halvenor-gateway"), qApp);
        QString folder = qEnvironmentVariable("WEBVIEW2_USER_DATA_FOLDER");
        if (!folder.isEmpty()) {
            p->setPersistentStoragePath(folder + QStringLiteral("/gateway"));
            p->setCachePath(folder + QStringLiteral("/gateway-cache"));
        }
        return p;
    }();
    return profile;
}

// Connects the isolated world to the host object; answers posted before the channel is up are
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

// Put in front of every request script: defines this world's Gate once.
const char* const kGateShim = R"((function () {
  if (typeof Gate === 'object' && Gate && typeof Gate.postMessage === 'function') return;
  window.Gate = { postMessage: function (m) {
    try {
      if (window.__gateHost) window.__gateHost.post(String(m));
      else (window.__gateQueue = window.__gateQueue || []).push(String(m));
    } catch (e) {}
  } };
})();)";

const char* const kVisibleText =
    "(function(){var b=document.body?document.body.innerText:'';"
    "return (b+' '+document.title).slice(0,2000);})()";

void log(const QString& text) {
    DiagLog::add(QStringLiteral("网关: ") + text);
}

}  // namespace

void GateHost::post(const QString& message) {
    // An answer counts only while the page is still the bound panel's own page.
    if (m_owner.m_disposed || m_owner.pageOrigin() != originOf(m_owner.m_boundBase)) return;
    AirportGateway::instance().onMessage(message);
}

void WindowsWebPort::runJavaScript(const QString& script) {
    m_owner.evalNoWait(script);
}

QString WindowsWebPort::currentOrigin() const {
    return m_owner.pageOrigin();
}

WindowsGatewayWeb::WindowsGatewayWeb(QStringList bases, PageFactory makePage, QObject* parent)
    : QObject(parent), m_bases(std::move(bases)), m_makePage(std::move(makePage)) {
    boot();
}

WindowsGatewayWeb::~WindowsGatewayWeb() {
    m_disposed = true;
    m_loadTimer.stop();
    m_retryTimer.stop();
    m_settleTimer.stop();
    AirportGateway::instance().releaseWeb(&m_port);
    if (m_page) m_page->disconnect(this);
    m_page.reset();
}

void WindowsGatewayWeb::boot() {
    try {
        m_page = m_makePage ? m_makePage() : std::make_unique<QWebEnginePage>(gatewayProfile());
        const QString bridge = bootstrapScript();
        // Without the page or the channel script no answer could come back to the host.
        if (!m_page || bridge.isEmpty()) {
            fail(QStringLiteral("无界面网页框起来了但拿不到控制器"));
            return;
        }
        m_channel = std::make_unique<QWebChannel>();
        m_channel->registerObject(QStringLiteral("gateHost"), &m_host);
        m_page->setWebChannel(m_channel.get(), kWorld);

        QWebEngineScript bootstrap;
        bootstrap.setName(QStringLiteral("gate-bootstrap"));
        bootstrap.setSourceCode(bridge);
        bootstrap.setWorldId(kWorld);
        bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bootstrap.setRunsOnSubFrames(false);
        m_page->scripts().insert(bootstrap);

        connect(m_page.get(), &QWebEnginePage::loadFinished, this, &WindowsGatewayWeb::onFinished);
        connect(m_page.get(), &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                    onRenderProcessGone(int(status), exitCode);
                });
    } catch (const std::exception& e) {
        fail(QStringLiteral("无界面网页框起不来:") + QString::fromUtf8(e.what()));
        return;
    }
    loadNextUntried();
}

void WindowsGatewayWeb::fail(const QString& reason) {
    // The element stays mounted but idle: no page, no port, no further rounds.
    m_failed = true;
    m_loadTimer.stop();
    m_retryTimer.stop();
    m_settleTimer.stop();
    AirportGateway::instance().releaseWeb(&m_port);
    dropPage();
    log(QStringLiteral("⚠️ Windows ") + reason +
        QStringLiteral("(网页兜底不可用,退回普通请求)"));
    AirportGateway::instance().markWebExhausted();
}

void WindowsGatewayWeb::onRenderProcessGone(int status, int exitCode) {
    if (m_disposed || m_failed) return;
    // A page whose renderer is gone runs no script, so its requests could only time out.
    static const char* const kStatus[] = {"正常退出", "异常退出", "崩溃", "被杀"};
    const QString how =
        status >= 0 && status < 4 ? QString::fromUtf8(kStatus[status]) : QString::number(status);
    fail(QStringLiteral("无界面网页框起不来:渲染进程%1(退出码 %2)").arg(how).arg(exitCode));
}

void WindowsGatewayWeb::dropPage() {
    // Called from the page's own signals too, so it is freed from the event loop.
    if (m_page) {
        m_page->disconnect(this);
        m_page.release()->deleteLater();
    }
    if (m_channel) m_channel.release()->deleteLater();
}

QStringList WindowsGatewayWeb::urls() const {
    QStringList ordered = AirportGateway::instance().orderedBases();
    return ordered.isEmpty() ? m_bases : ordered;
}

void WindowsGatewayWeb::loadNextUntried() {
    if (m_failed) return;
    for (const QString& base : urls()) {
        if (!m_tried.contains(base)) {
            load(base);
            return;
        }
    }
    AirportGateway::instance().markWebExhausted();
    if (m_disposed || m_rounds >= kExtraRounds) return;
    ++m_rounds;
    m_retryTimer.start(kRoundPauseMs, [this] {
        if (m_disposed || m_loaded) return;
        m_tried.clear();
        loadNextUntried();
    });
}

void WindowsGatewayWeb::load(const QString& base) {
    if (base.isEmpty() || !m_page) return;
    m_retryTimer.stop();
    m_tried.insert(base);
    m_boundBase = base;
    AirportGateway::instance().bind(&m_port, base);
    QUrl root(base);
    if (!root.isValid() || root.host().isEmpty()) {
        tryNext();
        return;
    }
    root.setPath(QStringLiteral("/"));
    root.setQuery(QString());
    root.setFragment(QString());
    m_page->load(root);
    m_loadTimer.start(kLoadCapMs, [this] {
        if (!m_loaded) tryNext();
    });
}

void WindowsGatewayWeb::tryNext() {
    if (!m_loaded) loadNextUntried();
}

void WindowsGatewayWeb::onFinished(bool ok) {
    if (m_loaded || m_disposed) return;
    if (!ok) {
        tryNext();
        return;
    }
    QPointer<WindowsGatewayWeb> self(this);
    m_page->runJavaScript(QString::fromLatin1(kVisibleText), kWorld,
                          [self](const QVariant& result) {
                              if (!self || self->m_loaded || self->m_disposed) return;
                              QString text = result.toString().toLower();
                              if (text.contains(QLatin1String("error 1020")) ||
                                  text.contains(QLatin1String("you have been blocked"))) {
                                  self->tryNext();
                                  return;
                              }
                              self->m_loaded = true;
                              self->m_loadTimer.stop();
                              self->m_settleTimer.start(kSettleMs, [self] {
                                  if (self && !self->m_disposed)
                                      AirportGateway::instance().markReady();
                              });
                          });
}

void WindowsGatewayWeb::evalNoWait(const QString& script) {
    if (!m_page || m_disposed || m_failed) return;
    m_page->runJavaScript(QString::fromLatin1(kGateShim) + QLatin1Char('\n') + script, kWorld);
}

QString WindowsGatewayWeb::pageOrigin() const {
    if (!m_page) return {};
    return originOf(m_page->url().toString());
}

namespace gateway_web {

std::unique_ptr<WindowsGatewayWeb> buildGatewayWeb(const QStringList& bases) {
    return std::make_unique<WindowsGatewayWeb>(bases);
}

GatewayWebMount::GatewayWebMount(QStringList bases, QObject* parent)
    : QObject(parent), m_bases(std::move(bases)) {
    auto& signal = AirportGateway::instance().webFallbackSignal();
    connect(&signal, &WebFallbackSignal::changed, this, &GatewayWebMount::apply);
    apply(signal.value());
}

void GatewayWebMount::apply(bool on) {
    if (on && !m_web) {
        m_web = buildGatewayWeb(m_bases);
    } else if (!on) {
        m_web.reset();
    }
}

}  // namespace gateway_web
