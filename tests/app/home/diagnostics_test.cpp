// The support report from the real log, log file and bridge (the runner's side scripted): its
// sections, its masking, the unmasked log-file path, and the dialog that copies it.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <fstream>
#include <memory>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/diag/diag_scrub.h"
#include "app/home/diagnostics.h"
#include "app/l10n/loc.h"
#include "app/ui/clipboard.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/message_bar.h"
#include "platform/env.h"
#include "support/await_task.h"
#include "support/event_wait.h"
#include "support/scoped_env.h"
#include "support/scoped_prefs.h"
#include "support/scripted_runner.h"

namespace {

using testing::HasSubstr;
using testing::Not;

const QString kCrash = QStringLiteral("==== ⚠️ 上次崩溃 ====\n");
const QString kApp = QStringLiteral("==== App 诊断 ====\n");
const QString kCore = QStringLiteral("==== 内核日志 ====\n");
const QString kFile = QStringLiteral("\n==== 完整日志文件 ====\n");
const QString kNoFile = QStringLiteral("(没能打开日志文件,这次没有落盘记录)");

// Planted in several places, bare and inside links, so one search of the finished report covers
// the crash, app and core sections together.
const char* kToken = "9c8b7a6d5e4f3a2b";
const char* kUuid = "3f1c2b9e-5d7a-4c1e-9b2f-7a6d5e4c3b2a";

class DiagnosticsTest : public testing::Test {
  protected:
    DiagnosticsTest() {
        DiagLog::resetForTest();
        DiagLogFile::resetForTest();
    }
    // This body runs before the members are destroyed, so the log state is reset while the
    // environment overrides and the temporary folder still exist. The members then go in reverse
    // order: the overrides first, the folder after them.
    ~DiagnosticsTest() override {
        DiagLogFile::resetForTest();
        DiagLog::resetForTest();
    }

    // The log file on, in a data folder of this test; or the marker off and no folder to use.
    void fileOn() {
        marker = std::make_unique<ScopedEnv>(u"HALVENOR_TEST", std::nullopt);
        base = std::make_unique<ScopedEnv>(platform::env::kLocalAppDataVar, dir.u16());
    }
    // The marker has to be off here as well: with it left alone the report ends after the core
    // section and has no log-file section at all, so the missing-file text could not be checked.
    void fileUnavailable() {
        marker = std::make_unique<ScopedEnv>(u"HALVENOR_TEST", std::nullopt);
        // A plain file where the data folder should be: the log folder cannot be made.
        const auto blocker = dir.path() / "not-a-folder";
        // The temporary stream is closed at the end of this statement, so the file exists before
        // the variable points at it.
        std::ofstream(blocker) << "x";
        base = std::make_unique<ScopedEnv>(platform::env::kLocalAppDataVar, blocker.u16string());
    }

