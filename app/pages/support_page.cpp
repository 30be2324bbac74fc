/*
 * Shows the customer-service chat in a page laid over the app, with the system browser as the way
 * out when the embedded view cannot be built, fails to load or is not ready in time.
 * SupportEntry::open gathers the account facts, and push puts the page on its host and waits until
 * it closes. Once the chat address has loaded, a script is injected that reports back through
 * console messages, and the ready message lifts the cover. One timer carries first the load limit
 * and then the ready limit. The flags for shown, loading, hidden view and hand-over decide which
 * late callbacks still count.
 */
#include "app/pages/support_page.h"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonValue>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/account/purchase_flow.h"
#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/net/net_client.h"
#include "app/panel/airport_session.h"
#include "app/prefs/store.h"
#include "app/services/support_bridge.h"
#include "app/ui/clipboard.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_route.h"
#include "app/ui/icons.h"
#include "app/ui/message_bar.h"
#include "app/ui/plain_label.h"

#ifndef HALVENOR_CHAT_BASE
// The guard lets a build supply its own base; a non-empty chatBaseOverride() still wins over
// either value at run time.
#define HALVENOR_CHAT_BASE "https://go.crisp.chat"
#endif

namespace {

void supportLog(const QString& text) {
    DiagLog::add(QStringLiteral("客服: ") + text);
}

// Returned by reference so that setChatBaseForTest writes the very string chatBase reads. Being
// local to the function, it is built on first use. Empty means no override.
QString& chatBaseOverride() {
    static QString base;
    return base;
}

// Turns text into a quoted JSON string. The text goes into a one-element array, which
// QJsonDocument can write, and the two brackets are then cut off: a"b becomes ["a\"b"] and leaves
// "a\"b".
QString jsonText(const QString& text) {
    return QString::fromUtf8(
               QJsonDocument::fromVariant(QVariantList{text}).toJson(QJsonDocument::Compact))
        .chopped(1)
        .mid(1);
}

// The argument is a JSON object that becomes P; H is the reporting function onLoadFinished wraps
// around the script. It looks for the chat object every 200 ms and reports crispReady false on the
// 101st miss, after about 20 s. The reset runs first, so that the email, nickname and data land in
// the new session. Each command has its own try, so one failure does not stop the rest. The
// greeting goes out at once if the session id is known, otherwise on session:loaded, and the
// greeted flag keeps it to one per injection.
const char* const kInjectBody = R"JS((function () {
  var P = %1;
  var post = function (name, arg) { try { H(name, arg); } catch (e) {} };
  var tries = 0;
  var timer = setInterval(function () {
    var c = window.$crisp;
    if (!c || typeof c.push !== 'function') {
      tries += 1;
      if (tries > 100) { clearInterval(timer); post('crispReady', false); }
      return;
    }
    clearInterval(timer);
    try {
      var run = function (cmd) { try { c.push(cmd); } catch (e) {} };
      if (P.reset) { run(['do', 'session:reset']); post('crispDidReset'); }
      if (P.email) run(['set', 'user:email', [P.email]]);
      if (P.nickname) run(['set', 'user:nickname', [P.nickname]]);
      var pairs = [];
      Object.keys(P.meta).forEach(function (k) {
        var v = P.meta[k];
        if (v !== null && v !== undefined && String(v) !== '') pairs.push([k, String(v)]);
      });
      if (pairs.length) run(['set', 'session:data', [pairs]]);
      run(['do', 'chat:show']);
      run(['do', 'chat:open']);
      run(['config', 'hide:on:away', [false]]);
      post('crispReady', true);
      window.open = function (u) {
        try { if (u) window.location.href = 'qvext:' + String(u); } catch (e) {}
        return null;
      };
      // A link meant for a new window goes the same way: the view opens no windows.
      document.addEventListener('click', function (ev) {
        try {
          var a = ev.target && ev.target.closest ? ev.target.closest('a[href]') : null;
          var to = a ? String(a.getAttribute('target') || '').toLowerCase() : '';
          if (!a || !to || to === '_self' || to === '_top' || to === '_parent') return;
          ev.preventDefault();
          window.location.href = 'qvext:' + a.href;
        } catch (e) {}
      }, true);
      if (P.base) {
        var greeted = false;
        var greet = function (id) {
          if (greeted || !id) return;
          greeted = true;
          try {
            fetch(P.base + '/public/intro', {
              method: 'POST',
              headers: { 'Content-Type': 'application/json' },
              body: JSON.stringify({ website_id: P.wid, session_id: id })
            }).catch(function () {});
          } catch (e) {}
        };
        var id = null;
        try { id = c.get('session:identifier'); } catch (e) {}
        if (id) greet(id);
        else run(['on', 'session:loaded', function (sid) { greet(sid); }]);
      }
    } catch (e) {}
  }, 200);
})();)JS";

