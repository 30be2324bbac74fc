// Plan descriptions as panel operators write them, read into blocks.
#include <gmock/gmock.h>

#include <QElapsedTimer>

#include "app/account/plan_content.h"

// Texts in failures as they read.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace plan_content;

// The enum's integer value indexes this table, so the names must stand in the order in which
// PlanIcon declares its values. A value added there without an entry here would read past the end
// of the array.
QString iconName(PlanIcon icon) {
    static const char* names[] = {"payments", "globe",  "bolt",   "devices", "history", "speed",
                                  "tv",       "shield", "cancel", "check",   "offer"};
    return QString::fromLatin1(names[int(icon)]);
}

// "line(check)!: text **bold**", "rule", "header: title|tag|price|recommend".
QStringList describe(const QList<PlanBlock>& blocks) {
    QStringList out;
    for (const PlanBlock& block : blocks) {
        if (const auto* line = std::get_if<PlanLine>(&block)) {
            QString text;
            // Spans are joined with nothing between them, so every blank in an expected string, as
            // in "Open **bold** end", has to come out of the parser itself.
            for (const PlanSpan& span : line->spans)
                text += span.bold ? "**" + span.text + "**" : span.text;
            // The three arguments go in with one arg() call, which fills all markers in a single
            // pass. Chained calls would also replace a "%2" that happens to stand in the plan's
            // own text.
            out << QStringLiteral("line%1%2: %3")
                       .arg(line->icon ? "(" + iconName(*line->icon) + ")" : QString(),
                            line->highlight ? "!" : "", text);
        } else if (std::holds_alternative<PlanRule>(block)) {
            out << "rule";
        } else {
            const auto& h = std::get<PlanHeader>(block);
            // Empty fields keep their bars, so a header that has only a title reads "header: T|||"
            // and a missing tag cannot be mistaken for a missing price.
            out << "header: " + QStringList{h.title, h.tag, h.price, h.recommend}.join('|');
        }
    }
    return out;
}

struct Case {
    const char* what;
    QString html;
    QStringList blocks;
};

TEST(PlanContent, TemplatesBecomeBlocks) {
    // Both quote styles and blanks around the price are in here: " ¥ 25 " has to come out as "¥
    // 25", trimmed outside but not inside.
    const QString header = QStringLiteral(
        R"(<div class="subscription-container"><div class='subscription-text'>Pro</div>)"
        R"(<text x="1">Hot</text>)"
        R"(<span class="price-text"> ¥ 25 </span><p class="recommend-text">per month</p></div>)");
    // Each row is one text and its blocks in the notation of describe(). In the rule row, the
    // leading rule goes, the coloured div and the hr between A and B become one, and the two after
    // B vanish, which leaves three blocks.
    const Case cases[] = {
        {"plain text is one loose line",
         "Fast lines\n  for everyone",
         {"line: Fast lines\nfor everyone"}},
        {"nested blocks are scanned one level down",
         "<div><p>One</p><div><p>Two</p></div></div>",
         {"line: One", "line: Two"}},
        {"an unclosed div takes the rest",
         "<div>Open <b>bold</b> end",
         {"line: Open **bold** end"}},
        {"a coloured empty div is a rule; rules first, doubled and last go",
         R"(<hr><p>A</p><div style="background-color:#eee"></div><hr/><p>B</p><div class="grey-line"></div><hr>)",
         {"line: A", "rule", "line: B"}},
        {"red text highlights and gets the offer glyph",
         R"(<p style="color: #d93025;">Now <strong>30%</strong> off</p><p style="color:#ff8a80">Pink</p>)",
         {"line!: Now **30%** off", "line: Pink"}},
        {"icon fonts pick the glyph, the first one counts",
         R"(<li><i class="fa fa-check"></i> Yes</li><li><span class='fa fa-times'></span>No)"
         R"(</li><li><i class="fa fa-clock"></i><i class="fa fa-bolt"></i>Soon</li>)",
         {"line(check): Yes", "line(cancel): No", "line(history): Soon"}},
        {"breaks stay, source white space folds",
         "<p>\n  Line one<br>line   two &amp;nbsp;\n</p>",
         {"line: Line one\nline two &nbsp;"}},
        {"comments, styles and svg are noise",
         "<!-- x --><style>p{color:red}</style><p>Kept<svg><p>no</p></svg></p>",
         {"line: Kept"}},
        {"the header box stands where it stood",
         "<p>Before</p>" + header + "<p>After</p>",
         {"line: Before", "header: Pro|Hot|¥ 25|per month", "line: After"}},
        {"loose text on both sides of the header stays two lines",
         "Intro" + header + "Outro",
         {"line: Intro", "header: Pro|Hot|¥ 25|per month", "line: Outro"}},
        {"a box without any of its texts is no header",
         R"(<div class="subscription-container"><p>Just text</p></div>)",
         {"line: Just text"}},
        {"a tag's name may end inside a run of name characters at a word's end",
         R"(<div class="subscription-container"><aſb class="subscription-text">T</a></div>)",
         {"header: T|||"}},
        {"only tags: nothing", "<div><br></div><p> </p>", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(parsePlanHtml(c.html)), c.blocks) << c.what;
}

TEST(PlanContent, DeepNestingIsTakenApartOnlyToItsLimit) {
    // Each level has its own paragraph; past the limit the rest is one line of text.
    QString html;
    // This has to stay above kMaxDepth. Otherwise no levels would be left for the shared last
    // line, and the expectation below would ask for an empty one.
    const int levels = 40;
    for (int i = 0; i < levels; ++i) html += QStringLiteral("<div><p>L%1</p>").arg(i);
    html += QString("</div>").repeated(levels);
    QStringList expected;
    // Levels 0 to kMaxDepth - 1 give a line each. The paragraphs from level kMaxDepth to 39 run
    // together in one line, separated by single blanks.
    for (int i = 0; i < kMaxDepth; ++i) expected << QStringLiteral("line: L%1").arg(i);
    QStringList rest;
    for (int i = kMaxDepth; i < levels; ++i) rest << QStringLiteral("L%1").arg(i);
    expected << "line: " + rest.join(' ');
    EXPECT_EQ(describe(parsePlanHtml(html)), expected);

    // Thousands of levels read as one line (the benchmark has the time).
    const QString deep =
        QString("<div>").repeated(2000) + "deep" + QString("</div>").repeated(2000);
    // None of the levels has text of its own, so the ones taken apart before the limit must not
    // leave empty lines behind.
    EXPECT_EQ(describe(parsePlanHtml(deep)), QStringList{"line: deep"});
}

// The result holds the text between the opening tag and its own closing tag, and the index just
// past that closing tag. The inner DIV has to be counted whatever its case, and "</div >" closes
// it despite the blank; otherwise the content would stop after "x".
TEST(PlanContent, BalancedCountsNestedElementsOfItsOwnName) {
    const QString html = "<div a><DIV>x</div ><p>y</p></div>tail";
    const auto b = balanced(html, 0, "div");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->content, "<DIV>x</div ><p>y</p>");
    EXPECT_EQ(html.mid(b->end), "tail");
    // An opening tag that never reaches its ">" gives no result at all, unlike the complete tag
    // below whose element is merely left open.
    EXPECT_EQ(balanced("<div", 0, "div"), std::nullopt);
    const auto open = balanced("<p>no end", 0, "p");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->content, "no end");
    // An unclosed element runs to the end of the text, so the end is the whole length: 3
    // characters of tag and 6 of content make 9.
    EXPECT_EQ(open->end, 9);
}

