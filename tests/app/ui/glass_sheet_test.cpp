#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/ui/glass_sheet.h"
#include "support/await_task.h"
#include "support/event_wait.h"

namespace {

using glass::DialogRoute;
using SheetResult = std::optional<QVariant>;

// A window with a navigator-like overlay host under a title strip, as the app lays them.
class SheetTest : public testing::Test {
  protected:
    SheetTest() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* title = new QWidget;
        title->setFixedHeight(40);
        layout->addWidget(title);
        host = new QWidget;
        host->setProperty("overlayHost", true);
        layout->addWidget(host, 1);
        window->resize(800, 600);
        window->show();
    }
    ~SheetTest() override {
        // Sheets still open end with the window; their waiters resume from the event loop and
        // write into results that must still be there.
        window.reset();
        QCoreApplication::processEvents();
    }

    // Opens a sheet; its result lands in the fixture, which outlives the test body.
    std::optional<SheetResult>& show(std::function<QWidget*(DialogRoute&)> builder) {
        results.push_back(std::make_unique<std::optional<SheetResult>>());
        keep(glass::showGlassSheet(host, std::move(builder)), results.back().get());
        return *results.back();
    }

    // Two rows, the second disabled, in a sheet of `rows` rows in all.
    static std::function<QWidget*(DialogRoute&)> sheet(int rows = 2) {
        return [rows](DialogRoute& route) -> QWidget* {
            auto* list = new QWidget;
            auto* column = new QVBoxLayout(list);
            column->setContentsMargins(0, 0, 0, 0);
            for (int i = 0; i < rows; ++i) {
                glass::SheetRowContent look;
                look.title = QStringLiteral("Row %1").arg(i);
                auto* row = new glass::GlassSheetRow(look);
                row->setObjectName(QStringLiteral("row:%1").arg(i));
                row->setEnabled(i != 1);
                QObject::connect(row, &QAbstractButton::clicked, row,
                                 [&route, i] { route.close(i); });
                column->addWidget(row);
            }
            return new glass::GlassSheet("Pick one", "Any will do", list);
        };
    }

    QWidget* barrier() const {
        const auto routes = glass::openRoutes(host);
        return routes.empty() ? nullptr : routes.back()->barrier();
    }

    std::vector<std::unique_ptr<std::optional<SheetResult>>> results;
    std::unique_ptr<QWidget> window;
    QWidget* host;
};

TEST_F(SheetTest, RisesFromTheBottomOfTheHostAtItsOwnWidth) {
    show(sheet());
    QWidget* b = barrier();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->parentWidget(), host);
    auto* surface = b->findChild<glass::GlassSheet*>();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width(), glass::GlassSheet::kMaxWidth);
    EXPECT_EQ(surface->geometry().bottom(), host->height() - 1);
    EXPECT_EQ(surface->x(), (host->width() - surface->width()) / 2);
    EXPECT_EQ(surface->titleLabel()->text(), "Pick one");

    // A narrow host: the sheet takes its whole width; a short one: the list scrolls.
    window->resize(420, 300);
    QTest::qWait(10);
    EXPECT_EQ(surface->width(), host->width());
    show(sheet(30));
    auto* tall = barrier()->findChild<glass::GlassSheet*>();
    QTest::qWait(10);
    EXPECT_EQ(tall->geometry().bottom(), host->height() - 1);
    EXPECT_EQ(tall->y(), 48) << "the page stays visible above a tall sheet";
}

TEST_F(SheetTest, ARowClosesWithItsValueADisabledOneDoesNothing) {
    std::optional<SheetResult>& result = show(sheet());
    auto* disabled = barrier()->findChild<QAbstractButton*>("row:1");
    QTest::mouseClick(disabled, Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_FALSE(result.has_value());
    QTest::mouseClick(barrier()->findChild<QAbstractButton*>("row:0"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kEventWaitMs));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->toInt(), 0);
    EXPECT_EQ(barrier(), nullptr);
}

TEST_F(SheetTest, ATapAboveTheSheetOrEscapeDismissesIt) {
    for (bool escape : {false, true}) {
        std::optional<SheetResult>& result = show(sheet());
        if (escape) {
            QTest::keyClick(barrier(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(20, 20));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kEventWaitMs));
        EXPECT_EQ(*result, std::nullopt);
    }
    // A tap on the sheet itself, off its rows, keeps it.
    std::optional<SheetResult>& result = show(sheet());
    auto* surface = barrier()->findChild<glass::GlassSheet*>();
    QTest::mouseClick(barrier(), Qt::LeftButton, {}, surface->geometry().topLeft() + QPoint(30, 8));
    QTest::qWait(10);
    EXPECT_FALSE(result.has_value());
}

}  // namespace