QPushButton* textButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{color:#8AB4FF;background:transparent;border:none;padding:6px 10px;"
        "font-size:14px;}QPushButton:hover{color:#B5CEFF;}"));
    return button;
}

}  // namespace

// The website id addresses the chat, so a brand without one gets no entry and SupportTextLink
// returns null for it.
bool SupportEntry::visible(const BrandConfig& config) {
    return !config.crispId.isEmpty();
}

// Counts in units of 1024 cubed bytes with two decimals: 1610612736 gives "1.50 GB", and 0 gives
// "0.00 GB".
QString SupportEntry::gb(qint64 bytes) {
    return QString::number(double(bytes) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

// The client and brand facts are there even when nobody is signed in; plan, traffic and expiry
// follow only when a session is stored. The figures come from that stored session, without asking
// the panel.
SupportMeta SupportEntry::meta(const BrandConfig& config) {
    SupportMeta meta{{QStringLiteral("client"), net_client::kClientUserAgent},
                     {QStringLiteral("brand"), config.appName}};
    const std::optional<QJsonObject> stored = Store::getSession();
    if (!stored) return meta;
    const AirportSession session = AirportSession::fromJson(*stored);
    meta.emplace_back(QStringLiteral("plan"),
                      session.planName.isEmpty() ? QStringLiteral("无套餐") : session.planName);
    meta.emplace_back(QStringLiteral("traffic_used"), gb(session.used));
    meta.emplace_back(QStringLiteral("traffic_total"), gb(session.total));
    // A missing expiry, zero and a negative value all fall below 1 and read as unlimited.
    // Otherwise the seconds become a local calendar day, so 86400 gives 1970-01-02 in a UTC zone.
    const qint64 expiry = session.expiredAt.value_or(0);
    meta.emplace_back(QStringLiteral("expire"),
                      expiry < 1 ? QStringLiteral("长期")
                                 : QDateTime::fromSecsSinceEpoch(expiry).toLocalTime().toString(
                                       QStringLiteral("yyyy-MM-dd")));
    return meta;
}

// The config is taken by value because a coroutine can outlive the caller's object; the copy lives
// in its frame.
QCoro::Task<> SupportEntry::open(QWidget* context, BrandConfig config) {
    QPointer<QWidget> caller(context);
    SupportPageWindows page;
    page.websiteId = config.crispId;
    page.greetBase = config.crispGreetBase;
    page.email = Store::getEmail();
    // The part before the first @ serves as nickname: ann@host gives ann, and a text without @ is
    // used whole.
    page.nickname = page.email.isEmpty() ? QString() : page.email.section(u'@', 0, 0);
    page.meta = meta(config);
    // A caller that is gone or hidden means the user has left that screen, so no chat is laid over
    // whatever is there now.
    if (!caller || !caller->isVisible()) co_return;
    co_await SupportPageWindowsState::push(caller, std::move(page));
}

// Returns null when the brand has no chat, so the caller must check before placing it in a layout.
// The click handler keeps its own copy of the config, since the reference may not last as long as
// the button.
QWidget* SupportTextLink(const BrandConfig& config, QWidget* parent) {
    if (!SupportEntry::visible(config)) return nullptr;
    auto* button = new QPushButton(loc::L().meSupportLoginTrouble(), parent);
    button->setObjectName(QStringLiteral("supportTextLink"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(icons::icon(icons::Glyph::support, QColor(0x8A, 0xB4, 0xFF), 18));
    button->setStyleSheet(QStringLiteral(
        "QPushButton{color:#8AB4FF;background:transparent;border:none;padding:6px 10px;}"));
    QObject::connect(button, &QPushButton::clicked, button,
                     [button, config] { spawn(SupportEntry::open(button, config)); });
    return button;
}

namespace support_window_windows {

// Trailing slashes are cut because hostedChatUrl appends a path that begins with one: "host//"
// becomes "host". The base is worked out afresh on each call, so hostedChatUrl and
// showsChatService follow a changed override at once.
QString chatBase() {
    const QString base =
        chatBaseOverride().isEmpty() ? QStringLiteral(HALVENOR_CHAT_BASE) : chatBaseOverride();
    QString trimmed = base.trimmed();
    while (trimmed.endsWith(u'/')) trimmed.chop(1);
    return trimmed;
}

void setChatBaseForTest(const QString& base) {
    chatBaseOverride() = base;
}

// Percent-encoding keeps characters such as & and + from being read as query syntax: a+b@c becomes
// a%2Bb%40c. The result is plain ASCII, so fromLatin1 loses nothing. A blank email leaves its
// parameter out altogether.
QString hostedChatUrl(const QString& email, const QString& siteId) {
    QString url = chatBase() + QStringLiteral("/chat/embed/?website_id=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(siteId.trimmed()));
    const QString mail = email.trimmed();
    if (!mail.isEmpty())
        url += QStringLiteral("&user_email=") + QString::fromLatin1(QUrl::toPercentEncoding(mail));
    return url;
}

// Builds the object literal that the script body reads as P. Each text passes through jsonText, so
// quotes, backslashes and line breaks in a name or plan stay inside their string.
QString buildCrispInjectJs(const QString& email, const QString& greetBase, const SupportMeta& meta,
                           const QString& nickname, bool reset, const QString& siteId) {
    QString base = greetBase.trimmed();
    while (base.endsWith(u'/')) base.chop(1);
    // Written by hand so the agent sees the facts in their order.
    QString metaText = QStringLiteral("{");
    for (size_t i = 0; i < meta.size(); ++i) {
        if (i > 0) metaText += u',';
        metaText += jsonText(meta[i].first) + u':' + jsonText(meta[i].second);
    }
    metaText += u'}';
    // The arg overload with several strings replaces all the places in one pass. A nickname that
    // holds "%5" therefore stays as typed; chained single calls would fill it with the next value.
    QString data =
        QStringLiteral(
            "{\"wid\":%1,\"base\":%2,\"email\":%3,\"nickname\":%4,"
            "\"meta\":%5,\"reset\":%6}")
            .arg(jsonText(siteId.trimmed()), jsonText(base), jsonText(email), jsonText(nickname),
                 metaText, reset ? QStringLiteral("true") : QStringLiteral("false"));
    // Keeps a closing tag inside a value from ending a script element. In a JavaScript string \/
    // means the same as /, so the values do not change.
    data.replace(QStringLiteral("</"), QStringLiteral("<\\/"));
    return QString::fromUtf8(kInjectBody).arg(data);
}

// Undoes the format written by the handler in onLoadFinished: prefix, token, colon, name, colon,
// argument. After the head, "crispReady:true" splits into crispReady and true. Only the first
// colon splits, so an argument may hold more of them, and without one the argument is empty.
// Ordinary console output gives nullopt.
std::optional<ScriptMessage> parseConsoleMessage(const QString& message, const QString& token) {
    const QString head = QString::fromLatin1(kConsolePrefix) + token + u':';
    if (!message.startsWith(head)) return std::nullopt;
    const QString rest = message.mid(head.size());
    const qsizetype colon = rest.indexOf(u':');
    return ScriptMessage{colon < 0 ? rest : rest.left(colon),
                         colon < 0 ? QString() : rest.mid(colon + 1)};
}

}  // namespace support_window_windows

SupportPageWindowsState::SupportPageWindowsState(SupportPageWindows page, QWidget* parent)
    : QWidget(parent), m_page(std::move(page)) {
    // A fresh random token for each page marks the injected script's messages among the rest of
    // the console output. Base 36 yields only digits and lower-case letters, so it holds no colon
    // to upset the parsing and needs no quoting inside the script.
    m_token = QString::number(QRandomGenerator::global()->generate64(), 36);
    setObjectName(QStringLiteral("supportPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#supportPage{background:#0F1420;}"));
    // Without a focus policy set here, Escape might not reach keyPressEvent; push gives the page
    // the focus once it is placed.
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("supportBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#supportBar{background:#0F1420;}"));
    bar->setFixedHeight(52);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    auto* back = textButton(QStringLiteral("‹"), bar);
    back->setObjectName(QStringLiteral("supportBack"));
    // The appended rule has the same weight as the earlier one, and the later one wins: the size
    // goes from 14px to 24px while colour and padding stay.
    back->setStyleSheet(back->styleSheet() + QStringLiteral("QPushButton{font-size:24px;}"));
    connect(back, &QPushButton::clicked, this, &SupportPageWindowsState::close);
    auto* title = new glass::PlainLabel(QStringLiteral("在线客服"), bar);
    title->setStyleSheet(QStringLiteral("color:white;font-size:17px;font-weight:600;"));
    auto* browser = textButton(QStringLiteral("用浏览器打开"), bar);
    browser->setObjectName(QStringLiteral("supportBrowser"));
    connect(browser, &QPushButton::clicked, this,
            [this] { fallbackToBrowser(QStringLiteral("用户手动点了浏览器")); });
    row->addWidget(back);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(browser);
    column->addWidget(bar);

    // The failure panel, the cover and the chat view all share cell 0,0 of this grid, so
    // visibility and stacking order decide which one the user sees.
    m_body = new QWidget(this);
    auto* grid = new QGridLayout(m_body);
    grid->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body, 1);

    m_failure = new QWidget(m_body);
    m_failure->setObjectName(QStringLiteral("supportFailure"));
    grid->addWidget(m_failure, 0, 0);
    m_failure->hide();

    m_cover = new QWidget(m_body);
    m_cover->setObjectName(QStringLiteral("supportCover"));
    m_cover->setAttribute(Qt::WA_StyledBackground);
    m_cover->setStyleSheet(QStringLiteral("#supportCover{background:#0F1420;}"));
    auto* coverColumn = new QVBoxLayout(m_cover);
    coverColumn->addStretch(1);
    coverColumn->addWidget(glass::spinner(28), 0, Qt::AlignHCenter);
    auto* wait = new glass::PlainLabel(QStringLiteral("正在打开在线客服…"), m_cover);
    wait->setStyleSheet(QStringLiteral("color:rgba(255,255,255,0.75);font-size:14px;"));
    coverColumn->addSpacing(12);
    coverColumn->addWidget(wait, 0, Qt::AlignHCenter);
    coverColumn->addStretch(1);
    grid->addWidget(m_cover, 0, 0);

    // Started before buildView so that the time spent building the view counts too. onLoadFinished
    // starts the same timer again for the next phase. If the page has already settled, as ready or
    // failed, m_loading is false and this does nothing.
    m_timer.start(kLoadMs, [this] {
        if (!m_shown || !m_loading) return;
        supportLog(QStringLiteral("内嵌页 12 秒没加载出来,改用系统浏览器"));
        fallbackToBrowser(QStringLiteral("加载超时"));
    });
    buildView();
    syncBody();
}

// The page can also be destroyed without close(), for example together with its host. The
// coroutine in push would then wait for ever, so the closed signal is set here unless close() has
// set it already.
SupportPageWindowsState::~SupportPageWindowsState() {
    m_shown = false;
    m_timer.stop();
    if (m_host) m_host->removeEventFilter(this);
    if (!m_closed.isSet()) m_closed.set(true);
}

// Completes when the page closes. A QStackedWidget host takes it as a further page and the current
// one is remembered for the way back; any other host gets it as a child that covers its whole
// area.
QCoro::Task<> SupportPageWindowsState::push(QWidget* context, SupportPageWindows page) {
    QWidget* host = glass::overlayHost(context);
    auto* state = new SupportPageWindowsState(std::move(page));
    state->m_host = host;
    if (auto* stack = qobject_cast<QStackedWidget*>(host)) {
        state->m_previous = stack->currentWidget();
        stack->addWidget(state);
        stack->setCurrentWidget(state);
    } else {
        state->setParent(host);
        state->setGeometry(host->rect());
        // No layout manages the page in this case, so the filter makes it follow the host's size.
        host->installEventFilter(state);
        state->show();
        state->raise();
        // Must come after raise(), which would otherwise leave the page above dialogs that are
        // already open.
        glass::keepDialogsOnTop(host);
    }
    state->setFocus();
    // The state is not touched after this point: close() schedules its deletion, so the coroutine
    // keeps just what closed() returned.
    auto closed = state->closed();
    co_await closed;
}

// Returns false so that the host still handles its own events, the resize included.
bool SupportPageWindowsState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) setGeometry(m_host->rect());
    return false;
}

void SupportPageWindowsState::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The m_shown check turns a second call into a no-op, whether it comes from the back button,
// Escape or the fallback. Deletion is deferred because the call can come from the page's own
// button or view. The closed signal is set last, so the waiter in push finds the page already off
// its host.
void SupportPageWindowsState::close() {
    if (!m_shown) return;
    m_shown = false;
    m_timer.stop();
    auto* stack = qobject_cast<QStackedWidget*>(m_host.data());
    if (stack && stack->indexOf(this) >= 0) {
        stack->removeWidget(this);
        // The remembered page may have left the stack in the meantime; then the stack's own choice
        // of current page stands.
        if (m_previous && stack->indexOf(m_previous) >= 0) stack->setCurrentWidget(m_previous);
    }
    if (m_host) m_host->removeEventFilter(this);
    hide();
    deleteLater();
    m_closed.set(true);
}

// Creates the embedded view and starts the chat loading. A missing engine, a view that cannot be
// made and a thrown exception all end in a null m_view, with the reason in error for the log.
void SupportPageWindowsState::buildView() {
    if (m_webHidden) return;
    web_engine::ChatView::Hooks hooks;
    hooks.navigation = [this](const QUrl& url, bool mainFrame) {
        // The answer decides whether the view goes there: true lets it load, false cancels it.
        return onNavigation(url, mainFrame);
    };
    hooks.consoleMessage = [this](const QString& message) { onConsoleMessage(message); };
    hooks.loadSucceeded = [this] { onLoadFinished(); };
    hooks.loadFailed = [this](const QString& description) { onLoadFailed(description); };
    // Which frame asks cannot be told here, so no window is opened: the main frame's own
    // openings come as "qvext:" navigations (the injected script sees to that).
    hooks.newWindow = [](const QUrl& url) {
        if (!url.isEmpty()) supportLog(QStringLiteral("页面要开新窗口,没理会"));
    };
    // Only the moment is noted; takeUserAction later judges whether it is recent enough and uses
    // it up.
    hooks.userAction = [this] { m_userActionAt = appClock().monotonicMs(); };
    hooks.closedByEngine = [this] {
        supportLog(QStringLiteral("账号退出,聊天页随网页数据一起关掉"));
        close();
    };
    QString error;
    try {
        const web_engine::Api* engine = web_engine::api(&error);
        if (engine) m_view = engine->makeChatView(m_body, std::move(hooks), &error);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!m_view) {
        // Later, so the page is on screen before it hands over to the browser.
        QTimer::singleShot(0, this, [this, error] {
            fallbackToBrowser(QStringLiteral("网页组件起不来:") + error);
        });
        return;
    }
    m_view->widget()->setObjectName(QStringLiteral("supportView"));
    static_cast<QGridLayout*>(m_body->layout())->addWidget(m_view->widget(), 0, 0);
    // The view was created after the cover and so lies above it. Raising the cover hides the
    // half-loaded chat until crispReady arrives.
    m_cover->raise();
    supportLog(QStringLiteral("内嵌窗口已建(Windows WebView2)"));
    m_view->load(QUrl(support_window_windows::hostedChatUrl(m_page.email, m_page.websiteId)));
}

void SupportPageWindowsState::onConsoleMessage(const QString& message) {
    const std::optional<support_window_windows::ScriptMessage> parsed =
        support_window_windows::parseConsoleMessage(message, m_token);
    // A page that is not the chat service's may not speak for the chat.
    if (!parsed || !showsChatService()) return;
    onScriptMessage(parsed->name, parsed->argument);
}

// The view's address carries a path and query that the base lacks, so both are reduced with
// originOf before comparing. With no view, or one already given up, the answer is false.
bool SupportPageWindowsState::showsChatService() const {
    if (!m_view || m_webHidden) return false;
    return originOf(m_view->url().toString()) == originOf(support_window_windows::chatBase());
}

void SupportPageWindowsState::onLoadFinished() {
    if (!m_shown || m_webHidden) return;
    // Begins the second phase, from loaded page to running chat. It starts before the origin check
    // on purpose: a page that gets no script cannot report ready, and this limit then sends the
    // user to the browser.
    m_timer.start(kReadyMs, [this] {
        if (!m_shown || m_crispReady) return;
        supportLog(QStringLiteral("Crisp 15 秒没起来,改用系统浏览器"));
        fallbackToBrowser(QStringLiteral("Crisp 没起来"));
    });
    // The account facts go only to the chat service, never to a page a redirect led to.
    if (!showsChatService()) {
        supportLog(QStringLiteral("注入脚本失败 页面不是客服站点(聊天不受影响)"));
        return;
    }
    // The reset flag is read at each injection, and resetDone is called only once the script
    // reports crispDidReset. A load that breaks off earlier therefore does not count as a reset.
    const QString script = support_window_windows::buildCrispInjectJs(
        m_page.email, m_page.greetBase, m_page.meta, m_page.nickname, SupportBridge::shouldReset(),
        m_page.websiteId);
    // JSON.stringify turns the boolean true into the text true, which onScriptMessage compares. A
    // call without an argument, such as crispDidReset, sends an empty one.
    const QString handler =
        QStringLiteral(
            "function (n, a) { console.log('%1%2:' + n + ':' + "
            "(a === undefined ? '' : JSON.stringify(a))); }")
            .arg(QString::fromLatin1(support_window_windows::kConsolePrefix), m_token);
    // Passing the handler as a parameter keeps H, and the token in it, out of the page's global
    // names. Both places are filled in one pass, so a percent sign in the account facts is left
    // alone.
    m_view->runScript(QStringLiteral("(function (H) {\n%1\n})(%2);").arg(script, handler));
    supportLog(QStringLiteral("资料与迎宾脚本已注入"));
}

void SupportPageWindowsState::onLoadFailed(const QString& description) {
    // Once the view has been given up, a late failure from it must not start a second hand-over.
    if (!m_shown || m_webHidden) return;
    supportLog(QStringLiteral("内嵌页加载失败 ") + description);
    fallbackToBrowser(QStringLiteral("页面加载失败:") + description);
}

// Taking the time also clears it, so one click lets at most one address out; a second navigation
// from the same click is refused. The monotonic clock keeps a changed system time from stretching
// or cutting the allowance.
bool SupportPageWindowsState::takeUserAction() {
    const std::optional<int64_t> at = std::exchange(m_userActionAt, std::nullopt);
    return at && appClock().monotonicMs() - *at <= kUserActionMs;
}

bool SupportPageWindowsState::onNavigation(const QUrl& url, bool mainFrame) {
    // The view is on its way out: it goes nowhere and opens nothing.
    if (m_webHidden) return false;
    const QString scheme = url.scheme().toLower();
    // Only the chat itself, never a frame inside it (a widget, an advertisement), and only for
    // the user's own click may hand something to the system.
    if (scheme == QLatin1String("qvext")) {
        // Drops the six characters of "qvext:", so "qvext:mailto:x" leaves "mailto:x".
        const QString target = url.toString().mid(6);
        // takeUserAction stands last because it uses up the click: an empty target or a request
        // from a frame must not spend it.
        if (!target.isEmpty() && mainFrame && takeUserAction())
            PurchaseFlow::launchExternal(target);
        return false;
    }
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
        scheme == QLatin1String("blob"))
        return true;
    // Any other scheme could hand the page's choice of program to the system.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    // Frames inside the chat load in place; only the top page leaves for the browser, and only
    // when the user asked.
    if (!mainFrame) return true;
    // Until the chat is ready the top page may move freely, which redirects on the way to it need.
    // After that each top-level http or https move is cancelled here and can open only in the
    // browser.
    if (m_loading) return true;
    if (takeUserAction()) PurchaseFlow::launchExternal(url.toString());
    return false;
}

