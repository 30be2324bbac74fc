// The custom-rules sheet over a real controller whose runner side the test plays, on the fake
// app clock: the editor's checks, the limit, the default mode and the next-connection hint.
#include "app/home/custom_rules_sheet.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/async/async.h"
#include "app/services/vpn_controller_fixture.h"
#include "app/ui/glass_route.h"
#include "app/ui/segmented_bar.h"
#include "support/event_wait.h"

namespace vpn_test {
namespace {

using engine::EncodableValue;

CustomRule rule(RuleKind kind, const QString& value, RuleAction action = RuleAction::proxy) {
    return {kind, value, action};
}

class CustomRulesSheetTest : public ScriptedRunner {
  protected:
    void SetUp() override {
        ScriptedRunner::SetUp();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        answers["status"] = [this](const engine::MethodCall&,
                                   std::shared_ptr<engine::MethodResult> result) {
            result->Success(EncodableValue(word));
        };
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::processEvents();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
        ScriptedRunner::TearDown();
    }
    void open(const QList<CustomRule>& rules, bool on) {
        makeController();
        awaitTask(ctl->saveCustomRules(rules, on));
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        window->show();
        spawn(custom_rules_sheet::showCustomRulesSheet(window.get(), ctl.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = body()) != nullptr; }, kEventWaitMs));
    }
    CustomRulesSheetState* body() const {
        return window->findChild<CustomRulesSheetState*>(QStringLiteral("customRulesBody"));
    }
    template <class T = QWidget>
    T* top(const QString& name) const {
        const auto routes = glass::openRoutes(window.get());
        return routes.empty() ? nullptr : routes.back()->barrier()->findChild<T*>(name);
    }
    size_t routes() const { return glass::openRoutes(window.get()).size(); }
    // Opens the editor (a new rule without an index), waits for it.
    RuleEditor* editor(std::optional<int> index) {
        spawn(sheet->edit(index));
        RuleEditor* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = top<RuleEditor>(QString())) != nullptr; },
                                    kEventWaitMs));
        return found;
    }

    std::string word = "disconnected";
    std::unique_ptr<QWidget> window;
    CustomRulesSheetState* sheet = nullptr;
};

