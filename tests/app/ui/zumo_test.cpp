/*
 * Draws the mascot into transparent off-screen images and checks the result by colour rather than
 * against stored pictures. Widgets go through renderWidget() and the bare painter through
 * renderPainter(); both return unpremultiplied pixels, which near() classifies for count() and
 * bounds(). The tests then compare how much of a colour is present, or where it lies, across
 * sizes, moods and connection statuses. Later tests also follow the spinning arc through status
 * and reduced-motion changes, and the last one looks at focus and accessibility.
 */
#include "app/ui/zumo.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>
#include <ostream>

namespace {

constexpr QRgb kBrown = 0xFF66503F;
constexpr QRgb kTan = 0xFFBF8653;
constexpr QRgb kSage = 0xFFA6B7A3;
constexpr QRgb kPaleBlue = 0xFFDCE6F5;
constexpr QRgb kAccent = 0xFF376FBC;

// Unpremultiplied pixels on a transparent background, so a stroke's colour survives its
// antialiased edges.
QImage transparentImage(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage renderWidget(QWidget& widget) {
    widget.resize(widget.sizeHint());
    QImage image = transparentImage(widget.size());
    // Leaving DrawWindowBackground out of the flags keeps the area around the figure transparent,
    // so a palette background cannot be counted as ink.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage renderPainter(const ZumoPainter& zumo, QSize size) {
    QImage image = transparentImage(size);
    {
        // The inner scope ends the painter before the image is converted and read.
        QPainter painter(&image);
        zumo.paint(painter, QSizeF(size));
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool near(QRgb pixel, QRgb colour, int minAlpha) {
    // With 12, tan's red of 191 accepts 179 to 203. The five colours above differ pairwise by more
    // than 24 in at least one channel, so no pixel can match two of them; a new colour has to keep
    // that distance.
    constexpr int tolerance = 12;
    return qAlpha(pixel) >= minAlpha && std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

void forEachPixel(const QImage& image, const std::function<void(int, int, QRgb)>& visit) {
    for (int y = 0; y < image.height(); ++y) {
        // The cast needs a 32-bit format, and the colour comparison needs unpremultiplied values;
        // the ARGB32 images from the render helpers give both.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) visit(x, y, line[x]);
    }
}

// The default floor of 128 drops pixels less than half covered. A 12 % tint has an alpha of about
// 31, so it is found only with a lower floor such as 16.
int count(const QImage& image, QRgb colour, int minAlpha = 128) {
    int n = 0;
    forEachPixel(image, [&](int, int, QRgb p) { n += near(p, colour, minAlpha) ? 1 : 0; });
    return n;
}

QRect bounds(const QImage& image, QRgb colour) {
    // Starts empty, and uniting an empty rectangle with a pixel gives that pixel; without a match
    // the result stays empty.
    QRect box;
    forEachPixel(image, [&](int x, int y, QRgb p) {
        if (near(p, colour, 128)) box |= QRect(x, y, 1, 1);
    });
    return box;
}

// Lets the event loop run until `done` holds or about two seconds pass.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) QTest::qWait(10);
    return done();
}

struct DetailCase {
    ZumoMood mood;
    qreal size;
    bool tan;  // ear and cheek lines, blush
};

void PrintTo(const DetailCase& c, std::ostream* os) {
    *os << "mood " << static_cast<int>(c.mood) << " at " << c.size << " px";
}

class ZumoDetails : public testing::TestWithParam<DetailCase> {};

TEST_P(ZumoDetails, InnerDetailsAndBlushOnlyFrom28Px) {
    const auto& c = GetParam();
    ZumoLogo logo(c.size, c.mood, false);
    const QImage image = renderWidget(logo);
    EXPECT_GT(count(image, kBrown), 0);
    // Blush is tan at 12 %, so any visible alpha counts.
    if (c.tan)
        EXPECT_GT(count(image, kTan, 16), 0);
    else
        EXPECT_EQ(count(image, kTan, 16), 0);
}

INSTANTIATE_TEST_SUITE_P(Zumo, ZumoDetails,
                         testing::Values(DetailCase{ZumoMood::logo, 18, false},
                                         DetailCase{ZumoMood::logo, 28, true},
                                         DetailCase{ZumoMood::idle, 18, false},
                                         DetailCase{ZumoMood::idle, 28, true},
                                         DetailCase{ZumoMood::happy, 64, true}));

TEST(Zumo, NonSquareBoxCentresTheHeadInTheLargestSquare) {
    const ZumoPainter zumo(ZumoMood::logo, false);
    const QRect square = bounds(renderPainter(zumo, {100, 100}), kBrown);
    ASSERT_FALSE(square.isEmpty());
    // The head keeps the size it has in a 100 px square, and the spare length is halved: (200 -
    // 100) / 2 = 50 to the right here, (160 - 100) / 2 = 30 down below.
    EXPECT_EQ(bounds(renderPainter(zumo, {200, 100}), kBrown), square.translated(50, 0));
    EXPECT_EQ(bounds(renderPainter(zumo, {100, 160}), kBrown), square.translated(0, 30));
}

TEST(Zumo, OutlineKeepsItsMinimumWidthAt18Px) {
    // At 18 px the outline's 6.2 units would be 0.44 px; the floor keeps 0.85 px. Across the
    // head's left edge on the middle row, only the outline is drawn: its alpha adds up to
    // about the line's width.
    ZumoLogo logo(18, ZumoMood::logo, false);
    const QImage image = renderWidget(logo);
    int ink = 0;
    for (int x = 0; x < 5; ++x) ink += qAlpha(image.pixel(x, 9));
    // Full coverage is 255 per pixel of width, so 0.85 px adds up to about 217 and 0.44 px to
    // about 112; 180 lies between them.
    EXPECT_GE(ink, 180);
}

struct StatusCase {
    const char* status;
    bool sage;
    bool paleBlue;
    bool arc;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.status;
}

class ConnectionZumoStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ConnectionZumoStatus, DrawsRingAndArcPerStatus) {
    const auto& c = GetParam();
    ConnectionZumo zumo(QString::fromLatin1(c.status), 240);
    zumo.setReduceMotion(false);  // whatever the machine running the test says
    const QImage image = renderWidget(zumo);
    // Comparing two booleans checks absence as well as presence, and the margin of 20 pixels keeps
    // a few stray blended ones from deciding it.
    EXPECT_EQ(count(image, kSage) > 20, c.sage);
    EXPECT_EQ(count(image, kPaleBlue) > 20, c.paleBlue);
    EXPECT_EQ(count(image, kAccent) > 20, c.arc);
    EXPECT_EQ(zumo.spinning(), c.arc);
    EXPECT_GT(count(image, kBrown), 0);  // the head
}

INSTANTIATE_TEST_SUITE_P(Zumo, ConnectionZumoStatus,
                         testing::Values(StatusCase{"connected", true, false, false},
                                         StatusCase{"connecting", false, true, true},
                                         StatusCase{"disconnecting", false, true, true},
                                         StatusCase{"disconnected", false, false, false}));

TEST(Zumo, ConnectedFaceHasOpenMouthAndTongue) {
    // Both widgets have the same size, so their counts compare directly. The alpha floor of 250
    // leaves out the faint blush and soft line edges.
    ConnectionZumo happy(QStringLiteral("connected"), 240);
    ConnectionZumo resting(QStringLiteral("disconnected"), 240);
    // The tongue is the only tan that is not a thin line; the resting face has lines and blush.
    EXPECT_GT(count(renderWidget(happy), kTan, 250), count(renderWidget(resting), kTan, 250));
}

TEST(Zumo, ReduceMotionDrawsAStillArcFromTheTop) {
    ConnectionZumo zumo(QStringLiteral("connecting"), 240);
    zumo.setReduceMotion(true);
    EXPECT_FALSE(zumo.spinning());
    EXPECT_EQ(zumo.spinValue(), 0);
    const QImage image = renderWidget(zumo);
    const QPoint centre(120, 120);
    int accent = 0, misplaced = 0, nearTop = 0;
    forEachPixel(image, [&](int x, int y, QRgb p) {
        if (!near(p, kAccent, 128)) return;
        ++accent;
        // The 4 px left of the centre allow for the stroke's start at the top.
        if (y >= centre.y() || x < centre.x() - 4) ++misplaced;  // only the top-right quarter
        if (y < 6 && std::abs(x - centre.x()) <= 4) ++nearTop;
    });
    // A blank image would also have nothing misplaced, so the arc must first be shown to exist.
    EXPECT_GT(accent, 20);
    EXPECT_EQ(misplaced, 0);
    EXPECT_GT(nearTop, 0);

    // Lifting the setting starts the spin without a new status.
    zumo.setReduceMotion(false);
    EXPECT_TRUE(zumo.spinning());
}

TEST(Zumo, ConnectingToDisconnectingKeepsTheArcTurning) {
    ConnectionZumo zumo(QStringLiteral("connecting"), 240);
    zumo.setReduceMotion(false);
    ASSERT_TRUE(zumo.spinning());
    // The value must have left 0, or a restarted arc would look the same as one that kept turning.
    ASSERT_TRUE(waitFor([&] { return zumo.spinValue() > 0; }));
    const qreal before = zumo.spinValue();
    zumo.setStatus(QStringLiteral("disconnecting"));
    EXPECT_TRUE(zumo.spinning());
    // Exact equality works because the test does not run the event loop between the two readings.
    EXPECT_EQ(zumo.spinValue(), before);  // not restarted

    zumo.setStatus(QStringLiteral("connected"));
    EXPECT_FALSE(zumo.spinning());
    EXPECT_EQ(zumo.spinValue(), 0);
}

TEST(Zumo, ConnectionMascotIsHiddenFromAccessibility) {
    ConnectionZumo zumo(QStringLiteral("connected"), 240);
    EXPECT_EQ(zumo.focusPolicy(), Qt::NoFocus);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&zumo);
    // The interface belongs to Qt's accessibility cache, so the test does not delete it.
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(iface->state().invisible);
    EXPECT_EQ(iface->role(), QAccessible::NoRole);
    EXPECT_TRUE(iface->text(QAccessible::Name).isEmpty());
}

}  // namespace
