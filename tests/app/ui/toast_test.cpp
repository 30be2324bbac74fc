#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <memory>

#include "app/ui/glass.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/toast.h"
#include "app/ui/tokens.h"
#include "support/fake_clock.h"

namespace {

// The child widget stacked above its siblings.
QWidget* topChild(QWidget* parent) {
    const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.last();
}

class ToastControllerTest : public testing::Test {
  protected:
    FakeClock clock;
    ScopedFakeClock scoped{clock};
    int calls = 0;
    ToastController toast{[this] { ++calls; }};
};

TEST_F(ToastControllerTest, ShowsForThreeSecondsOrFiveForErrors) {
    for (auto [kind, ms] : std::vector<std::pair<ToastKind, int>>{
             {ToastKind::info, 3000}, {ToastKind::success, 3000}, {ToastKind::error, 5000}}) {
        calls = 0;
        toast.show(QStringLiteral("hello"), kind);
        EXPECT_EQ(calls, 1);
        clock.advance(ms - 1);
        ASSERT_TRUE(toast.current().has_value()) << ms;
        EXPECT_EQ(toast.current()->kind, kind);
        clock.advance(1);
        EXPECT_FALSE(toast.current().has_value()) << ms;
        EXPECT_EQ(calls, 2);
    }
}

TEST_F(ToastControllerTest, ALaterToastReplacesTheEarlierAndRestartsTheTimer) {
    toast.show(QStringLiteral("failed"), ToastKind::error);
    clock.advance(2000);
    toast.show(QStringLiteral("saved"), ToastKind::info);
    EXPECT_EQ(toast.current()->text, QStringLiteral("saved"));
    EXPECT_EQ(toast.current()->kind, ToastKind::info);
    clock.advance(2999);
    EXPECT_TRUE(toast.current().has_value());
    clock.advance(1);
    EXPECT_FALSE(toast.current().has_value());
    clock.advance(10000);
    EXPECT_EQ(calls, 3) << "two shows and one hide; the error's timer never fires";
}

TEST_F(ToastControllerTest, DisposeSilencesTheListenerForGood) {
    toast.show(QStringLiteral("bye"), ToastKind::success);
    toast.dispose();
    clock.advance(10000);
    toast.show(QStringLiteral("again"), ToastKind::info);
    clock.advance(10000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ToastBarTest, PaintsTheKindsColour) {
    for (auto [kind, rgb] :
         std::vector<std::pair<ToastKind, QRgb>>{{ToastKind::info, tokens::kBrandBlue},
                                                 {ToastKind::success, tokens::kSuccessGreen},
                                                 {ToastKind::error, tokens::kErrorRed}}) {
        ToastBar bar({QStringLiteral("Done"), kind});
        bar.resize(300, bar.heightForWidth(300));
        const QImage image = bar.grab().toImage();
        EXPECT_EQ(image.pixelColor(290, bar.height() / 2).rgb(), QColor(rgb).rgb());
    }
}

// A page inside a shell, or on its own; the toast sits over the page.
class ToastOverlayTest : public testing::Test {
  protected:
    void build(bool inShell, bool hasBottomNav, int inset) {
        page = new QWidget;
        if (inShell) {
            chrome = new ShellChrome(page, hasBottomNav);
            root.reset(chrome);
        } else {
            root.reset(page);
        }
        root->resize(600, 500);
        root->show();
        overlay = new ToastOverlay(page, &toast, inset);
    }

    // From the page's bottom edge to the bar's.
    int offset() const { return page->height() - (overlay->bar()->geometry().bottom() + 1); }

    FakeClock clock;
    ScopedFakeClock scoped{clock};
    std::unique_ptr<QWidget> root;
    QWidget* page = nullptr;
    ShellChrome* chrome = nullptr;
    ToastOverlay* overlay = nullptr;
    ToastController toast{[this] { overlay->sync(); }};
};

struct OffsetCase {
    bool inShell;
    bool hasBottomNav;
    int inset;
    int expected;
};

class ToastOffsetTest : public ToastOverlayTest, public testing::WithParamInterface<OffsetCase> {};

TEST_P(ToastOffsetTest, KeepsClearOfTheBottomNavigation) {
    const OffsetCase& c = GetParam();
    build(c.inShell, c.hasBottomNav, c.inset);
    EXPECT_EQ(overlay->bar(), nullptr);
    toast.show(QStringLiteral("Copied"), ToastKind::success);
    ASSERT_NE(overlay->bar(), nullptr);
    EXPECT_EQ(offset(), c.expected);
    EXPECT_EQ(overlay->bar()->geometry().left(), 16);
    EXPECT_EQ(overlay->bar()->geometry().right(), page->width() - 1 - 16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToastOffsetTest,
    testing::Values(
        // Without a shell there may be a bar's worth of navigation below: keep clear of it.
        OffsetCase{false, false, 0, 74}, OffsetCase{false, false, 8, 74},
        OffsetCase{false, false, 20, 86}, OffsetCase{true, true, 0, 74},
        OffsetCase{true, true, 8, 74}, OffsetCase{true, true, 20, 86},
        OffsetCase{true, false, 0, 10}, OffsetCase{true, false, 8, 18},
        OffsetCase{true, false, 20, 30}));

TEST_F(ToastOverlayTest, FollowsTheToastAndTheShell) {
    build(true, true, 0);
    toast.show(QStringLiteral("Saved"), ToastKind::info);
    EXPECT_EQ(offset(), 74);
    chrome->setHasBottomNav(false);
    EXPECT_EQ(offset(), 10);
    root->resize(400, 300);
    EXPECT_EQ(offset(), 10);
    EXPECT_EQ(overlay->bar()->width(), 400 - 32);
    clock.advance(3000);
    EXPECT_EQ(overlay->bar(), nullptr);
}

TEST_F(ToastOverlayTest, AToastStaysUnderAnOpenDialog) {
    build(false, false, 0);
    auto route = glass::pushGlassDialog(page, [](glass::DialogRoute&) -> QWidget* {
        return new glass::GlassDialog(QStringLiteral("T"), new QWidget);
    });
    toast.show(QStringLiteral("Saved"), ToastKind::info);
    ASSERT_NE(overlay->bar(), nullptr);
    EXPECT_EQ(topChild(page), route->barrier());
    route->remove();
}

}  // namespace
