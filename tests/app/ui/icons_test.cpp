/*
 * Renders the glyphs to images and reads the pixels back. One test checks size, colour and clear
 * margins at two pixel ratios, the other that no two glyphs look alike and that a translucent
 * colour stays as translucent as asked. Both loop over icons::kAllGlyphs, so a glyph added there
 * is covered without a change here.
 */
#include <gmock/gmock.h>

#include <QImage>

#include <set>

#include "app/ui/icons.h"
#include "app/ui/tokens.h"

namespace {

using icons::Glyph;

// The size is logical: 24 at a ratio of 2 must give 48 x 48 pixels. One fixed format makes the raw
// bytes of two images comparable.
QImage render(Glyph glyph, const QColor& color, int size, qreal dpr) {
    const QPixmap pixmap = icons::pixmap(glyph, color, size, dpr);
    EXPECT_EQ(pixmap.size(), QSize(qRound(size * dpr), qRound(size * dpr)));
    EXPECT_EQ(pixmap.devicePixelRatio(), dpr);
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(Icons, EveryGlyphPaintsInItsColourInsideItsBox) {
    const QColor accent = tokens::color(tokens::kBrandBlue);
    for (Glyph glyph : icons::kAllGlyphs) {
        for (qreal dpr : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "glyph " << int(glyph) << " dpr " << dpr);
            const QImage image = render(glyph, accent, 24, dpr);
            int inked = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() == 0) continue;
                    // Even faint ink in the outermost row or column counts, since it suggests a
                    // shape cut off by its box.
                    const bool edge =
                        x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1;
                    EXPECT_FALSE(edge) << "ink on the box's edge at " << x << "," << y;
                    // Faint edge pixels lose colour precision when stored premultiplied, so only
                    // stronger ones are compared.
                    if (pixel.alpha() < 96) continue;
                    ++inked;
                    EXPECT_NEAR(pixel.red(), accent.red(), 4);
                    EXPECT_NEAR(pixel.green(), accent.green(), 4);
                    EXPECT_NEAR(pixel.blue(), accent.blue(), 4);
                }
            }
            // Ink grows with the area: more than 20 pixels at ratio 1, more than 80 at ratio 2.
            EXPECT_GT(inked, 20 * dpr * dpr);
        }
    }
}

TEST(Icons, GlyphsDifferAndKeepTheColoursAlpha) {
    std::set<QByteArray> seen;
    for (Glyph glyph : icons::kAllGlyphs) {
        const QImage image = render(glyph, Qt::black, 24, 1);
        // insert() reports false for bytes already present. With one colour for all, only the
        // shape can differ.
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                           image.sizeInBytes()))
                        .second)
            << "glyph " << int(glyph) << " looks like another";
    }

    QColor faint = tokens::color(tokens::kInk);
    faint.setAlpha(100);
    const QImage image = render(Glyph::home, faint, 24, 1);
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, image.pixelColor(x, y).alpha());
    // Strokes overlapping in a translucent colour would add up to about 161 instead of 100.
    EXPECT_NEAR(strongest, 100, 2);
}

}  // namespace
