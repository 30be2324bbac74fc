#include "app/app_main.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QThread>
#include <QVBoxLayout>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/diag/diag_scrub.h"
#include "app/home/cards/region_badge.h"
#include "app/l10n/loc.h"
#include "app/licenses.h"
#include "app/net/airport_gateway.h"
#include "app/net/net_client.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/ui/app_perf.h"
#include "app/ui/tokens.h"
#include "app/ui/window_chrome.h"
#include "app/webview/web_data.h"
#include "app/zumo_app.h"
#include "engine/asset_bundle.h"

namespace app_main {

namespace {

QtMessageHandler g_previousHandler = nullptr;
bool g_hooksInstalled = false;
thread_local bool t_inHandler = false;

const char* levelName(QtMsgType type) {
    switch (type) {
        case QtWarningMsg:
            return "Qt warning: ";
        case QtCriticalMsg:
            return "Qt critical: ";
        case QtFatalMsg:
            return "Qt fatal: ";
        default:
            return nullptr;
    }
}

void onToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const char* prefix = levelName(type);
    // A line logged from here must not come back here.
    if (prefix && !t_inHandler) {
        t_inHandler = true;
        const QString line = QLatin1String(prefix) + text;
        auto* app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread()) {
            QMetaObject::invokeMethod(
                app, [line] { DiagLog::add(line); }, Qt::QueuedConnection);
        } else {
            DiagLog::add(line);
            // The process ends right after a fatal message; the batched file must have it.
            if (type == QtFatalMsg) DiagLogFile::flush();
        }
        t_inHandler = false;
    }
    // What the toolkit prints goes out masked too.
    if (g_previousHandler) g_previousHandler(type, context, diag_scrub::scrubDiagnostics(text));
}

const char* tierName(DeviceTier tier) {
    switch (tier) {
        case DeviceTier::high:
            return "high";
    }
    return "high";
}

void onUncaught(const QString& text) {
    // C++ exceptions carry no stack trace, so the line holds the error's text alone.
    DiagLog::add(QStringLiteral("未捕获错误: ") + text);
}

QCoro::Task<BrandConfig> loadConfig(StartOptions options) {
    auto loaded = co_await withTimeout(options.load(), kConfigCapMs);
    if (loaded) co_return std::move(*loaded);
    DiagLog::add(QStringLiteral("配置加载超时(10s),先用【内置】配置启动"));
    co_return co_await options.loadLocal();
}

QCoro::Task<> handOverUrlTestMode(QString mode) {
    const bool taken = co_await VpnBridge::setUrlTestMode(mode);
    DiagLog::add(
        taken ? QStringLiteral("测速方式: 已下发线上配的 ") + mode
              : QStringLiteral("测速方式: ⚠️ 原生层没接这个方法,线上配的 ") +
                    mode + QStringLiteral(" 没生效,用内核默认"));
}

QCoro::Task<> handOverUrlTestTargets(QStringList urls) {
    const QString n = QString::number(urls.size());
    const bool taken = co_await VpnBridge::setUrlTestTargets(urls.join(QLatin1Char('\n')));
    DiagLog::add(
        taken ? QStringLiteral("测速地址: 已下发线上配的 ") + n + QStringLiteral(" 条")
              : QStringLiteral("测速地址: ⚠️ 原生层没接这个方法,线上配的 ") +
                    n + QStringLiteral(" 条没生效,用内核默认"));
}

QLayout* layoutOf(QWidget* contentArea) {
    auto* layout = contentArea->layout();
    if (!layout) {
        layout = new QVBoxLayout(contentArea);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    return layout;
}

// The brand's name as the asset gives it, read at once: the title while the full configuration
// is still on its way.
QString assetAppName(const engine::AssetBundle& assets) {
    auto raw = BrandConfig::localRaw(assets);
    BrandConfig config = raw ? BrandConfig::fromJson(*raw).value_or(BrandConfig::fallback())
                             : BrandConfig::fallback();
    return config.appName;
}

// The title bar and the window buttons over an empty page, from the window's first frame: the
// configuration may take seconds, and the frameless window could be neither moved nor closed
// without them.
void mountStartFrame(QWidget* contentArea, const QString& title) {
    auto* frame = new QWidget(contentArea);
    frame->setObjectName(QString::fromLatin1(kStartFrameName));
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(new WindowTitleBar(title));
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::kPage));
    page->setPalette(palette);
    rows->addWidget(page, 1);
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new WindowResizeEdges(column, frame));
    layoutOf(contentArea)->addWidget(frame);
}

