/*
 * Checks which of a brand's website addresses ends up being opened. Three loopback fixtures play
 * the sites, and http links go to a catcher object instead of a browser, so a test reads the
 * outcome both from the task's result and from the list of caught links. Probe limits run on the
 * fake clock while the network runs in real time, so a case first lets the requests arrive and
 * then moves the clock.
 */
#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>

#include "app/net/net_client.h"
#include "app/pages/website_entry.h"
#include "fixtures/http_fixture.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

class WebsiteCatcher : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { opened << url.toString(); }

  public:
    QStringList opened;
};

namespace {

enum class Answer { page, blank, hang };

// A blank body is a reply that arrives but, in the cases below, does not count as an answer. A
// hang is a request that gets no reply at all.
FixtureResponse answer(Answer a, int delayMs = 0) {
    FixtureResponse r;
    r.delayMs = delayMs;
    if (a == Answer::page) r.body = "<html>site</html>";
    if (a == Answer::blank) r.body = " ";
    if (a == Answer::hang) r.fault = FixtureResponse::Fault::hang;
    return r;
}

class WebsiteEntryTest : public testing::Test {
  protected:
    void SetUp() override {
        net_client::resetForTest();
        // Qt calls the handler by its name through the meta-object, so "open" has to stay a slot
        // with this spelling. The registry is process-wide, which is why TearDown takes the entry
        // out again.
        QDesktopServices::setUrlHandler("http", &catcher, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("http");
        net_client::resetForTest();
    }

    QString url(int i) const { return sites[i].baseUrl() + QStringLiteral("/home"); }

    ScopedPrefs prefs;
    FakeClock clock{QDateTime(QDate(2025, 1, 9), QTime(12, 0), Qt::UTC)};
    // Declared after the clock it is built on, so it is destroyed before it.
    ScopedFakeClock installed{clock};
    WebsiteCatcher catcher;
    HttpFixture sites[3];
};

TEST_F(WebsiteEntryTest, OneAddressOpensWithoutAProbe) {
    // The only site hangs, so a probe would show up in its request list.
    sites[0].respond(answer(Answer::hang));
    BrandConfig config;
    config.websiteUrls = {url(0)};
    EXPECT_TRUE(WebsiteEntry::visible(config));
    EXPECT_EQ(awaitTask(WebsiteEntry::open(config)), url(0));
    EXPECT_EQ(catcher.opened, QStringList{url(0)});
    EXPECT_TRUE(sites[0].requests().isEmpty());

    config.websiteUrls.clear();
    EXPECT_FALSE(WebsiteEntry::visible(config));
    EXPECT_EQ(awaitTask(WebsiteEntry::open(config)), QString());
    EXPECT_EQ(catcher.opened.size(), 1);
}

TEST_F(WebsiteEntryTest, TheFirstThatAnsweredInTheBrandsOrderOpens) {
    struct Case {
        const char* name;
        std::array<FixtureResponse, 3> answers;
        int opened;
    };
    const std::vector<Case> cases = {
        {"only the third answers",
         {answer(Answer::hang), answer(Answer::blank), answer(Answer::page)},
         2},
        {"the second answers first, both answer",
         {answer(Answer::page, 400), answer(Answer::page), answer(Answer::blank)},
         0},
        {"none answers", {answer(Answer::hang), answer(Answer::blank), answer(Answer::hang)}, 0},
    };
    for (const Case& c : cases) {
        catcher.opened.clear();
        // The sites live through all cases and keep their earlier requests, so arrivals are
        // counted against this starting point.
        QList<int> before;
        for (int i = 0; i < 3; ++i) {
            sites[i].respond(c.answers[size_t(i)]);
            before << int(sites[i].requests().size());
        }
        BrandConfig config;
        config.websiteUrls = {url(0), url(1), url(2)};
        std::optional<QString> opened;
        keep(WebsiteEntry::open(config), &opened);
        // Every probe is under way before any has an answer.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < 3; ++i)
                    if (sites[i].requests().size() == before[i]) return false;
                return true;
            },
            kEventWaitMs))
            << c.name;
        // Real time, long enough for the reply delayed by 400 ms, while the fake clock stands
        // still.
        QTest::qWait(600);
        EXPECT_FALSE(opened.has_value() && c.answers[0].fault == FixtureResponse::Fault::hang)
            << c.name << ": the choice waits for the slow probe";
        // Ends the wait for silent sites. The first case then settles on index 2, and the case
        // without an answer falls back to index 0.
        clock.advance(WebsiteEntry::kProbeMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, kEventWaitMs)) << c.name;
        EXPECT_EQ(*opened, url(c.opened)) << c.name;
        EXPECT_EQ(catcher.opened, QStringList{url(c.opened)}) << c.name;
    }
}

}  // namespace

#include "website_entry_test.moc"
