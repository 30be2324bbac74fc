#include "app/webview/web_engine.h"

#include <QtGui/private/qopenglcontext_p.h>
#include <QCoreApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "app/diag/diag_log.h"
#include "app/webview/web_data.h"
#include "platform/process_info.h"

namespace web_engine {
namespace {

struct Loaded {
    bool tried = false;
    // The library's own; callers get the one below, which starts the engine through it.
    const Api* engine = nullptr;
    QString error;
    bool toldNoSandbox = false;
};

Loaded& state() {
    static Loaded loaded;
    return loaded;
}

// The engine draws through a GL context shared with the window's. Qt makes that shared context at
// start when asked to (Qt::AA_ShareOpenGLContexts), which maps a GL driver into every run (on a
// machine without a GPU, Mesa's llvmpipe: tens of MiB and a pool of threads). It is made here
// instead, as Qt would have made it, just before the engine loads and before any view that could
// use it exists; the engine asks only for the context. Setting the attribute this late would
// only draw Qt's warning.
void prepareSharedContext() {
    if (qt_gl_global_share_context()) return;
    // Lives as long as the process, like the one Qt makes.
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create())
        DiagLog::add(QStringLiteral("网页组件: 共享 GL 上下文建不起来,用软件合成"));
    qt_gl_set_global_share_context(context);
}

// The engine's switches as it reads them: the environment's flags when set, else the program's
// arguments after "--webEngineArgs".
QStringList engineArguments() {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i].compare(QLatin1String("--webEngineArgs"), Qt::CaseInsensitive) == 0)
            return arguments.mid(i + 1);
    }
    return {};
}

// Chromium will not start its sandbox as root: its start-up ends the whole process instead. The
// program's main gives the engine its switch on the command line before any thread runs
// (platform::process_info::ToolkitArguments), so every start has it, a retry too. Without it the
// engine is not started at all.
bool mayStart(QString* error) {
    if (!platform::process_info::BrowserEngineNeedsNoSandbox()) return true;
    Loaded& loaded = state();
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
        engineArguments().contains(QLatin1String("--no-sandbox"))) {
        if (!loaded.toldNoSandbox) {
            loaded.toldNoSandbox = true;
            DiagLog::add(QStringLiteral(
                "网页组件: 以 root 身份运行,Chromium 在 root 下开不了沙盒(开着会直接退出整个程序),"
                "本次网页组件不带沙盒启动(--no-sandbox)"));
        }
        return true;
    }
    const QString why = QStringLiteral(
        "以 root 身份运行,网页组件的命令行里没有 --no-sandbox,"
        "不启动它(开着沙盒会直接退出整个程序)");
    DiagLog::add(QStringLiteral("网页组件: ") + why);
    if (error) *error = why;
    return false;
}

std::unique_ptr<HiddenPage> makeHiddenPage(HiddenPage::Hooks hooks, QString* error) {
    if (!mayStart(error)) return nullptr;
    return state().engine->makeHiddenPage(std::move(hooks), error);
}

std::unique_ptr<ChatView> makeChatView(QWidget* parent, ChatView::Hooks hooks, QString* error) {
    if (!mayStart(error)) return nullptr;
    return state().engine->makeChatView(parent, std::move(hooks), error);
}

void forgetData(std::function<void()> cookiesGone) {
    state().engine->forgetData(std::move(cookiesGone));
}

const Api kStartingApi{&makeHiddenPage, &makeChatView, &forgetData};

}  // namespace

const Api* api(QString* error) {
    Loaded& loaded = state();
    // An account's web data left by a sign-out goes before any profile opens; while it cannot,
    // the engine stays unloaded and the next page tries again.
    if (!loaded.tried && !web_data::wipeMarked(error)) return nullptr;
    if (!loaded.tried) {
        loaded.tried = true;
        prepareSharedContext();
        // Shipped in the data folder beside the app library.
        QLibrary library(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/data/halvenor_web"));
        using Entry = const Api* (*)();
        auto entry =
            library.load() ? reinterpret_cast<Entry>(library.resolve("HalvenorWebApi")) : nullptr;
        loaded.engine = entry ? entry() : nullptr;
        if (!loaded.engine) {
            loaded.error = library.errorString();
            DiagLog::add(QStringLiteral("网页组件加载失败:") + loaded.error);
        }
    }
    if (error && !loaded.engine) *error = loaded.error;
    return loaded.engine ? &kStartingApi : nullptr;
}

bool loaded() {
    return state().engine != nullptr;
}

}  // namespace web_engine
