// Views of the mascot: every mood at the sizes the app uses, and the connection mascot per status.
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/tokens.h"
#include "app/ui/zumo.h"
#include "tools/screenshot/shots.h"

namespace {

QWidget* page(QRgb colour) {
    auto* view = new QWidget;
    // Has the widget paint its own background, in the Window colour set below.
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, tokens::color(colour));
    view->setPalette(palette);
    return view;
}

// Puts each mood in a row and each size in a column. Row 0 and column 0 hold the labels, so a mark
// sits one cell further each way: waiting (index 2) at 64 px (index 2) goes to cell 3, 3.
QWidget* moodGrid() {
    QWidget* view = page(0xFFFFFFFF);
    auto* grid = new QGridLayout(view);
    grid->setSpacing(24);
    grid->setContentsMargins(24, 24, 24, 24);
    const qreal sizes[] = {18, 28, 64, 128};
    const struct {
        ZumoMood mood;
        const char* name;
    } moods[] = {{ZumoMood::logo, "logo"},
                 {ZumoMood::idle, "idle"},
                 {ZumoMood::waiting, "waiting"},
                 {ZumoMood::happy, "happy"}};
    // The loops count to a fixed 4, so a new size or mood also needs the matching limit raised.
    for (int column = 0; column < 4; ++column) {
        // The sizes are qreal, but arg() prints whole values without decimals: "18 px".
        auto* label = new QLabel(QStringLiteral("%1 px").arg(sizes[column]));
        grid->addWidget(label, 0, column + 1, Qt::AlignCenter);
    }
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(QString::fromLatin1(moods[row].name)), row + 1, 0,
                        Qt::AlignVCenter | Qt::AlignLeft);
        for (int column = 0; column < 4; ++column) {
            const bool logo = moods[row].mood == ZumoMood::logo;
            auto* mark = new ZumoLogo(sizes[column], moods[row].mood, logo);
            // Only the logo mood gets rounded corners. The radius grows with the size, 3.96 at 18
            // px and 28.16 at 128 px, so the shape looks the same in every column.
            if (logo) mark->setCornerRadius(sizes[column] * 0.22);
            grid->addWidget(mark, row + 1, column + 1, Qt::AlignCenter);
        }
    }
    return view;
}

// The status goes to ConnectionZumo as text, so it has to be spelled the way that widget expects.
QWidget* connection(const char* status) {
    QWidget* view = page(tokens::kPage);
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(new ConnectionZumo(QString::fromLatin1(status), 240), 0, Qt::AlignCenter);
    return view;
}

// The mascot shots ignore the requested size and return their view without resizing it, unlike the
// page shots; the layout's contents determine how much room it needs.
shots::Register mascot{{"mascot", "The mascot's four moods at 18, 28, 64 and 128 px",
                        [](const QSize&) -> QWidget* { return moodGrid(); }}};
shots::Register disconnected{{"connection-disconnected", "The connect card's mascot, disconnected",
                              [](const QSize&) -> QWidget* { return connection("disconnected"); }}};
shots::Register connecting{{"connection-connecting", "The connect card's mascot, connecting",
                            [](const QSize&) -> QWidget* { return connection("connecting"); }}};
shots::Register connected{{"connection-connected", "The connect card's mascot, connected",
                           [](const QSize&) -> QWidget* { return connection("connected"); }}};

}  // namespace