// One table through the editor: each refused value keeps the dialog open with its text under
// the field; the accepted ones close it and are stored at once.
TEST_F(CustomRulesSheetTest, TheEditorChecksEachValue) {
    const QList<CustomRule> start = {rule(RuleKind::domain, "example.org"),
                                     rule(RuleKind::keyword, "google", RuleAction::direct)};
    open(start, true);
    const AppLoc& l = loc::L();
    struct Case {
        const char* name;
        std::optional<int> index;
        int kind;  // position in the kind bar; -1 leaves it
        QString typed;
        QString error;  // empty: accepted
    };
    const Case cases[] = {
        {"empty", std::nullopt, 0, "   ", l.rulesErrEmpty()},
        {"too long", std::nullopt, 0, QString(250, 'a') + ".com", l.rulesErrTooLong()},
        {"non-ASCII", std::nullopt, 0, "例子.com", l.rulesErrNotAscii()},
        {"address under Website", std::nullopt, 0, "1.2.3.4", l.rulesErrLooksLikeIp()},
        {"bad keyword", std::nullopt, 1, "a", l.rulesErrBadKeyword()},
        {"bad prefix", std::nullopt, 2, "10.0.0.0/33", l.rulesErrBadPrefix()},
        {"duplicate", std::nullopt, 0, "Example.ORG", l.rulesErrDuplicate()},
        {"same value, other kind", std::nullopt, 1, "example.org", QString()},
        {"unchanged edit", 0, -1, QString(), QString()},
    };
    QList<CustomRule> expected = start;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuleEditor* dialog = editor(c.index);
        ASSERT_TRUE(dialog);
        if (c.kind >= 0)
            QTest::mouseClick(dialog->kindBar()->segmentButtons().at(c.kind), Qt::LeftButton);
        if (!c.typed.isEmpty()) {
            // Key clicks take ASCII only.
            dialog->field()->setText(c.typed);
        }
        QTest::mouseClick(top<QAbstractButton>("ruleSave"), Qt::LeftButton);
        QCoreApplication::processEvents();
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(dialog->note()->isVisible());
            EXPECT_EQ(dialog->note()->text(), c.error);
            // The dialog grows with the note: with room in the window, all of the editor shows
            // and nothing needs scrolling.
            auto* scroll = top<QScrollArea>(QString());
            ASSERT_TRUE(scroll);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return scroll->widget()->height() <= scroll->viewport()->height(); },
                kEventWaitMs))
                << scroll->widget()->height() << " in " << scroll->viewport()->height();
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
            QTest::mouseClick(top<QAbstractButton>("ruleCancel"), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return routes() == 1; }, kEventWaitMs));
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return routes() == 1; }, kEventWaitMs));
        if (!c.index) expected.append(rule(RuleKind::keyword, "example.org"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->customRules() == expected; }, kEventWaitMs));
        EXPECT_EQ(sheet->rules(), expected);
        EXPECT_EQ(CustomRules::getStored(), expected);
    }
    EXPECT_TRUE(ctl->customRulesOn());

    // Typing clears a shown error; the kind's hint is back under the field.
    RuleEditor* dialog = editor(std::nullopt);
    QTest::mouseClick(top<QAbstractButton>("ruleSave"), Qt::LeftButton);
    EXPECT_EQ(dialog->note()->text(), l.rulesErrEmpty());
    QTest::keyClicks(dialog->field(), "x");
    EXPECT_NE(dialog->note()->text(), l.rulesErrEmpty());
}

// Each kind's hint reads in full, in the field or under it, in a narrow window as in a wide one;
// and an error appearing under the field moves nothing: the centred dialog keeps its place.
TEST_F(CustomRulesSheetTest, TheEditorShowsItsWholeHintAndStaysPutWhenAnErrorAppears) {
    open({}, true);
    for (const int width : {420, 1100}) {
        SCOPED_TRACE(width);
        window->resize(width, 760);
        RuleEditor* dialog = editor(std::nullopt);
        ASSERT_TRUE(dialog);
        for (int kind = 0; kind < 3; ++kind) {
            QTest::mouseClick(dialog->kindBar()->segmentButtons().at(kind), Qt::LeftButton);
            QCoreApplication::processEvents();
            const QString hint = RuleEditorState::hintFor(RuleKind(kind));
            const QString placeholder = dialog->field()->placeholderText();
            if (placeholder.isEmpty()) {
                EXPECT_TRUE(dialog->note()->text().contains(hint)) << kind;
            } else {
                EXPECT_EQ(placeholder, hint);
                // Within the field's side padding of 12.
                EXPECT_LE(dialog->field()->fontMetrics().horizontalAdvance(hint),
                          dialog->field()->width() - 24)
                    << kind;
            }
        }
        QWidget* surface = top(QStringLiteral("ruleEditor"));
        ASSERT_TRUE(surface);
        const auto settled = [&] {
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            return surface->geometry();
        };
        const QRect before = settled();
        dialog->field()->setText("1.2.3.4");
        QTest::mouseClick(dialog->kindBar()->segmentButtons().at(0), Qt::LeftButton);
        QTest::mouseClick(top<QAbstractButton>("ruleSave"), Qt::LeftButton);
        EXPECT_EQ(dialog->note()->text(), loc::L().rulesErrLooksLikeIp());
        EXPECT_EQ(settled(), before);
        QTest::mouseClick(top<QAbstractButton>("ruleCancel"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return routes() == 1; }, kEventWaitMs));
    }
}