ZumoApp* mount(QWidget* contentArea, BrandConfig config, const engine::AssetBundle* assets) {
    // Server rows draw their flags from the bundle.
    RegionBadge::setFlagSource(assets);
    auto* app = new ZumoApp(std::move(config), contentArea, assets);
    layoutOf(contentArea)->addWidget(app);
    // Gone in the same turn: the window never shows both, nor neither.
    delete contentArea->findChild<QWidget*>(QString::fromLatin1(kStartFrameName),
                                            Qt::FindDirectChildrenOnly);
    return app;
}

}  // namespace

void installErrorHooks() {
    if (g_hooksInstalled) return;
    g_hooksInstalled = true;
    g_previousHandler = qInstallMessageHandler(onToolkitMessage);
    setUnhandledErrorHook(onUncaught);
}

void removeErrorHooksForTest() {
    if (!g_hooksInstalled) return;
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    setUnhandledErrorHook(nullptr);
    g_hooksInstalled = false;
}

void installQuitFlush() {
    static bool installed = false;
    auto* app = QCoreApplication::instance();
    if (installed || !app) return;
    installed = true;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &flushPending);
    // The end of the session may end the process from inside the loop, which then never returns.
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest, app, [] { flushPending(); });
    }
}

void flushPending() {
    // The store first: a write that fails says so in the log, which must reach the file.
    DiagLog::drain();  // lines held for the mask go into the saved ring too
    PrefStore::instance().flushAtQuit();
    DiagLogFile::flush();
}

void registerAssetLicenses(const engine::AssetBundle& assets) {
    const engine::AssetBundle* bundle = &assets;
    LicenseRegistry::add({{QStringLiteral("flag-icons")}, [bundle] {
                              auto bytes = bundle->Read(kFlagLicenseAsset);
                              if (!bytes) return QString();
                              return QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()),
                                                       static_cast<qsizetype>(bytes->size()));
                          }});
}

QCoro::Task<ZumoApp*> start(StartOptions options) {
    // Before anything else: the last account's web data, marked at its sign-out, goes whether or
    // not this run ever shows a page.
    web_data::wipeMarked(nullptr);
    const engine::AssetBundle& assets = *options.assets;
    if (!options.load) options.load = [&assets] { return BrandConfig::load(assets); };
    if (!options.loadLocal)
        options.loadLocal = [&assets] { return BrandConfig::loadLocal(assets); };

    registerAssetLicenses(assets);
    if (options.contentArea) mountStartFrame(options.contentArea, assetAppName(assets));
    co_await net_client::initUserAgent();
    DiagLogFile::header(net_client::appVersionName.isEmpty() ? QStringLiteral("(版本还没算出来)")
                                                             : net_client::appVersionName);
    DiagLog::add(QStringLiteral("App 启动"));
    // From here the store's own problems are logged, those of its loading first.
    PrefStore::setProblemLog(&DiagLog::add);
    DiagLog::add(
        QStringLiteral("机型分档: %1((未初始化))").arg(QLatin1String(tierName(AppPerf::tier()))));

    // An unreadable store answers "" here, which follows the system language.
    loc::localeNotifier().set(loc::localeFromTag(Store::getLocale()));

    BrandConfig config = co_await loadConfig(options);
    AirportGateway::instance().setBases(config.apiBaseUrls);
    if (!config.speedTestMode.isEmpty()) spawn(handOverUrlTestMode(config.speedTestMode));
    if (!config.speedTestUrls.isEmpty()) spawn(handOverUrlTestTargets(config.speedTestUrls));

    if (!options.contentArea) co_return nullptr;
    co_return mount(options.contentArea, std::move(config), options.assets);
}

}  // namespace app_main
