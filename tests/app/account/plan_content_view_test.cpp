/*
 * Checks which form a PlanContent widget picks for a plan's text and which child widgets it then
 * builds. Each form case constructs a view and reads form() back; the other test looks into the
 * finished widget by object name, so planGlyph, planLine and planHeaderPrice must keep their
 * names. Glyphs are compared as enum numbers in the order in which the labels are found.
 */
#include <QLabel>
#include <QTest>

#include <gmock/gmock.h>

#include "app/account/plan_content_view.h"
#include "app/ui/tokens.h"

namespace {

// The glyphs drawn, in order, with whether each row is a supported feature.
QStringList glyphs(const QWidget& view) {
    QStringList out;
    // The glyph number comes from a dynamic property on the label. Were the property missing, it
    // would read as 0.
    for (auto* mark : view.findChildren<QLabel*>("planGlyph"))
        out << QString::number(mark->property("glyph").toInt());
    return out;
}

TEST(PlanContentView, TheTextDecidesHowItIsDrawn) {
    struct Case {
        const char* what;
        QString content;
        PlanContent::Form form;
    };
    const Case cases[] = {
        {"blank", "  \n ", PlanContent::Form::empty},
        {"feature list", R"([{"feature":"A","support":true},{"feature":"B","support":false}])",
         PlanContent::Form::json},
        {"a list without features is text", R"([{"name":"x"}])", PlanContent::Form::html},
        {"broken JSON is text", R"([{"feature":)", PlanContent::Form::html},
        {"HTML", "<p>Fast</p><hr><p>Safe</p>", PlanContent::Form::html},
        {"plain text is a loose line", "Just words", PlanContent::Form::html},
        {"tags without text fall back to plain text", "<br><br>", PlanContent::Form::plain},
    };
    for (const Case& c : cases) {
        PlanContent view(c.content);
        EXPECT_EQ(view.form(), c.form) << c.what;
    }
}

TEST(PlanContentView, FeatureRowsAndLinesTakeTheirGlyphs) {
    // Only a JSON true counts as supported: the string "yes" gets the cancel glyph.
    PlanContent features(R"([{"feature":"A","support":true},{"feature":"B","support":"yes"}])");
    EXPECT_EQ(glyphs(features), (QStringList{QString::number(int(icons::Glyph::check)),
                                             QString::number(int(icons::Glyph::cancel))}));

    PlanContent html(
        R"(<p style="color:red">Sale</p><p><i class="fa fa-lock"></i>Private</p><p>Plain</p>)"
        R"(<div class="subscription-container"><span class="price-text">¥9</span></div>)");
    // Three lines but two glyphs: the plain paragraph gets none.
    EXPECT_EQ(glyphs(html), (QStringList{QString::number(int(icons::Glyph::tag)),
                                         QString::number(int(icons::Glyph::shield))}));
    EXPECT_EQ(html.findChildren<QWidget*>("planLine").size(), 3);
    auto* price = html.findChild<QLabel*>("planHeaderPrice");
    ASSERT_TRUE(price);
    EXPECT_EQ(price->text(), "¥9");
    EXPECT_EQ(price->palette().color(QPalette::WindowText), tokens::color(tokens::kBrandBlue));
}

}  // namespace
