#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"

// The app's end of `bridge/tray`: pushes the tray menu's localised texts and a small model of
// the connection to the runner, each only when it changed, and turns the runner's three menu
// calls into calls of the handlers the home screen attached. Process-wide state, UI thread only.
class TrayBridge {
  public:
    using ConnectHandler = std::function<QCoro::Task<>()>;
    using LineHandler = std::function<QCoro::Task<>(int index)>;
    using WayHandler = std::function<QCoro::Task<>(bool fast)>;

    // How many line names the model's signature looks at.
    static constexpr int kSignatureNames = 60;

    // The app root hands over its end of the channel once; null takes it back, together with the
    // handler of the runner's calls. The channel must outlive the calls made on it.
    static void setChannel(engine::MethodChannel* channel);

    // Stores the three handlers, replacing earlier ones; the first attach installs the handler
    // of the runner's calls.
    static void attach(ConnectHandler onConnect, LineHandler onLine, WayHandler onWay);
    // Forgets the three handlers: the screen that gave them is going away, and a tray click
    // must not run code of a destroyed screen.
    static void detach();

    // Sends the labels when some text changed, then the model when its signature changed. The
    // model says whether the menu's commands are acted on: only while handlers are attached.
    // Never fails; a failed send is repeated by the next push.
    static QCoro::Task<> push(bool canConnect, QStringList names, int selected, QString status,
                              bool wayFast);

    // The 18 label keys with their texts in the current language, in the channel's order.
    static std::vector<std::pair<std::string, QString>> labels();
    // "running", "stopped", "starting", "stopping" for the controller's four status words, else
    // the empty text.
    static QString connStatusOf(const QString& status);
    // Equal for two models only when the runner would show the same menu. Names are
    // length-prefixed, so no name can pass for two.
    static QString signatureOf(bool canConnect, const QStringList& names, int selected,
                               const QString& connStatus, bool wayFast, bool commands = true);

    // Back to the state at process start (tests and benchmarks).
    static void resetForTest();
};
