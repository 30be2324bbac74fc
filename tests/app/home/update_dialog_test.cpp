// The update dialog as the check opens it over a screen: its texts and buttons, what each button
// does, and the address it hands to the platform.
#include "tests/app/panel/panel_fixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include "app/home/update_dialog.h"
#include "app/host/url_launcher.h"
#include "app/l10n/loc.h"
#include "app/panel/update_checker.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "support/event_wait.h"
#include "support/scripted_runner.h"

namespace {

using namespace panel_test;

const QString kDownload = QStringLiteral("https://dl.example.com/halvenor-setup.exe");

}  // namespace

// Stands in for the browser: takes the addresses the app opens.
class UrlCatcher : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { opened << url.toString(QUrl::FullyEncoded); }

  public:
    QStringList opened;
};

namespace {

class UpdateDialogTest : public PanelTest {
  public:
    void SetUp() override {
        PanelTest::SetUp();
        UpdateChecker::resetForTest();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QDesktopServices::setUrlHandler("http", &catcher, "open");
        Store::saveSub(panel.subscribeUrl());
        Store::setIgnoredVersion("");
        runner.setAppVersion(172, "1.7.2");
        window = std::make_unique<QWidget>();
        window->resize(720, 560);
        window->show();
    }
    void TearDown() override {
        window.reset();
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
        UpdateChecker::resetForTest();
        PanelTest::TearDown();
    }

    // Starts a check over the window and waits for its dialog.
    glass::GlassDialog* offer(const QString& version) {
        panel.setAppVersion(version, kDownload);
        keep(finished(UpdateChecker::check(update_dialog::contextOf(window.get()), config)),
             &ended);
        if (!QTest::qWaitFor([&] { return !glass::openRoutes(window.get()).empty(); })) {
            return nullptr;
        }
        return glass::openRoutes(window.get()).back()->barrier()->findChild<glass::GlassDialog*>();
    }
    static QStringList labels(glass::GlassDialog* dialog) {
        QStringList texts;
        for (QAbstractButton* b : dialog->actionButtons()) texts << b->text();
        return texts;
    }
    static QStringList texts(glass::GlassDialog* dialog) {
        QStringList all;
        for (QLabel* label : dialog->findChildren<QLabel*>()) all << label->text();
        return all;
    }
    bool dialogGone() {
        return QTest::qWaitFor([&] { return ended.has_value(); }, kEventWaitMs) &&
               glass::openRoutes(window.get()).empty() && !UpdateChecker::dialogOpen;
    }

    ScriptedRunner runner;
    BrandConfig config;
    UrlCatcher catcher;
    std::unique_ptr<QWidget> window;
    std::optional<bool> ended;
};

// Where the system starts the browser itself (Windows), Download now closes the optional offer.
TEST_F(UpdateDialogTest, DownloadNowClosesTheOptionalDialogAndOpensThePanelsAddress) {
    url_launcher::setConfirmsForTest(true);
    struct Restore {
        ~Restore() { url_launcher::setConfirmsForTest(std::nullopt); }
    } restore;
    config.updateVersion = "1.8";
    config.updateNote = "Faster sign-in\nFixes for the tray";
    glass::GlassDialog* dialog = offer("1.8");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labels(dialog), (QStringList{"Skip this version", "Later", "Download now"}));
    EXPECT_TRUE(texts(dialog).contains("Version 1.8 is available"));
    EXPECT_TRUE(texts(dialog).contains("What's new:"));
    auto* note = dialog->findChild<QScrollArea*>("updateNote");
    ASSERT_TRUE(note);
    EXPECT_LE(note->height(), 220);
    EXPECT_TRUE(note->findChild<QLabel*>()->text().contains("Fixes for the tray"));
    EXPECT_TRUE(UpdateChecker::dialogOpen);

    QTest::mouseClick(dialog->actionButtons().at(2), Qt::LeftButton);
    EXPECT_TRUE(dialogGone());
    EXPECT_EQ(catcher.opened, QStringList{kDownload});
    EXPECT_EQ(Store::getIgnoredVersion(), "");
}