TEST(PlanContent, EntitiesAreDecodedInOnePass) {
    // "&amp;lt;b&amp;gt;" must stop at "&lt;b&gt;". Decoding the result again would turn text that
    // the operator escaped into a tag. Names outside the known set, and "&amp" without its
    // semicolon, stay as they were written.
    const std::pair<QString, QString> cases[] = {
        {"&amp;nbsp;", "&nbsp;"},
        {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},
        {"a&nbsp;b &lt;c&gt; &quot;d&quot; &#39;e&apos;", "a b <c> \"d\" 'e'"},
        {"&yen;25&middot;&hellip;&mdash;&ndash;", "￥25·…—–"},
        {"&#169; &copy; & &amp", "&#169; &copy; & &amp"},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(decode(text), decoded) << text.toStdString();
}

TEST(PlanContent, ColoursAndIconClasses) {
    // The input is a tag's whole attribute text, so the word red in a class must not count. A red
    // background does count, while a red text colour after a white background does not.
    const std::pair<const char*, bool> colours[] = {
        {R"(style="color:red")", true},
        {R"(style='COLOR : Crimson')", true},
        {R"(style="color: #d93025")", true},
        {R"(style="color: #ff8a80")", false},
        {R"(style="color: #f00")", false},
        {"style=\"color: rgb(255,0,0)\"", false},
        {R"(style="background-color: red")", true},
        {R"(style="background-color:#fff; color: red")", false},
        {R"(class="red")", false},
    };
    for (const auto& [attributes, red] : colours)
        EXPECT_EQ(isRedish(attributes), red) << attributes;

    // The words "yen", "rocket" or "lock" sit inside longer class names, and "circle" alone
    // decides nothing: fa-play-circle is the tv glyph, fa-times-circle the cancel glyph.
    const std::pair<const char*, PlanIcon> classes[] = {
        {"fa fa-yen-sign", PlanIcon::payments}, {"fas fa-globe", PlanIcon::globe},
        {"fa fa-rocket", PlanIcon::bolt},       {"fa fa-user-friends", PlanIcon::devices},
        {"fa fa-calendar", PlanIcon::history},  {"fa fa-tachometer-alt", PlanIcon::speed},
        {"fa fa-play-circle", PlanIcon::tv},    {"fa fa-lock", PlanIcon::shield},
        {"fa fa-times", PlanIcon::cancel},      {"fa fa-times-circle", PlanIcon::cancel},
        {"fa fa-star", PlanIcon::check},
    };
    for (const auto& [cls, icon] : classes) EXPECT_EQ(iconFor(cls), icon) << cls;
}

}  // namespace