// The limit holds before the editor: 300 rules refuse an add with the message; 299 take one more.
TEST_F(CustomRulesSheetTest, ThreeHundredRulesRefuseAnAddBeforeTheEditor) {
    QList<CustomRule> many;
    for (int i = 0; i < 299; ++i)
        many << rule(RuleKind::domain, QStringLiteral("s%1.example").arg(i));
    open(many, true);
    RuleEditor* dialog = editor(std::nullopt);
    ASSERT_TRUE(dialog);
    QTest::keyClicks(dialog->field(), "last.example");
    QTest::mouseClick(top<QAbstractButton>("ruleSave"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->customRules().size() == 300; }, kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return routes() == 1 && sheet->rules().size() == 300; },
                                kEventWaitMs));

    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    QWidget* told = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (told = top(QStringLiteral("rulesTell"))) != nullptr; }, kEventWaitMs));
    EXPECT_EQ(top<RuleEditor>(QString()), nullptr);
    QStringList texts;
    for (auto* label : told->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.join('|').contains("Too many rules (up to 300)."))
        << texts.join('|').toStdString();
}

// Default mode keeps the list but shows it inert: dimmed rows that take no tap and no delete, and
// no add; switching stores the list with the switch off.
TEST_F(CustomRulesSheetTest, DefaultModeDimsTheRowsAndDisablesAdd) {
    const QList<CustomRule> start = {rule(RuleKind::domain, "example.org"),
                                     rule(RuleKind::ipCidr, "10.0.0.0/8", RuleAction::direct)};
    open(start, true);
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    EXPECT_TRUE(sheet->hints().contains(loc::L().rulesOrderHint()));
    QTest::mouseClick(sheet->modeBar()->segmentButtons().at(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl->customRulesOn(); }, kEventWaitMs));
    EXPECT_EQ(ctl->customRules(), start) << "switching back keeps them";
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    EXPECT_EQ(sheet->hints().value(0), loc::L().rulesDefaultHint());
    QWidget* row = sheet->row(0);
    ASSERT_TRUE(row);
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.45);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_FALSE(row->findChild<QAbstractButton*>(QStringLiteral("ruleDelete"))->isEnabled());
    QTest::qWait(20);
    EXPECT_EQ(routes(), 1u) << "no editor";
}

// Deleting asks first; after the switch while connected the sheet says the running connection
// still has the old rules.
TEST_F(CustomRulesSheetTest, ASwitchWhileConnectedShowsTheNextConnectionHint) {
    always("start", true);
    always("switchNode", "ok");
    word = "connected";
    open({rule(RuleKind::domain, "example.org")}, true);
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    clock.advance(3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connected"; }, 5000));
    EXPECT_FALSE(sheet->hints().contains(loc::L().rulesSavedNextConn()));
    EXPECT_FALSE(sheet->hints().contains(loc::L().rulesOrderHint())) << "one rule has no order";

    QTest::mouseClick(sheet->modeBar()->segmentButtons().at(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->rulesDifferFromRunning(); }, kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet->hints().contains(loc::L().rulesSavedNextConn()); }, kEventWaitMs));
}

// A delete asks first: Cancel keeps the rule, the destructive answer drops and stores it.
TEST_F(CustomRulesSheetTest, DeletingAsksFirst) {
    open({rule(RuleKind::domain, "example.org"), rule(RuleKind::keyword, "video")}, true);
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        QTest::mouseClick(sheet->row(0)->findChild<QAbstractButton*>(QStringLiteral("ruleDelete")),
                          Qt::LeftButton);
        QAbstractButton* answer = nullptr;
        const QString name = confirm ? "ruleDeleteOk" : "ruleDeleteCancel";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (answer = top<QAbstractButton>(name)) != nullptr; }, kEventWaitMs));
        QTest::mouseClick(answer, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return routes() == 1; }, kEventWaitMs));
        QTest::qWait(20);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->customRules().size() == 1; }, kEventWaitMs));
    EXPECT_EQ(ctl->customRules().value(0).value, "video");
}

}  // namespace
}  // namespace vpn_test
