// halvenor_screenshot --view NAME [--size WxH] [--lang TAG] [--scale F] --out FILE.png
// halvenor_screenshot --list
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

#include "app/l10n/loc.h"
#include "tools/screenshot/shots.h"

namespace shots {
// Renders one registered view to a PNG, offscreen unless the environment names another platform.
// The shots files append their entries while statics are initialised; the list lives inside a
// function, so it exists when the first of them appends, whatever order the files come in. The
// tool then sorts the list, checks the arguments, sets the language, builds the view, runs the
// event loop for a while and paints the widget into an image. The language goes before the view
// because a view may read its texts while it is being built.
std::vector<Shot>& all() {
    static std::vector<Shot> list;
    return list;
}
}  // namespace shots

namespace {

int fail(const QString& text, int code = 2) {
    QTextStream(stderr) << "halvenor_screenshot: " << text << '\n';
    return code;
}

// Lets layouts, deferred calls and the first animation frames run.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    // processEvents returns early when nothing is pending, so the loop keeps asking until the time
    // is up, and timers that fall due meanwhile get their turn.
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this while QApplication is constructed, so it has to be set first; a value already
    // in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Renders one view of the app offscreen to a PNG.");
    parser.addHelpOption();
    parser.addOption({"list", "List the views."});
    parser.addOption({"view", "The view to render.", "name"});
    parser.addOption({"size", "Logical size, WIDTHxHEIGHT.", "size", "480x320"});
    parser.addOption({"lang", "Language tag (zh, zh-Hant, en, ja, ru, es, de).", "tag", "zh"});
    parser.addOption({"scale", "Device pixels per logical pixel.", "factor", "1"});
    parser.addOption({"out", "The PNG file to write.", "file"});
    parser.process(app);

    auto& list = shots::all();
    std::sort(list.begin(), list.end(), [](const shots::Shot& a, const shots::Shot& b) {
        return qstrcmp(a.name, b.name) < 0;
    });
    if (parser.isSet("list")) {
        QTextStream out(stdout);
        for (const auto& shot : list) out << shot.name << "\t" << shot.about << '\n';
        return 0;
    }

    const QString name = parser.value("view");
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const shots::Shot& s) { return name == QLatin1String(s.name); });
    if (found == list.end())
        return fail(QStringLiteral("unknown view \"%1\" (see --list)").arg(name));
    const QStringList parts = parser.value("size").split('x');
    bool okW = false, okH = false;
    // "480x320" gives 480 and 320. "480" leaves the second part empty, so okH is false;
    // "480x320x2" yields two good numbers and is caught by the count.
    const QSize size(parts.value(0).toInt(&okW), parts.value(1).toInt(&okH));
    if (parts.size() != 2 || !okW || !okH || size.width() < 1 || size.height() < 1 ||
        size.width() > 8000 || size.height() > 8000) {
        return fail(QStringLiteral("bad size \"%1\"").arg(parser.value("size")));
    }
    bool okScale = false;
    const double scale = parser.value("scale").toDouble(&okScale);
    if (!okScale || scale < 0.5 || scale > 4) return fail(QStringLiteral("bad scale"));
    const auto locale = loc::localeFromTag(parser.value("lang"));
    if (!locale)
        return fail(QStringLiteral("unsupported language \"%1\"").arg(parser.value("lang")));
    if (!parser.isSet("out")) return fail(QStringLiteral("--out is required"));

    loc::setCurrent(app_localizations::lookupAppLoc(*locale));
    loc::localeNotifier().set(*locale);

    QWidget* view = found->make(size);
    view->resize(size);
    view->show();
    settle(300);

    // 480x320 at scale 2 makes 960x640 pixels; the ratio set below lets the view go on painting in
    // its 480x320 logical units.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        view->render(&painter);
    }
    if (!image.save(parser.value("out"), "PNG")) {
        return fail(QStringLiteral("cannot write %1").arg(parser.value("out")), 1);
    }
    delete view;
    // Dialogs still open end with their window; let the tasks waiting on them finish.
    settle(50);
    return 0;
}