    ScopedPrefs prefs;
    ScriptedRunner runner;
    TempDir dir;
    std::unique_ptr<ScopedEnv> marker, base;
};

TEST_F(DiagnosticsTest, SectionsComeInOrderAllMaskedButTheLogFilePath) {
    fileOn();
    runner.answer("readCrashLog", std::string("panic at 03:12 token=") + kToken);
    runner.answer("neLog", std::string("core report\nsubscribe https://panel.example.com/s/") +
                               kToken + "\nnode vless://" + kUuid + "@hk.example.net:443#HK");
    // The two log lines carry different secrets: a node link with the UUID and its own host name,
    // and a bare token. The jp host can therefore only come from the app log, and the hk host only
    // from the scripted core report.
    DiagLog::add(QStringLiteral("导入订阅 vless://%1@jp.example.net:443#JP").arg(kUuid));
    DiagLog::add(QStringLiteral("登录成功 token=%1").arg(kToken));

    const QString report = awaitTask(Diagnostics::collect());

    ASSERT_TRUE(report.startsWith(kCrash)) << report.toStdString();
    const qsizetype app = report.indexOf(kApp), core = report.indexOf(kCore),
                    file = report.indexOf(kFile);
    // indexOf() gives -1 for a missing heading. This check needs app to be at least the length of
    // the crash heading, which rules out both -1 and an overlap; the next two then force core and
    // file to be found, each further on.
    EXPECT_LT(kCrash.size() - 1, app);
    EXPECT_LT(app, core);
    EXPECT_LT(core, file);
    // Each section must keep its harmless words, so a mask that simply emptied a section would
    // fail here.
    EXPECT_THAT(report.mid(app, core - app).toStdString(), HasSubstr("导入订阅"));
    EXPECT_THAT(report.mid(core, file - core).toStdString(), HasSubstr("core report"));
    for (const char* secret : {kToken, kUuid, "vless://", "hk.example.net", "jp.example.net"})
        EXPECT_THAT(report.toStdString(), Not(HasSubstr(secret))) << secret;

    const std::optional<QString> path = DiagLogFile::path();
    ASSERT_TRUE(path.has_value());
    // The mask keeps file names and what follows a path's separator, so the path reads whole.
    EXPECT_EQ(diag_scrub::scrubDiagnostics(*path), *path);
    EXPECT_TRUE(report.endsWith(kFile + *path)) << report.toStdString();
    // The file caught up with the lines still pending.
    QFile log(*path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_THAT(QString::fromUtf8(log.readAll()).toStdString(), HasSubstr("登录成功"));
}

TEST_F(DiagnosticsTest, AMissingSectionIsLeftOutAndTheRestStillComes) {
    // Blank crash text; then no crash method and no report method at all.
    runner.answer("readCrashLog", std::string(" \n\t"));
    runner.answer("neLog", std::string("core report"));
    DiagLog::add(QStringLiteral("hello"));
    QString report = awaitTask(Diagnostics::collect());
    EXPECT_TRUE(report.startsWith(kApp)) << report.toStdString();
    EXPECT_TRUE(report.endsWith(kCore + "core report")) << "the test run writes no log file";

    // The two sections fail differently: without an answer the crash section disappears, while the
    // core section keeps its heading and says that reading failed. Only the start of that message
    // is compared, since the reason after the colon is not fixed here.
    runner.forget("readCrashLog");
    runner.forget("neLog");
    report = awaitTask(Diagnostics::collect());
    EXPECT_TRUE(report.startsWith(kApp)) << report.toStdString();
    EXPECT_THAT(report.toStdString(), HasSubstr((kCore + "读取失败:").toStdString()));

    // A null answer is a successful call with nothing in it, so the section shows the text for
    // empty and not the one for a failed read.
    runner.answer("neLog", engine::EncodableValue());
    report = awaitTask(Diagnostics::collect());
    EXPECT_TRUE(report.endsWith(kCore + "(空)")) << report.toStdString();
}

TEST_F(DiagnosticsTest, WithoutALogFileTheReportSaysSoOutsideTestRuns) {
    runner.answer("neLog", std::string("core report"));
    fileUnavailable();
    DiagLog::add(QStringLiteral("hello"));
    ASSERT_FALSE(DiagLogFile::path().has_value());
    const QString report = awaitTask(Diagnostics::collect());
    EXPECT_TRUE(report.endsWith(kCore + "core report" + kFile + kNoFile)) << report.toStdString();
}

// Adds an English window for the dialog to open over. The log file is left off, so the report has
// no file section, and the scripted crash text contains markup to show that the dialog does not
// render it.
class DiagnosticsDialogTest : public DiagnosticsTest {
  protected:
    DiagnosticsDialogTest() {
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // A child separate from the window, so a test can delete the page alone and still ask the
        // window for its open routes.
        page = new QWidget;
        layout->addWidget(page);
        window->resize(640, 560);
        window->show();
        runner.answer("readCrashLog", std::string("crash <b>bold</b> token=") + kToken);
        runner.answer("neLog", std::string("core report"));
    }
    ~DiagnosticsDialogTest() override {
        window.reset();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
    }

    // Returns null when no route opens before the wait runs out, so callers assert on the result
    // before using it.
    glass::GlassDialog* openedDialog() {
        if (!QTest::qWaitFor([&] { return !glass::openRoutes(window.get()).empty(); }))
            return nullptr;
        return glass::openRoutes(window.get()).back()->barrier()->findChild<glass::GlassDialog*>();
    }

    std::unique_ptr<QWidget> window;
    QWidget* page = nullptr;
};

TEST_F(DiagnosticsDialogTest, CopyAllCopiesTheSameReportEachTimeAndTheDialogStays) {
    const QString expected = awaitTask(Diagnostics::collect());
    std::optional<bool> closed;
    // Wraps show() so that its end can be observed: the optional gets a value only after the
    // awaited call has returned. The context is a parameter, not a capture, so the coroutine keeps
    // its own copy of the pointer.
    auto shown = [](QWidget* context) -> QCoro::Task<bool> {
        co_await Diagnostics::show(context);
        co_return true;
    };
    keep(shown(page), &closed);
    glass::GlassDialog* dialog = openedDialog();
    ASSERT_TRUE(dialog);

    auto* title = dialog->findChild<QLabel*>();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Diagnostics");
    auto* note = dialog->findChild<QLabel*>("diagNote");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), loc::L().homeDiagScrubbed());
    auto* text = dialog->findChild<QPlainTextEdit*>("diagReport");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toPlainText(), expected) << "shown as it stands, markup and all";
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(dialog->findChild<QWidget*>("diagBox")->height(), 280);

    const QList<QAbstractButton*> buttons = dialog->actionButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons.at(0)->text(), "Copy all");
    EXPECT_EQ(buttons.at(1)->text(), "Close");
    for (int i = 0; i < 2; ++i) {
        // Overwritten before each click; otherwise the second round would pass on the text left by
        // the first.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        buttons.at(0)->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected) << i;
        EXPECT_EQ(message_bar::currentText(page), "Copied. Just send it to us.");
        EXPECT_EQ(glass::openRoutes(window.get()).size(), 1u) << "the dialog stays open";
    }
    // Lets a close that is already queued take effect, so the check below would notice it.
    QApplication::processEvents();
    EXPECT_FALSE(closed.has_value());

    buttons.at(1)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, kEventWaitMs));
    EXPECT_TRUE(glass::openRoutes(window.get()).empty());
}

