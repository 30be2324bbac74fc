// The yardstick for the program's start: a bare Qt Widgets window of the program's size with one
// label, carrying the same first-frame mark at the same point (the content's first paint).

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "engine/first_frame_mark.h"
#include "runner/window_geometry.h"

namespace {

class FirstPaintMark : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            engine::first_frame::Mark();
            deleteLater();
        }
        return false;
    }
};

// The program's first placement, worked out the way its window does.
runner::Placement ProgramPlacement() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return runner::InitialWindowRect(std::nullopt, 1.0);
    const double scale = screen->devicePixelRatio();
    const QRect work = screen->availableGeometry();
    return runner::InitialWindowRect(
        runner::PixelRect{static_cast<int>(work.left() * scale),
                          static_cast<int>(work.top() * scale),
                          static_cast<int>((work.left() + work.width()) * scale),
                          static_cast<int>((work.top() + work.height()) * scale)},
        scale);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    const runner::Placement place = ProgramPlacement();
    window.setGeometry(place.x, place.y, place.width, place.height);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("A bare Qt window"), &window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    if (engine::first_frame::MarkPending()) label->installEventFilter(new FirstPaintMark(label));
    window.show();
    return application.exec();
}