// Acts on the two messages the injected script sends and ignores other names. crispReady with
// anything but true means the script gave up, and that goes to the browser without waiting for the
// timer.
void SupportPageWindowsState::onScriptMessage(const QString& name, const QString& argument) {
    if (!m_shown) return;
    if (name == QLatin1String("crispReady")) {
        if (argument == QLatin1String("true")) {
            m_crispReady = true;
            m_timer.stop();
            // Besides lifting the cover through syncBody, this switches onNavigation over to
            // keeping the top page where it is.
            m_loading = false;
            syncBody();
            supportLog(QStringLiteral("Crisp 已就绪"));
        } else {
            fallbackToBrowser(QStringLiteral("Crisp 起不来(页面回执说没成)"));
        }
    } else if (name == QLatin1String("crispDidReset")) {
        SupportBridge::resetDone();
        supportLog(QStringLiteral("上一个账号的会话已清"));
    }
}

// Gives up the embedded view for good and opens the same chat in the browser. On success the page
// closes; otherwise it stays and shows the address. m_fallingBack stops a second trigger during
// the hand-over and is cleared only on failure, so that the retry button can come back here.
void SupportPageWindowsState::fallbackToBrowser(const QString& reason) {
    if (m_fallingBack) return;
    m_fallingBack = true;
    m_timer.stop();
    // Set before the view is dropped, so that a load or navigation callback arriving during the
    // teardown is turned away.
    m_webHidden = true;
    // The view leaves the screen at once; the engine frees it from the event loop.
    m_view.reset();
    supportLog(QStringLiteral("退回系统浏览器(") + reason + u')');
    const QString url = support_window_windows::hostedChatUrl(m_page.email, m_page.websiteId);
    const bool ok = PurchaseFlow::launchExternal(url);
    supportLog(QStringLiteral("系统浏览器") +
               (ok ? QStringLiteral("已打开") : QStringLiteral("打不开")));
    if (!m_shown) return;
    if (ok) {
        close();
        return;
    }
    m_fallingBack = false;
    m_loading = false;
    m_failedUrl = url;
    syncBody();
}

