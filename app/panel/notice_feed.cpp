/*
 * Loads the panel's notices once and publishes them through a shared list that signals each
 * replacement. A ticket taken before the request decides whether its answer may still be shown.
 */
#include "app/panel/notice_feed.h"

#include "app/async/answer_order.h"
#include "app/diag/diag_log.h"
#include "app/panel/v2board.h"

namespace {

bool g_loaded = false;
AnswerOrder g_answers;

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
    // Set before the request is awaited, so a second call made while it is pending returns at once
    // instead of fetching again.
    g_loaded = true;
    const AnswerOrder::Ticket ticket = g_answers.begin();
    try {
        QList<Notice> list = co_await V2Board::fetchNotices();
        // A reset (another account) or a later load overtook this answer.
        if (list.isEmpty() || !g_answers.accept(ticket)) co_return;
        const qsizetype count = list.size();
        notices().set(std::move(list));
        DiagLog::add(QStringLiteral("公告: 显示 %1 条(顶部横幅)").arg(count));
    } catch (...) {
        // A failed load waits for the next run.
    }
}

void NoticeFeed::resetForTest() {
    g_loaded = false;
    g_answers.changed();
    notices().set({});
}
