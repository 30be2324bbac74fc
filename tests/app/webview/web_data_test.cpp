// What the web views keep of an account after it signs out, across a restart: each run of the
// app is a child process (web_data_probe), as the engine loads once per process; the chat page
// is the stand-in in this process, which sees every cookie and what the page's storage held.

#include <gmock/gmock.h>

#include <QProcess>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/prefs/pref_store.h"
#include "fixtures/stand_in_chat.h"
#include "support/temp_dir.h"

namespace {

const QString kAlice = QStringLiteral("alice@example.com");
const QString kBob = QStringLiteral("bob@example.com");

struct AppRun {
    QString email;
    const char* mode;
};

// The runs before bob's chat.
struct Road {
    const char* name;
    std::vector<AppRun> runs;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

std::vector<std::string> texts(const QList<QString>& list) {
    std::vector<std::string> out;
    for (const QString& text : list) out.push_back(text.toStdString());
    return out;
}

class WebData : public testing::Test {
  protected:
    QString prefsFile() const {
        return QString::fromStdString((dir.path() / "prefs.json").string());
    }
    std::filesystem::path webFolder() const { return dir.path() / "WebView2"; }

    // One run of the app; true when it ended well. The chat page is served meanwhile.
    bool runApp(const AppRun& run) {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WEBVIEW2_USER_DATA_FOLDER"),
                           QString::fromStdString(webFolder().string()));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        app.start(QStringLiteral(HALVENOR_WEB_DATA_PROBE),
                  {prefsFile(), run.email, chat.base(), QString::fromLatin1(run.mode)});
        if (!app.waitForStarted(10000)) return false;
        if (!QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 240000)) {
            app.kill();
            app.waitForFinished(10000);
            ADD_FAILURE() << run.mode << " run never ended";
            return false;
        }
        const QByteArray said = app.readAllStandardError();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << run.mode << ": " << said.toStdString();
        return app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
    }

    // The cookies the page's origin was sent from request `from` on.
    std::vector<std::string> cookiesSent(qsizetype from) const {
        std::vector<std::string> cookies;
        for (qsizetype i = from; i < chat.requests().size(); ++i)
            cookies.push_back(chat.requests()[i].headers.value("cookie").toStdString());
        return cookies;
    }

    TempDir dir;
    StandInChat chat;
};

class WebDataAfterSignOut : public WebData, public testing::WithParamInterface<Road> {};

TEST_P(WebDataAfterSignOut, TheNextAccountsChatGetsNothingOfTheLast) {
    for (const AppRun& run : GetParam().runs) runApp(run);
    // The fault is real only when alice's page had both.
    EXPECT_THAT(cookiesSent(0),
                testing::Contains(testing::HasSubstr("chat_session=conversation-of-alice")));
    EXPECT_EQ(chat.storageSeen().first(), "");
    if (GetParam().runs.back().mode == std::string("sign-out")) {
        EXPECT_FALSE(std::filesystem::exists(webFolder() / "support"))
            << "with no page shown, the sign-out deletes the data at once";
    }

    const qsizetype bobsFirst = chat.requests().size();
    const qsizetype bobsStorage = chat.storageSeen().size();
    ASSERT_TRUE(runApp({kBob, "chat"}));
    const std::vector<std::string> bobs = cookiesSent(bobsFirst);
    EXPECT_THAT(bobs, testing::Each(testing::Not(testing::HasSubstr("alice"))));
    EXPECT_THAT(bobs, testing::Contains(testing::HasSubstr("chat_session=conversation-of-bob")))
        << "bob's own cookie reaches the page";
    EXPECT_THAT(texts(chat.storageSeen().mid(bobsStorage)), testing::ElementsAre(""));
    EXPECT_FALSE(PrefStore(prefsFile()).contains(QStringLiteral("web_data_wipe_pending")))
        << "the data went once";
}

// The start that follows a sign-out deletes the account's web data before anything else, though
// it shows no page: nothing of alice stays on disk until some later run happens to load the
// engine.
TEST_F(WebData, ASignOutThenAStartLeaveNothingOfTheAccountUnderTheWebFolder) {
    ASSERT_TRUE(runApp({kAlice, "chat-sign-out"}));
    ASSERT_TRUE(runApp({{}, "start"}));
    std::vector<std::string> holding;
    if (std::filesystem::exists(webFolder())) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(webFolder())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            if (bytes.find("alice") != std::string::npos)
                holding.push_back(entry.path().lexically_relative(webFolder()).string());
        }
    }
    EXPECT_THAT(holding, testing::IsEmpty());
    EXPECT_FALSE(PrefStore(prefsFile()).contains(QStringLiteral("web_data_wipe_pending")));
}

// A sign-out empties the chat page's own storage, from the page before it closes or, for a chat
// closed before, from an empty page of its origin: the next account's chat in the same run, with
// the same engine, finds none of it.
TEST_F(WebData, TheNextAccountsChatInTheSameRunFindsNoneOfTheLastsStorage) {
    for (const char* mode : {"chat-sign-out-chat", "chat-close-sign-out-chat"}) {
        SCOPED_TRACE(mode);
        const qsizetype from = chat.storageSeen().size();
        ASSERT_TRUE(runApp({kAlice + u',' + kBob, mode}));
        EXPECT_THAT(texts(chat.storageSeen().mid(from)), testing::ElementsAre("", ""));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, WebDataAfterSignOut,
    testing::Values(Road{"SignedOutWithTheChatOpen", {{kAlice, "chat-sign-out"}}},
                    Road{"SignedOutInALaterRunThatShowedNoPage",
                         {{kAlice, "chat"}, {kAlice, "sign-out"}}}),
    [](const testing::TestParamInfo<Road>& road) { return std::string(road.param.name); });

}  // namespace
