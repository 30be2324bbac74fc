#include "app/services/support_bridge.h"

#include "app/diag/diag_log.h"

QCoro::Task<> SupportBridge::reset() {
    s_shouldReset = true;
    DiagLog::add(QStringLiteral("客服: 已标记下次打开时换新会话"));
    co_return;
}
