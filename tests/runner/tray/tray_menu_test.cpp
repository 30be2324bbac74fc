/*
 * Checks the platform-independent part of the tray, from the words that set a status to the
 * entries of the menu. Data runs one way: StatusOfWord yields a status, BuildTrayMenuView turns it
 * and a TrayModel into a view, and TrayMenuItems turns the view into entries. Early tests check
 * single stages, and the ones near the end run view and items together. Label texts are shared by
 * the whole process and changed through SetTrayLabels, so the fixture puts them back after each
 * test.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "runner/text_util.h"
#include "runner/tray/tray_labels.h"
#include "runner/tray/tray_menu.h"

using namespace runner;
using namespace runner::tray;

using platform::notify_area::MenuItem;

namespace {

// Expected texts are written as plain UTF-8 literals, so UTF-16 results are converted before they
// are compared.
std::string U8(std::u16string_view text) {
    return WideToUtf8(text);
}

// Numbering starts at 0, so a line's text names its own index: the entry at index 39 reads "线路
// 39". A count of 0 gives an empty list.
std::vector<std::u16string> Lines(int count) {
    std::vector<std::u16string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(Utf8ToWide("线路 " + std::to_string(i)));
    return lines;
}

class TrayMenu : public testing::Test {
  protected:
    // Runs after a failed assertion too, so a label replaced in one test can't reach the next,
    // which expects the default texts.
    ~TrayMenu() override { ResetTrayLabelsForTest(); }
};

// Five words move the status here: running, stopping, stopped, not_in_effect and unreachable. The
// other texts tried leave it as it was. The start flag lifts only unknown and stopped to starting,
// and it wins over the word: stopped with "stopped" and the flag set gives starting.
TEST_F(TrayMenu, StatusFollowsThreeWordsAndTheStartFlag) {
    struct Case {
        TrayStatus current;
        const char* word;
        bool start;
        TrayStatus expected;
    } cases[] = {
        {kStatusUnknown, "running", false, kStatusRunning},
        {kStatusRunning, "stopping", false, kStatusStopping},
        {kStatusStopping, "stopped", false, kStatusStopped},
        {kStatusStopped, "starting", false, kStatusStopped},  // not one of the words
        {kStatusRunning, "Running", false, kStatusRunning},   // exact words only
        {kStatusStopped, "", false, kStatusStopped},
        {kStatusUnknown, "", true, kStatusStarting},
        {kStatusStopped, "stopped", true, kStatusStarting},
        {kStatusRunning, "", true, kStatusRunning},  // a start never lowers running
        {kStatusStopping, "", true, kStatusStopping},
        // Running, with the system proxy another program's: not in effect, and back.
        {kStatusRunning, "not_in_effect", false, kStatusNotInEffect},
        {kStatusNotInEffect, "running", false, kStatusRunning},
        // The TUN way's helper out of reach with the tunnel on, and its answer once it is back.
        {kStatusRunning, "unreachable", false, kStatusUnreachable},
        {kStatusUnreachable, "", false, kStatusUnreachable},
        {kStatusUnreachable, "stopped", false, kStatusStopped},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusOfWord(c.current, c.word, c.start), c.expected)
            << c.current << " '" << c.word << "' " << c.start;
    }
}

TEST_F(TrayMenu, TruncationNeverSplitsASurrogatePair) {
    const std::u16string emoji = u"ab\U0001F600c";  // the pair is units 2 and 3
    // n counts UTF-16 units, and the text has five. Cutting at 3 would keep the first half of the
    // pair alone, so the result falls back to "ab"; 4 takes the pair whole. A limit beyond the
    // end, such as 9, returns the text unchanged.
    struct Case {
        size_t n;
        std::u16string expected;
    } cases[] = {{0, u""}, {2, u"ab"}, {3, u"ab"}, {4, u"ab\U0001F600"}, {5, emoji}, {9, emoji}};
    for (const Case& c : cases) EXPECT_EQ(TruncateUtf16(emoji, c.n), c.expected) << c.n;
}

TEST_F(TrayMenu, TooltipShowsStatusAndNoteWithin127Units) {
    EXPECT_EQ(U8(TrayTooltipText(kStatusRunning, u"")), "Pimo加速 — 已连接");
    EXPECT_EQ(U8(TrayTooltipText(kStatusRunning, TrayLabelText(TrayLabel::disconnectFailed))),
              "Pimo加速 — 已连接 · 断开失败，请再试一次");
    EXPECT_EQ(U8(TrayTooltipText(kStatusUnreachable, u"")),
              "Pimo加速 — 连不上小助手，连接状态未知");
    // A number that is none of the named statuses still gives a text, the one for an unknown
    // status.
    EXPECT_EQ(U8(TrayTooltipText(7, u"")), "Pimo加速 — 状态未知");

    const std::u16string prefix = TrayTooltipText(kStatusStopped, u"") + u" \u00B7 ";
    // Units left for a note once the status text and the three-unit separator are in. The
    // subtraction is unsigned, so the default label for stopped has to be shorter than the limit.
    const size_t room = kTooltipUnits - prefix.size();
    const std::u16string fits(room, u'x');
    EXPECT_EQ(TrayTooltipText(kStatusStopped, fits), prefix + fits);
    // One unit too many costs two: the ellipsis needs a place of its own, so the "y" and the last
    // "x" both go and room - 1 of the "x" stay.
    const std::u16string over = TrayTooltipText(kStatusStopped, fits + u"y");
    EXPECT_EQ(over.size(), kTooltipUnits);
    EXPECT_EQ(over, prefix + std::u16string(room - 1, u'x') + u"\u2026");
    // A pair that would straddle the cut goes whole: one unit shorter.
    std::u16string pairAtCut(room - 2, u'x');
    // The pair fills note units room - 2 and room - 1, counted from 0. Keeping room - 1 units
    // before the ellipsis would end on the pair's first half, so room - 2 stay and the tooltip
    // ends one unit below the limit.
    pairAtCut += u"\U0001F600zz";
    const std::u16string cut = TrayTooltipText(kStatusStopped, pairAtCut);
    EXPECT_EQ(cut.size(), kTooltipUnits - 1);
    EXPECT_EQ(cut.back(), u'\u2026');

    // A status label too long for any note: the head alone, cut.
    TrayLabels labels;
    // 200 units pass the limit before separator or note are added, so the note has to vanish
    // without a trace: the text equals the one built with an empty note.
    labels.texts[static_cast<size_t>(TrayLabel::stStopped)] = std::u16string(200, u'L');
    SetTrayLabels(labels);
    EXPECT_EQ(TrayTooltipText(kStatusStopped, u"note"), TrayTooltipText(kStatusStopped, u""));
    EXPECT_EQ(TrayTooltipText(kStatusStopped, u"note").size(), kTooltipUnits);
}

// Connect is offered in the stopped state alone. Both ways are switched together and are locked
// while the status is unknown, starting or stopping.
TEST_F(TrayMenu, ViewEnablesItemsByStatus) {
    struct Case {
        TrayStatus status;
        bool connectEnabled, disconnectEnabled, waysEnabled;
    } cases[] = {
        {kStatusUnknown, false, true, false},
        {kStatusStopped, true, false, true},
        {kStatusStarting, false, true, false},
        {kStatusRunning, false, true, true},
        {kStatusStopping, false, false, false},
        {kStatusNotInEffect, false, true, true},
        // The tray's stop goes to the helper that does not answer; Home's button still tries,
        // and the way may be left after the app's bounded wait.
        {kStatusUnreachable, false, false, true},
    };
    TrayModel model;
    model.wayFast = true;
    for (const Case& c : cases) {
        const TrayMenuView view = BuildTrayMenuView(c.status, model, true);
        EXPECT_TRUE(view.connectVisible);
        EXPECT_EQ(view.connectEnabled, c.connectEnabled) << c.status;
        EXPECT_TRUE(view.disconnectVisible);
        EXPECT_EQ(view.disconnectEnabled, c.disconnectEnabled) << c.status;
        EXPECT_EQ(view.fastEnabled, c.waysEnabled) << c.status;
        EXPECT_EQ(view.tunEnabled, c.waysEnabled) << c.status;
        EXPECT_TRUE(view.showEnabled && view.quitEnabled && view.wayFast);
    }
    // The third argument hides connect and disables it as well, even for stopped, the one status
    // that would enable it.
    EXPECT_FALSE(BuildTrayMenuView(kStatusStopped, model, false).connectVisible);
    EXPECT_FALSE(BuildTrayMenuView(kStatusStopped, model, false).connectEnabled);
    EXPECT_EQ(U8(BuildTrayMenuView(kStatusStarting, model, false).statusLine),
              "Pimo加速 — 连接中…");

    // With no screen acting on the menu's commands (signed out) only what works without one is
    // offered: showing, quitting, and taking down a connection that may still be up.
    TrayModel signedOut;
    // Overrides the third argument: connect stays hidden below although true is passed. The
    // selected index 0 is dropped along with the lines, because a check needs a shown line to sit
    // on.
    signedOut.commands = false;
    signedOut.lines = {u"香港 01", u"日本 01"};
    signedOut.selected = 0;
    for (TrayStatus status : {kStatusStopped, kStatusRunning}) {
        const TrayMenuView view = BuildTrayMenuView(status, signedOut, true);
        EXPECT_FALSE(view.connectVisible) << status;
        EXPECT_FALSE(view.fastEnabled || view.tunEnabled) << status;
        EXPECT_TRUE(view.lines.empty()) << status;
        EXPECT_EQ(view.checked, -1) << status;
        EXPECT_EQ(view.leftOut, 0) << status;
        // Disconnect is the one item here that still follows the status, enabled for running and
        // disabled for stopped.
        EXPECT_EQ(view.disconnectEnabled, status == kStatusRunning) << status;
        EXPECT_TRUE(view.showEnabled && view.quitEnabled) << status;
    }
}

// checked is an index into the shown lines, or -1 when the selection isn't among them. With 45
// lines and 42 selected, 40 are shown, 42 is past the last shown index 39, so nothing is checked
// and 5 are left out. An index of 3 in a list of 3 is one past the end and gives -1 too.
TEST_F(TrayMenu, ViewShowsTheFirstFortyLinesCut) {
    struct Case {
        int lines, selected;
        size_t shown;
        int checked, leftOut;
    } cases[] = {
        {0, -1, 0, -1, 0}, {3, 2, 3, 2, 0},     {3, 3, 3, -1, 0},
        {3, -5, 3, -1, 0}, {40, 39, 40, 39, 0}, {45, 42, 40, -1, 5},
    };
    for (const Case& c : cases) {
        TrayModel model;
        model.lines = Lines(c.lines);
        model.selected = c.selected;
        const TrayMenuView view = BuildTrayMenuView(kStatusStopped, model, true);
        EXPECT_EQ(view.lines.size(), c.shown) << c.lines;
        EXPECT_EQ(view.checked, c.checked) << c.lines << "/" << c.selected;
        EXPECT_EQ(view.leftOut, c.leftOut) << c.lines;
    }

    TrayModel model;
    const std::u16string cjk40(40, u'港');
    std::u16string emojiAt32(31, u'a');
    // Two pairs after 31 letters make 35 units. The first pair takes units 32 and 33 counted from
    // 1, so a cut at 32 would split it and only the 31 letters remain.
    emojiAt32 += u"\U0001F1ED\U0001F1F0";
    model.lines = {cjk40, emojiAt32, u"short"};
    const TrayMenuView view = BuildTrayMenuView(kStatusStopped, model, true);
    EXPECT_EQ(view.lines[0], std::u16string(32, u'港')) << "cut, no ellipsis";
    EXPECT_EQ(view.lines[1], std::u16string(31, u'a'));
    EXPECT_EQ(view.lines[2], u"short");
}

TEST_F(TrayMenu, MoreLinesTextFillsTheCount) {
    EXPECT_EQ(U8(MoreLinesText(12)), "还有 12 条，请到主界面选");
    struct Case {
        const char16_t* label;
        const char* expected;
    } cases[] = {
        {u"{n} more, {n}", "5 more, {n}"},  // only the first
        {u"More lines in the window", "More lines in the window"},
    };
    // A label without the placeholder comes back as it is, with the count left out.
    for (const Case& c : cases) {
        TrayLabels labels;
        labels.texts[static_cast<size_t>(TrayLabel::moreNodes)] = c.label;
        SetTrayLabels(labels);
        EXPECT_EQ(U8(MoreLinesText(5)), c.expected);
    }
}

TEST_F(TrayMenu, RetriesAfterOneThreeAndTenSecondsThenStops) {
    // Attempts count from 0 and delays are in milliseconds. A 0 means no further try, which holds
    // from the fourth attempt on.
    const uint32_t expected[] = {1000, 3000, 10000, 0, 0};
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(TrayRetryDelay(attempt), expected[attempt]) << attempt;
    }
    // A negative attempt also gives 0, so it arms no retry.
    EXPECT_EQ(TrayRetryDelay(-1), 0u);
}

// Flattens a menu to one line per entry: "id text [flags]", submenus indented.
void Describe(const std::vector<MenuItem>& items, std::vector<std::string>& out,
              const std::string& indent = "") {
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::separator) {
            out.push_back(indent + "---");
            continue;
        }
        // Only departures are marked: an entry without flags is enabled and unchecked.
        std::string line = indent + std::to_string(item.id) + " " + U8(item.text);
        if (!item.enabled) line += " [grayed]";
        if (item.checked) line += " [checked]";
        out.push_back(line);
        // An entry without children adds nothing here, since the loop ends at once on an empty
        // list.
        Describe(item.items, out, indent + "  ");
    }
}

TEST_F(TrayMenu, ItemsFollowTheTableForFortyFiveLines) {
    TrayModel model;
    model.lines = Lines(45);
    model.selected = 2;
    model.wayFast = false;
    std::vector<std::string> menu;
    Describe(TrayMenuItems(BuildTrayMenuView(kStatusRunning, model, true)), menu);
    // Five entries from status to disconnect, three for the ways with their heading, one heading
    // for the lines, 40 lines, a separator and the rest-count inside that submenu, then a
    // separator and quit: 53. It is an ASSERT because the fixed positions below would read past
    // the end of a shorter list.
    ASSERT_EQ(menu.size(), 5u + 3 + 1 + 40 + 2 + 2);
    EXPECT_THAT(
        std::vector<std::string>(menu.begin(), menu.begin() + 10),
        testing::ElementsAre("1001 Pimo加速 — 已连接 [grayed]", "---", "1002 显示主界面",
                             "1003 连接 [grayed]", "1004 断开", "0 连接方式", "  1006 快速模式",
                             "  1007 虚拟网卡 [checked]", "0 连接线路", "  2000 线路 0"));
    EXPECT_EQ(menu[11], "  2002 线路 2 [checked]");
    EXPECT_EQ(menu[48], "  2039 线路 39");
    EXPECT_THAT(std::vector<std::string>(menu.begin() + 49, menu.end()),
                testing::ElementsAre("  ---", "  1009 还有 5 条，请到主界面选 [grayed]", "---",
                                     "1005 退出"));
}

TEST_F(TrayMenu, ItemsWithoutLinesOrConnect) {
    std::vector<std::string> menu;
    // A hidden connect leaves the menu altogether, so no 1003 appears, whereas a disabled entry
    // stays and is grayed. An empty list gets the placeholder 1008, and the current way keeps its
    // check even while grayed.
    Describe(TrayMenuItems(BuildTrayMenuView(kStatusStopping, TrayModel{}, false)), menu);
    EXPECT_THAT(menu,
                testing::ElementsAre("1001 Pimo加速 — 断开中… [grayed]", "---", "1002 显示主界面",
                                     "1004 断开 [grayed]", "0 连接方式", "  1006 快速模式 [grayed]",
                                     "  1007 虚拟网卡 [grayed] [checked]", "0 连接线路",
                                     "  1008 暂无线路 [grayed]", "---", "1005 退出"));
}

TEST_F(TrayMenu, LabelsChangeOnlyWhereANewTextIsGiven) {
    TrayLabels labels;
    labels.texts[static_cast<size_t>(TrayLabel::quit)] = u"Quit";
    SetTrayLabels(labels);
    // Starts again from blank texts, so this second call carries no text for quit, yet "Quit" has
    // to survive it. The empty text for connect must not blank that label either.
    labels = TrayLabels{};
    labels.texts[static_cast<size_t>(TrayLabel::connect)] = u"";
    SetTrayLabels(labels);
    // Feeding the current labels back in must change nothing.
    SetTrayLabels(CurrentTrayLabels());
    TrayLabels expected = DefaultTrayLabels();
    expected.texts[static_cast<size_t>(TrayLabel::quit)] = u"Quit";
    EXPECT_EQ(CurrentTrayLabels().texts, expected.texts);
}

}  // namespace
