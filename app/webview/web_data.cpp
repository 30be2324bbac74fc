#include "app/webview/web_data.h"

#include <QDir>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/prefs/store.h"
#include "app/webview/web_engine.h"

namespace web_data {

bool markForWipe() {
    if (Store::setWebDataWipePending(true)) return true;
    DiagLog::add(QStringLiteral("网页数据: 待删标记没写进设置文件,本次运行内照样删"));
    return false;
}

bool wipeMarked(QString* error) {
    if (!Store::getWebDataWipePending()) return true;
    QStringList left;
    for (const char* name : web_engine::kProfiles) {
        const web_engine::ProfileFolders folders =
            web_engine::profileFolders(QString::fromLatin1(name));
        for (const QString& folder : {folders.storage, folders.cache}) {
            if (!folder.isEmpty() && !QDir(folder).removeRecursively()) left << folder;
        }
    }
    if (!left.isEmpty()) {
        const QString why = QStringLiteral("上一个账号的网页数据删不掉:") + left.join(u',');
        DiagLog::add(QStringLiteral("网页数据: ") + why + QStringLiteral("(网页组件这次不启动)"));
        if (error) *error = why;
        return false;
    }
    // Deleted again at the next load when the cleared mark does not reach the disk: harmless.
    Store::setWebDataWipePending(false);
    DiagLog::add(QStringLiteral("网页数据: 上一个账号的网页数据已删"));
    return true;
}

QCoro::Task<bool> forgetLive() {
    if (!web_engine::loaded()) co_return wipeMarked(nullptr);
    const web_engine::Api* engine = web_engine::api();
    if (!engine) co_return false;
    SharedResult<bool> gone;
    engine->forgetData([gone]() mutable { gone.set(true); });
    auto capped = withTimeout(gone.wait(), kForgetCapMs);
    const std::optional<bool> answer = co_await std::move(capped);
    const bool confirmed = answer.value_or(false);
    DiagLog::add(confirmed ? QStringLiteral("网页数据: 聊天窗口已关,cookie 已删")
                           : QStringLiteral("网页数据: cookie 删除没等到确认"));
    co_return confirmed;
}

}  // namespace web_data
