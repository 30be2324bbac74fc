#include "app/panel/notice_feed.h"

#include "app/diag/diag_log.h"
#include "app/panel/v2board.h"

namespace {

bool g_loaded = false;

}  // namespace

void NoticeList::set(QList<Notice> value) {
    m_value = std::move(value);
    emit changed();
}

NoticeList& NoticeFeed::notices() {
    static NoticeList list;
    return list;
}

bool NoticeFeed::loaded() {
    return g_loaded;
}

QCoro::Task<> NoticeFeed::load() {
    if (g_loaded) co_return;
    g_loaded = true;
    try {
        QList<Notice> list = co_await V2Board::fetchNotices();
        if (list.isEmpty()) co_return;
        const qsizetype count = list.size();
        notices().set(std::move(list));
        DiagLog::add(QStringLiteral("公告: 显示 %1 条(顶部横幅)").arg(count));
    } catch (...) {
        // A failed load waits for the next run.
    }
}

void NoticeFeed::resetForTest() {
    g_loaded = false;
    notices().set({});
}