// Matches the body to the state: the cover while loading, the failure panel once m_failedUrl is
// set, and neither when the chat is ready, which leaves the view in sight. The panel is built on
// the first failure, and its layout marks that this is done, so a failed retry does not build it
// twice.
void SupportPageWindowsState::syncBody() {
    if (m_failedUrl && m_failure->layout() == nullptr) {
        auto* column = new QVBoxLayout(m_failure);
        column->setContentsMargins(32, 32, 32, 32);
        column->setSpacing(14);
        column->addStretch(1);
        auto* head = new glass::PlainLabel(QStringLiteral("在线客服打不开"), m_failure);
        head->setStyleSheet(QStringLiteral("color:white;font-size:18px;font-weight:600;"));
        auto* why = new glass::PlainLabel(
            QStringLiteral("这台电脑上的网页组件和默认浏览器都没能打开。\n"
                           "你可以把下面这个网址复制到浏览器里,一样能联系到客服:"),
            m_failure);
        why->setWordWrap(true);
        why->setStyleSheet(QStringLiteral("color:rgba(255,255,255,0.75);font-size:14px;"));
        // Wraps anywhere: a long address must not widen the page past a narrow window.
        auto* address = new QTextEdit(m_failure);
        address->setObjectName(QStringLiteral("supportFailedUrl"));
        address->setPlainText(*m_failedUrl);
        // Read-only text can still be selected, which the copy button relies on when the clipboard
        // refuses.
        address->setReadOnly(true);
        address->setWordWrapMode(QTextOption::WrapAnywhere);
        address->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        address->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        address->setFrameShape(QFrame::NoFrame);
        address->setFixedHeight(64);
        address->setStyleSheet(QStringLiteral(
            "QTextEdit{color:#8AB4FF;font-size:13px;background:rgba(255,255,255,0.06);"
            "padding:6px;border-radius:8px;}"));
        auto* buttons = new QHBoxLayout;
        auto* copy = textButton(QStringLiteral("复制网址"), m_failure);
        copy->setObjectName(QStringLiteral("supportCopy"));
        connect(copy, &QPushButton::clicked, this, [this, address] {
            if (!m_failedUrl) return;
            if (clipboard::copy(*m_failedUrl)) {
                message_bar::show(this, QStringLiteral("网址已复制"), message_bar::Mode::replace,
                                  4000);
                return;
            }
            // Not on the clipboard: leave the address selected for the user's own copy.
            address->selectAll();
            address->setFocus();
            message_bar::show(this, loc::L().homeDiagCopyFailed(), message_bar::Mode::replace,
                              4000);
        });
        auto* retry = textButton(QStringLiteral("再试一次"), m_failure);
        retry->setObjectName(QStringLiteral("supportRetry"));
        // Tries the browser again, not the embedded view, because m_webHidden stays set after the
        // first fallback.
        connect(retry, &QPushButton::clicked, this,
                [this] { fallbackToBrowser(QStringLiteral("用户重试")); });
        buttons->addWidget(copy);
        buttons->addWidget(retry);
        buttons->addStretch(1);
        column->addWidget(head);
        column->addWidget(why);
        column->addWidget(address);
        column->addLayout(buttons);
        column->addStretch(2);
    }
    m_failure->setVisible(m_failedUrl.has_value());
    m_cover->setVisible(m_loading && !m_failedUrl);
    // isVisible() is false while the page itself is not on screen, as in the constructor's call;
    // there buildView has already raised the cover over the view it made.
    if (m_cover->isVisible()) m_cover->raise();
}
