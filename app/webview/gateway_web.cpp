#include "app/webview/gateway_web.h"

#include <QPointer>
#include <QUrl>

#include "app/diag/diag_log.h"

namespace {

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

void webLog(const QString& text) {
    DiagLog::add(QStringLiteral("网关: ") + text);
}

}  // namespace

void WindowsGatewayWeb::onPosted(const QString& message) {
    // An answer counts only while the page is still the bound panel's own page.
    if (m_disposed || pageOrigin() != originOf(m_boundBase)) return;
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
    m_page.reset();
}

void WindowsGatewayWeb::boot() {
    web_engine::HiddenPage::Hooks hooks;
    hooks.loadFinished = [this](bool ok) { onFinished(ok); };
    hooks.renderProcessGone = [this](int status, int exitCode) {
        onRenderProcessGone(status, exitCode);
    };
    hooks.posted = [this](const QString& message) { onPosted(message); };
    QString error;
    try {
        if (m_makePage) {
            m_page = m_makePage(std::move(hooks), &error);
        } else if (const web_engine::Api* engine = web_engine::api(&error)) {
            m_page = engine->makeHiddenPage(std::move(hooks), &error);
        }
    } catch (const std::exception& e) {
        fail(QStringLiteral("无界面网页框起不来:") + QString::fromUtf8(e.what()));
        return;
    }
    // Without the page or the channel script no answer could come back to the host. An engine
    // that could not be loaded or started says why.
    if (!m_page) {
        fail(error.isEmpty() ? QStringLiteral("无界面网页框起来了但拿不到控制器")
                             : QStringLiteral("无界面网页框起不来:") + error);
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
    webLog(QStringLiteral("⚠️ Windows ") + reason +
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
    // Safe from the page's own signals: the engine frees the page itself from the event loop.
    m_page.reset();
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
    m_page->runScript(QString::fromLatin1(kVisibleText), [self](const QVariant& result) {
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
            if (self && !self->m_disposed) AirportGateway::instance().markReady();
        });
    });
}

void WindowsGatewayWeb::evalNoWait(const QString& script) {
    if (!m_page || m_disposed || m_failed) return;
    m_page->runScript(QString::fromLatin1(kGateShim) + QLatin1Char('\n') + script);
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
