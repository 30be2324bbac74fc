/*
 * Runs the screenshot tool as a child process and judges it by its exit code, its error output and
 * the PNG files it leaves. The first two tests pass command lines to shoot(); the rendering test
 * then loads the pictures and uses colours() to tell a drawn view from a blank one. The last test
 * starts no process and asks Qt's font database directly.
 */
#include <gmock/gmock.h>

#include <QFontDatabase>
#include <QImage>
#include <QProcess>
#include <QSet>

#include "support/temp_dir.h"

namespace {

struct ToolRun {
    int exitCode = -1;
    QString errors;
};

ToolRun shoot(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral(HALVENOR_SCREENSHOT_TOOL), arguments);
    EXPECT_TRUE(tool.waitForFinished(60000));
    // A crash leaves no meaningful exit code, so it becomes -1, which matches neither the 0 nor
    // the 2 expected below.
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardError())};
}

// How many different colours the picture holds: a blank or failed render has one or two.
int colours(const QImage& image) {
    QSet<QRgb> seen;
    // Every second pixel of every second row is enough: 480x320 takes 240 * 160 = 38400 reads.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
    }
    return static_cast<int>(seen.size());
}

TEST(ScreenshotTool, RendersAViewAtTheAskedSizeLanguageAndScale) {
    TempDir dir;
    const QString zh = QString::fromStdU16String((dir.path() / "zh.png").u16string());
    const QString en = QString::fromStdU16String((dir.path() / "en.png").u16string());
    const QString big = QString::fromStdU16String((dir.path() / "big.png").u16string());
    // ASSERT stops here on failure, since the checks below need all three files.
    ASSERT_EQ(
        shoot({"--view", "dialog", "--size", "480x320", "--lang", "zh", "--out", zh}).exitCode, 0);
    ASSERT_EQ(
        shoot({"--view", "dialog", "--size", "480x320", "--lang", "en", "--out", en}).exitCode, 0);
    ASSERT_EQ(
        shoot({"--view", "dialog", "--size", "480x320", "--scale", "2", "--out", big}).exitCode, 0);

    QImage zhImage(zh), enImage(en), bigImage(big);
    EXPECT_EQ(zhImage.size(), QSize(480, 320));
    // Scale 2 doubles the pixels of the asked size: 480 * 2 by 320 * 2.
    EXPECT_EQ(bigImage.size(), QSize(960, 640));
    EXPECT_GT(colours(zhImage), 20) << "the dialog was drawn, antialiased";
    EXPECT_NE(zhImage, enImage) << "the language reaches the texts";
}

TEST(ScreenshotTool, RefusesBadRequestsWithAReason) {
    TempDir dir;
    const QString out = QString::fromStdU16String((dir.path() / "x.png").u16string());
    // Each case breaks one thing, so the reason can only come from that argument.
    struct Case {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{"--view", "nothing", "--out", out}, "unknown view"},
        {{"--view", "dialog", "--size", "0x10", "--out", out}, "bad size"},
        {{"--view", "dialog", "--size", "wide", "--out", out}, "bad size"},
        {{"--view", "dialog", "--lang", "tlh", "--out", out}, "unsupported language"},
        {{"--view", "dialog"}, "--out is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ToolRun run = shoot(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errors.contains(QLatin1String(c.reason))) << run.errors.toStdString();
    }
}

// Chinese and Japanese screenshots need a font with their glyphs on the machine.
TEST(ScreenshotTool, TheMachineHasFontsForChineseAndJapanese) {
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
}

}  // namespace
