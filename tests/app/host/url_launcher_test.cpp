// Addresses from outside reach the system only when they are web pages or an app scheme the
// caller named: the launcher refuses the rest itself, whatever its caller checked.
#include <gmock/gmock.h>
#include <QObject>

#include <QDesktopServices>

#include "app/host/url_launcher.h"

namespace {

class OpenedUrls : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { opened << url.toString(); }

  public:
    QStringList opened;
};

const QStringList kSchemes = {"http",        "https",      "file",   "smb",
                              "ms-settings", "javascript", "alipays"};

TEST(UrlLauncher, OpensWebPagesAndTheCallersAppSchemesOnly) {
    OpenedUrls system;
    for (const QString& scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, &system, "open");
    struct Case {
        QString address;
        QStringList appSchemes;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/pay?x=1", {}, true},
        {"HTTP://example.com/", {}, true},
        {"https:///no-host", {}, false},
        {"file:///etc/passwd", {}, false},
        {"file://HOST/share/x.png", {}, false},
        {"smb://HOST/share", {}, false},
        {"ms-settings:network-proxy", {}, false},
        {"javascript:alert(1)", {}, false},
        {"alipays://platformapi/startapp?x=1", {}, false},
        {"alipays://platformapi/startapp?x=1", {"alipays"}, true},
        {"file:///etc/passwd", {"alipays"}, false},
    };
    for (const Case& c : cases) {
        system.opened.clear();
        const QUrl url(c.address, QUrl::StrictMode);
        EXPECT_EQ(url_launcher::open(url, c.appSchemes), c.opens) << c.address.toStdString();
        EXPECT_EQ(system.opened.size(), c.opens ? 1 : 0) << c.address.toStdString();
    }
    for (const QString& scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
}

// What the system's answer is taken to mean: a yes is the browser's start only where the system
// starts it itself; elsewhere only a helper's start. Without a taker (the test platform opens
// nothing) the launch failed.
TEST(UrlLauncher, TellsRefusedFailedAskedAndOpenedApart) {
    using url_launcher::Launch;
    EXPECT_TRUE(url_launcher::startConfirmsOpening("windows"));
    for (const char* platform : {"xcb", "wayland", "offscreen", ""})
        EXPECT_FALSE(url_launcher::startConfirmsOpening(platform)) << platform;

    const QUrl page("https://example.com/pay", QUrl::StrictMode);
    EXPECT_EQ(url_launcher::launch(QUrl("file:///etc/passwd")), Launch::refused);
    EXPECT_EQ(url_launcher::launch(page), Launch::failed);
    EXPECT_FALSE(url_launcher::open(page));
    OpenedUrls system;
    QDesktopServices::setUrlHandler("https", &system, "open");
    EXPECT_EQ(url_launcher::launch(page), Launch::asked);
    EXPECT_TRUE(url_launcher::open(page));
    url_launcher::setConfirmsForTest(true);
    EXPECT_EQ(url_launcher::launch(page), Launch::opened);
    url_launcher::setConfirmsForTest(std::nullopt);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(system.opened.size(), 3);
}

}  // namespace

#include "url_launcher_test.moc"
