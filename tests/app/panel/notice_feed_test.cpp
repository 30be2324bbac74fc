/*
 * Tests the notice feed, which loads once per run and publishes a list that others can watch. Each
 * test starts from a reset feed, scripts or sets the panel's notices, awaits load() and compares
 * the published titles, the request count and the log. Resetting the feed stands for a new run, so
 * loops that need a fresh load do it on each pass.
 */
#include "tests/app/panel/panel_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>

#include "app/panel/notice_feed.h"

namespace {

using namespace panel_test;

// Ids count from 1 and the text sits in a paragraph tag, so a test can see the markup being
// removed.
QJsonArray numbered(int count) {
    QJsonArray notices;
    for (int i = 1; i <= count; ++i) {
        notices.append(QJsonObject{{"id", i},
                                   {"title", QStringLiteral("公告 %1").arg(i)},
                                   {"content", QStringLiteral("<p>第 %1 条</p>").arg(i)}});
    }
    return notices;
}

QStringList titles() {
    QStringList shown;
    for (const Notice& n : NoticeFeed::notices().value()) shown << n.title;
    return shown;
}

class NoticeFeedTest : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        NoticeFeed::resetForTest();
    }
    void TearDown() override {
        NoticeFeed::resetForTest();
        PanelTest::TearDown();
    }
    const QString path = QStringLiteral("/api/v1/user/notice/fetch");
};

TEST_F(NoticeFeedTest, LoadsOncePerRunAndPublishesWhatItFound) {
    QSignalSpy changed(&NoticeFeed::notices(), &NoticeList::changed);
    awaitTask(finished(NoticeFeed::load()));
    EXPECT_EQ(titles(), (QStringList{"春节线路调整", "欢迎使用"}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_THAT(logLines(), testing::ElementsAre("公告: 显示 2 条(顶部横幅)"));

    // Different notices are set first, so a second request would change the published list.
    panel.setNotices(numbered(3));
    awaitTask(finished(NoticeFeed::load()));
    EXPECT_EQ(panel.requestCount(path), 1) << "a second load in the run sends nothing";
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(NoticeFeedTest, AFailedOrEmptyFirstLoadIsNotRetriedInTheRun) {
    for (bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "failed" : "empty");
        NoticeFeed::resetForTest();
        panel.clearScripts();
        StandInPanel::Script answer;
        if (failed) {
            answer.drop = true;
        } else {
            answer.status = 200;
            // Nothing here can be shown: the first notice has a blank title and only a line break
            // as content, the second has neither field.
            answer.body = R"({"data":[{"title":" ","content":"<br>"},{"id":9}]})";
        }
        panel.script(path, answer);
        awaitTask(finished(NoticeFeed::load()));
        EXPECT_TRUE(NoticeFeed::notices().value().isEmpty());
        const int asked = panel.requestCount(path);
        // From here the panel would answer normally, so a list that stays empty shows that the
        // first attempt used up the run's load.
        panel.clearScripts();
        awaitTask(finished(NoticeFeed::load()));
        EXPECT_TRUE(NoticeFeed::notices().value().isEmpty());
        EXPECT_EQ(panel.requestCount(path), asked);
        EXPECT_FALSE(logLines().join('\n').contains("公告: 显示"));
    }
}

TEST_F(NoticeFeedTest, APagedAnswerReadsAsAPlainOneAndSixNoticesGiveFive) {
    panel.setNotices(numbered(6));
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "paged" : "plain");
        NoticeFeed::resetForTest();
        panel.setPagedNotices(paged);
        awaitTask(finished(NoticeFeed::load()));
        EXPECT_EQ(titles(), (QStringList{"公告 1", "公告 2", "公告 3", "公告 4", "公告 5"}));
        EXPECT_EQ(NoticeFeed::notices().value().first().content, "第 1 条");
        const auto sent = panel.requestsTo(path).last();
        // One page of five is asked for, yet the plain answer holds all six, so the feed cuts the
        // list itself.
        EXPECT_EQ(sent.queryValue("current"), "1");
        EXPECT_EQ(sent.queryValue("pageSize"), "5");
    }
}

}  // namespace
