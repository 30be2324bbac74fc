/*
 * Reads and writes one stored preference; reset also logs the mark and finishes without
 * suspending, its co_await-free body running through.
 */
#include "app/services/support_bridge.h"

#include "app/diag/diag_log.h"
#include "app/prefs/store.h"

bool SupportBridge::shouldReset() {
    return Store::getSupportResetPending();
}

QCoro::Task<> SupportBridge::reset() {
    Store::setSupportResetPending(true);
    DiagLog::add(QStringLiteral("客服: 已标记下次打开时换新会话"));
    co_return;
}

void SupportBridge::resetDone() {
    Store::setSupportResetPending(false);
}
