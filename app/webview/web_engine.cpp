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
    const Api* api = nullptr;
    QString error;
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

// Chromium will not start its sandbox as root: its start-up ends the whole process instead. Root
// gets the engine's own switch, set before the engine first reads it. Windows is not concerned:
// there an elevated user keeps the sandbox.
void allowRootWithoutSandbox() {
#ifndef Q_OS_WIN
    if (!platform::process_info::IsElevated() ||
        qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    DiagLog::add(QStringLiteral(
        "网页组件: 以 root 身份运行,Chromium 在 root 下开不了沙盒(开着会直接退出整个程序),"
        "本次网页组件不带沙盒启动(--no-sandbox)"));
#endif
}

}  // namespace

const Api* api(QString* error) {
    Loaded& loaded = state();
    if (!loaded.tried) {
        loaded.tried = true;
        allowRootWithoutSandbox();
        prepareSharedContext();
        // Shipped in the data folder beside the app library.
        QLibrary library(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/data/halvenor_web"));
        using Entry = const Api* (*)();
        auto entry =
            library.load() ? reinterpret_cast<Entry>(library.resolve("HalvenorWebApi")) : nullptr;
        loaded.api = entry ? entry() : nullptr;
        if (!loaded.api) {
            loaded.error = library.errorString();
            DiagLog::add(QStringLiteral("网页组件加载失败:") + loaded.error);
        }
    }
    if (error && !loaded.api) *error = loaded.error;
    return loaded.api;
}

bool loaded() {
    return state().api != nullptr;
}

}  // namespace web_engine
