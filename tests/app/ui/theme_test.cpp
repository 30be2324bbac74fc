/*
 * Checks the theme in two ways: the colour scheme built from a seed is compared by value,
 * luminance and tone, and the palette and style sheet are applied to real widgets whose pixels are
 * then read back. Roles the app fixes must be the same for every seed tried, while the derived
 * ones must change with the seed and stay readable. The luminance and contrast helpers serve the
 * readability checks.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include "app/ui/theme.h"
#include "app/ui/tokens.h"
#include "support/event_wait.h"

namespace {

using theme::ColorScheme;

// WCAG relative luminance and contrast, written out here rather than borrowed from the theme.
double relativeLuminance(const QColor& color) {
    // Undoes the sRGB curve for one channel from 0 to 1: small values are divided by 12.92, the
    // rest follow the power curve, and 1 stays 1. The weighted sum is only meaningful on these
    // linear values.
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter and the result is
// at least 1; black and white give 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const QColor kBlueSeed(0x37, 0x6F, 0xBC);
const QColor kOrangeSeed(0xFF, 0x7A, 0x4D);

TEST(AppTheme, SeedColoursOnlyTheRolesTheAppDoesNotFix) {
    // Pointers to members let one loop read every listed role from both themes, so a new fixed
    // role needs only a new row.
    const struct {
        QColor ColorScheme::*role;
        QRgb expected;
    } fixed[] = {
        {&ColorScheme::primary, tokens::kBrandBlue},
        {&ColorScheme::onPrimary, 0xFFFFFFFF},
        {&ColorScheme::surface, 0xFFFFFFFF},
        {&ColorScheme::surfaceContainerLowest, 0xFFFFFFFF},
        {&ColorScheme::surfaceContainerLow, tokens::kPage},
        {&ColorScheme::surfaceContainer, 0xFFFFFFFF},
        {&ColorScheme::surfaceContainerHigh, 0xFFFFFFFF},
        {&ColorScheme::surfaceContainerHighest, 0xFFFFFFFF},
        {&ColorScheme::onSurface, tokens::kInk},
        {&ColorScheme::onSurfaceVariant, tokens::kMuted},
        {&ColorScheme::outline, tokens::kOutline},
        {&ColorScheme::outlineVariant, tokens::kOutline},
        {&ColorScheme::error, tokens::kErrorRed},
    };
    const theme::Theme blue = theme::appTheme(kBlueSeed);
    const theme::Theme orange = theme::appTheme(kOrangeSeed);
    for (const theme::Theme* t : {&blue, &orange}) {
        for (const auto& row : fixed) {
            // The row's index stands in for the role's name, which a member pointer cannot give.
            // It works because row is a reference into the array; a copy would have an unrelated
            // address.
            EXPECT_EQ((t->colors.*row.role).rgba(), row.expected)
                << "role #" << (&row - fixed) << " seed " << (t == &blue ? "blue" : "orange");
        }
    }

    // These roles come from the seed, so two such different seeds must not give the same colour
    // for any of them.
    for (auto role :
         {&ColorScheme::secondary, &ColorScheme::secondaryContainer, &ColorScheme::tertiary,
          &ColorScheme::tertiaryContainer, &ColorScheme::primaryContainer}) {
        EXPECT_NE(blue.colors.*role, orange.colors.*role);
    }
    // The seed's hue shows through: warm for the orange brand, cool for the blue one.
    EXPECT_GT(orange.colors.secondaryContainer.red(), orange.colors.secondaryContainer.blue());
    EXPECT_GT(blue.colors.secondaryContainer.blue(), blue.colors.secondaryContainer.red());
}

TEST(AppTheme, DerivedRolesAreReadableOnTheirContainers) {
    // Vivid, dull, grey and near-black seeds; yellow is the hardest to keep dark at tone 40.
    for (QColor seed : {kBlueSeed, kOrangeSeed, QColor(Qt::yellow), QColor(0x22, 0xAA, 0x44),
                        QColor(0x80, 0x80, 0x80), QColor(0x10, 0x08, 0x20)}) {
        // Puts the seed into each failure message, since the checks below are the same for all
        // six.
        SCOPED_TRACE(seed.name().toStdString());
        const ColorScheme s = theme::appTheme(seed).colors;
        const std::pair<QColor, QColor> pairs[] = {
            {s.secondary, s.onSecondary},
            {s.secondaryContainer, s.onSecondaryContainer},
            {s.tertiary, s.onTertiary},
            {s.tertiaryContainer, s.onTertiaryContainer},
            {s.primaryContainer, s.onPrimaryContainer},
            {s.errorContainer, s.onErrorContainer},
            {s.inverseSurface, s.onInverseSurface},
        };
        // 4.5 is the WCAG AA minimum for text of normal size.
        for (const auto& [role, on] : pairs) EXPECT_GE(contrast(role, on), 4.5);
        // Contrast says nothing about which of two colours is lighter, so the direction is checked
        // separately: containers are the light side here.
        EXPECT_GT(relativeLuminance(s.secondaryContainer), relativeLuminance(s.secondary));
        EXPECT_GT(relativeLuminance(s.primaryContainer), relativeLuminance(s.onPrimaryContainer));
        EXPECT_GT(relativeLuminance(s.inversePrimary), relativeLuminance(s.primary));
    }
    const ColorScheme grey = theme::appTheme(QColor(0x80, 0x80, 0x80)).colors;
    // HSV saturation is the spread of the channels over the largest one: 230 against 224 gives
    // about 0.026 and passes, 230 against 222 gives about 0.035 and fails.
    EXPECT_LT(grey.secondaryContainer.hsvSaturationF(), 0.03) << "a grey brand stays grey";
}

TEST(AppTheme, TonalColoursLandOnTheirToneEvenWhenSrgbClipsTheChroma) {
    EXPECT_NEAR(theme::toneOf(Qt::white), 100, 0.01);
    EXPECT_NEAR(theme::toneOf(Qt::black), 0, 0.01);
    // The tone scale runs from 0 for black to 100 for white and is not linear in light: 0x77 is
    // about 0.18 in linear light, yet sits at 50, as on CIE L*.
    EXPECT_NEAR(theme::toneOf(QColor(0x77, 0x77, 0x77)), 50.0, 0.3);
    for (qreal hue : {29.0, 110.0, 150.0, 265.0}) {
        for (qreal tone : {10.0, 40.0, 90.0, 98.0}) {
            // 0.3 is far beyond what sRGB holds at most of these tones.
            EXPECT_NEAR(theme::toneOf(theme::tonalColor(hue, 0.3, tone)), tone, 0.8)
                << "hue " << hue << " tone " << tone;
        }
    }
}

TEST(AppTheme, PaletteAndStyleSheetReachRealWidgets) {
    const theme::Theme t = theme::appTheme(kOrangeSeed);
    const QPalette palette = t.palette();
    EXPECT_EQ(palette.color(QPalette::Window).rgba(), tokens::kPage);
    EXPECT_EQ(palette.color(QPalette::Text).rgba(), tokens::kInk);
    EXPECT_EQ(palette.color(QPalette::WindowText).rgba(), tokens::kInk);
    EXPECT_EQ(palette.color(QPalette::Highlight).rgba(), tokens::kBrandBlue);
    EXPECT_EQ(palette.color(QPalette::PlaceholderText).rgba(), tokens::kHint);

    const QPalette oldPalette = QApplication::palette();
    // The palette belongs to the whole application, so it is put back on every way out, a failed
    // ASSERT included. The guard is declared before root and so runs after the widgets are gone.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(oldPalette); });
    QWidget root;
    theme::apply(&root, t);
    // Comes first in the tab order, so focus handed out when the window is activated goes here and
    // not to edit, whose unfocused border is read first.
    auto* other = new QLineEdit(&root);
    auto* edit = new QLineEdit(&root);
    edit->setPlaceholderText(QStringLiteral("MMMMMMMM"));
    auto* divider = new QFrame(&root);
    divider->setFrameShape(QFrame::HLine);
    auto* column = new QVBoxLayout(&root);
    column->addWidget(other);
    column->addWidget(edit);
    column->addWidget(divider);
    root.resize(320, 200);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    // 14 px of padding above and below the text, inside a 1 px border.
    EXPECT_GE(edit->height(), edit->fontMetrics().height() + 28);
    EXPECT_EQ(divider->height(), 1);

    auto pixelAt = [&](QWidget* w, QPoint p) {
        // Grabs the whole window and maps the point into it, so the colour read is what ends up on
        // screen for that spot, parent background included.
        return root.grab().toImage().pixelColor(w->mapTo(&root, p)).rgba();
    };
    // Column 0 at mid-height lies on the 1 px border and away from the corners.
    const QPoint leftBorder(0, edit->height() / 2);
    EXPECT_EQ(pixelAt(edit, leftBorder), tokens::kOutline);
    EXPECT_EQ(pixelAt(divider, QPoint(divider->width() / 2, 0)), tokens::kOutline);
    // Near the right end, inside the border and past the placeholder, only the white fill should
    // show.
    EXPECT_EQ(pixelAt(edit, QPoint(edit->width() - 20, edit->height() / 2)), 0xFFFFFFFFu);

    // The placeholder is drawn in the hint colour, not in a shade of the text colour.
    const QImage shot = root.grab().toImage();
    // Starts 15 px in, the 1 px border plus 14 px of padding, and leaves out as much at the
    // bottom, so the darker border cannot be taken for text.
    const QRect text(edit->mapTo(&root, QPoint(15, 15)), QSize(60, edit->height() - 30));
    // Letter edges blend into the white, so the darkest pixel is the one nearest the true text
    // colour; starting at 255 means an empty field fails the first check.
    int darkest = 255;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    EXPECT_LT(darkest, 200) << "no placeholder drawn";
    EXPECT_NEAR(darkest, qGray(tokens::kHint), 3);

    // A widget only has focus while its window is active, so activation comes first.
    root.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, kEventWaitMs));
    EXPECT_EQ(pixelAt(edit, leftBorder), tokens::kBrandBlue);
    // The focus colour must stay on the focused field and leave its neighbour alone.
    EXPECT_EQ(pixelAt(other, leftBorder), tokens::kOutline);
}

}  // namespace