TEST_F(UpdateDialogTest, SkipRemembersTheVersionLaterAndEscapeDoNot) {
    glass::GlassDialog* dialog = offer("1.8.0");
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(texts(dialog).contains("What's new:")) << "no note without the brand's";
    QTest::mouseClick(dialog->actionButtons().at(1), Qt::LeftButton);
    EXPECT_TRUE(dialogGone());
    EXPECT_EQ(Store::getIgnoredVersion(), "");

    for (bool skip : {false, true}) {
        clock.advance(UpdateChecker::kThrottleMs);
        UpdateChecker::resetForTest();
        ended.reset();
        dialog = offer("1.8.0");
        ASSERT_TRUE(dialog);
        if (skip) {
            QTest::mouseClick(dialog->actionButtons().at(0), Qt::LeftButton);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        EXPECT_TRUE(dialogGone());
        EXPECT_EQ(Store::getIgnoredVersion(), skip ? "1.8.0" : "");
    }
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(UpdateDialogTest, AForcedUpdateOffersOnlyTheDownloadAndStaysOpen) {
    glass::GlassDialog* dialog = offer("2.0.0!");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labels(dialog), QStringList{"Download now"});
    EXPECT_TRUE(texts(dialog).contains("Update to 2.0.0 required"));
    EXPECT_TRUE(texts(dialog).join('\n').contains("This update is required"));

    QTest::mouseClick(dialog->actionButtons().at(0), Qt::LeftButton);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::mouseClick(glass::openRoutes(window.get()).back()->barrier(), Qt::LeftButton,
                      Qt::NoModifier, QPoint(5, 5));
    QTest::qWait(50);
    EXPECT_EQ(catcher.opened, QStringList{kDownload});
    EXPECT_EQ(glass::openRoutes(window.get()).size(), 1u) << "only installing leaves it";
    EXPECT_TRUE(UpdateChecker::dialogOpen);
    EXPECT_FALSE(ended.has_value());

    window.reset();  // the app goes away with the dialog up
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, kEventWaitMs));
    EXPECT_FALSE(UpdateChecker::dialogOpen);
}

// No browser could be started, or the system only asked a helper (X11's xdg-open): the offer
// stays up and says which, with the address to copy; a forced one's button keeps working.
TEST_F(UpdateDialogTest, ADownloadNobodySawOpenKeepsTheOfferWithTheAddressToCopy) {
    const auto systemTakesAddresses = [&](bool takes) {
        for (const char* scheme : {"http", "https"}) {
            if (takes) {
                QDesktopServices::setUrlHandler(scheme, &catcher, "open");
            } else {
                QDesktopServices::unsetUrlHandler(scheme);
            }
        }
    };
    struct Case {
        const char* name;
        const char* version;
        bool systemTakesIt;
    };
    const Case cases[] = {
        {"optional, asked", "1.8.0", true},
        {"optional, no browser", "1.8.0", false},
        {"forced, no browser", "2.0.0!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(UpdateChecker::kThrottleMs);
        UpdateChecker::resetForTest();
        ended.reset();
        catcher.opened.clear();
        clearLog();
        systemTakesAddresses(c.systemTakesIt);
        glass::GlassDialog* dialog = offer(c.version);
        ASSERT_TRUE(dialog);
        auto* launched = dialog->findChild<QWidget*>("updateLaunch");
        EXPECT_FALSE(launched && launched->isVisible());
        QAbstractButton* download = dialog->actionButtons().last();
        QTest::mouseClick(download, Qt::LeftButton);
        QTest::qWait(50);
        ASSERT_EQ(glass::openRoutes(window.get()).size(), 1u) << "the offer stays";
        ASSERT_TRUE(launched);
        EXPECT_TRUE(launched->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>("updateLaunchAsked")->isVisible(), c.systemTakesIt);
        EXPECT_EQ(dialog->findChild<QLabel*>("updateLaunchFailed")->isVisible(), !c.systemTakesIt);
        EXPECT_EQ(dialog->findChild<QTextEdit*>("addressBoxText")->toPlainText(), kDownload);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>("addressBoxCopy"), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), kDownload);
        EXPECT_EQ(catcher.opened, c.systemTakesIt ? QStringList{kDownload} : QStringList());

        // Pressed again once a browser can be started: the address goes out this time.
        systemTakesAddresses(true);
        EXPECT_TRUE(download->isEnabled());
        QTest::mouseClick(download, Qt::LeftButton);
        QTest::qWait(50);
        EXPECT_EQ(catcher.opened.size(), c.systemTakesIt ? 2 : 1);
        EXPECT_TRUE(dialog->findChild<QLabel*>("updateLaunchAsked")->isVisible());
        EXPECT_FALSE(dialog->findChild<QLabel*>("updateLaunchFailed")->isVisible());
        EXPECT_TRUE(UpdateChecker::dialogOpen);
        if (QString::fromLatin1(c.version).contains('!')) {
            window.reset();
            ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, kEventWaitMs));
            window = std::make_unique<QWidget>();
            window->resize(720, 560);
            window->show();
        } else {
            QTest::mouseClick(dialog->actionButtons().at(1), Qt::LeftButton);  // Later
            EXPECT_TRUE(dialogGone());
        }
    }
}

TEST_F(UpdateDialogTest, ALongNoteScrollsInsideABoxNoTallerThan220) {
    QStringList lines;
    for (int i = 1; i <= 40; ++i) lines << QStringLiteral("• Change number %1").arg(i);
    glass::pushGlassDialog(window.get(), [&lines](glass::DialogRoute& route) {
        return update_dialog::build(route, "1.8.0", kDownload, lines.join('\n'), false);
    });
    QScrollArea* note = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            note = window->findChild<QScrollArea*>("updateNote");
            return note && note->isVisible() && note->height() > 0;
        },
        kEventWaitMs));
    EXPECT_EQ(note->height(), 220);
    EXPECT_GT(note->verticalScrollBar()->maximum(), 0);
}

}  // namespace

#include "update_dialog_test.moc"
