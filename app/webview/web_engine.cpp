#include "app/webview/web_engine.h"

#include <QtGui/private/qopenglcontext_p.h>
#include <QCoreApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "app/diag/diag_log.h"
#include "platform/process_info.h"

namespace web_engine {
namespace {

struct Loaded {
    bool tried = false;
    // The library's own; callers get the one below, which starts the engine through it.
    const Api* engine = nullptr;
    QString error;
    bool started = false;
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

constexpr const char* kNoSandboxVar = "QTWEBENGINE_DISABLE_SANDBOX";

// Chromium will not start its sandbox as root: its start-up ends the whole process instead. Root
// gets the engine's own switch. Windows is not concerned: there an elevated user keeps the sandbox.
bool needsNoSandbox() {
#ifndef Q_OS_WIN
    if (!platform::process_info::IsElevated() || qEnvironmentVariableIsSet(kNoSandboxVar))
        return false;
    DiagLog::add(QStringLiteral(
        "网页组件: 以 root 身份运行,Chromium 在 root 下开不了沙盒(开着会直接退出整个程序),"
        "本次网页组件不带沙盒启动(--no-sandbox)"));
    return true;
#else
    return false;
#endif
}

// The engine starts with the first page or view and reads its switches from the environment then,
// once; its own helper processes get them on their command lines. So the switch is in the
// environment only for that moment: a program started later (the core, the desktop's URL handler,
// a browser) must not inherit it.
template <typename Make>
auto starting(Make make) {
    Loaded& loaded = state();
    const bool lent = !loaded.started && needsNoSandbox();
    loaded.started = true;
    if (lent) qputenv(kNoSandboxVar, "1");
    auto made = make();
    if (lent) qunsetenv(kNoSandboxVar);
    return made;
}

std::unique_ptr<HiddenPage> makeHiddenPage(HiddenPage::Hooks hooks, QString* error) {
    return starting([&] { return state().engine->makeHiddenPage(std::move(hooks), error); });
}

std::unique_ptr<ChatView> makeChatView(QWidget* parent, ChatView::Hooks hooks, QString* error) {
    return starting([&] { return state().engine->makeChatView(parent, std::move(hooks), error); });
}

const Api kStartingApi{&makeHiddenPage, &makeChatView};

}  // namespace

const Api* api(QString* error) {
    Loaded& loaded = state();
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