// Another program holds the clipboard: the write goes nowhere, and the dialog must not say
// "Copied" but leave the report selected for a copy by hand.
TEST_F(DiagnosticsDialogTest, AClipboardThatDoesNotTakeTheReportIsNotCalledCopied) {
    const QString expected = awaitTask(Diagnostics::collect());
    clipboard::setWriterForTest([](const QString&) {});
    // Restores the normal writer on every way out, including the early return of a failed ASSERT,
    // so later tests do not inherit the one that drops its text.
    struct Restore {
        ~Restore() { clipboard::setWriterForTest(nullptr); }
    } restore;
    // Set directly on the system clipboard, past the replaced writer. Being different from the
    // report, it shows that the click changed nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("another program's text"));
    spawn(Diagnostics::show(page));
    glass::GlassDialog* dialog = openedDialog();
    ASSERT_TRUE(dialog);
    auto* text = dialog->findChild<QPlainTextEdit*>("diagReport");
    ASSERT_TRUE(text);

    dialog->actionButtons().at(0)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "another program's text");
    EXPECT_EQ(message_bar::currentText(page), loc::L().homeDiagCopyFailed());
    // Qt returns selected text with U+2029 between paragraphs, so these are turned back into
    // newlines before comparing with the multi-line report.
    EXPECT_EQ(text->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n'), expected);
    EXPECT_EQ(glass::openRoutes(window.get()).size(), 1u) << "the dialog stays open";
}

TEST_F(DiagnosticsDialogTest, AScreenGoneWhileCollectingOpensNothing) {
    std::optional<bool> ended;
    auto shown = [](QWidget* context) -> QCoro::Task<bool> {
        co_await Diagnostics::show(context);
        co_return true;
    };
    keep(shown(page), &ended);
    // Deleted before the test starts waiting, so show() has to cope with its context being gone.
    // It must still finish, which the wait on ended checks, and not merely avoid opening a dialog.
    delete page;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, kEventWaitMs));
    // One more round of events gives a dialog opened late the chance to appear before the routes
    // are checked.
    QApplication::processEvents();
    EXPECT_TRUE(glass::openRoutes(window.get()).empty());
}

}  // namespace
