#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "runner/shell/proxy_left_notice.h"
#include "runner/tray/tray_labels.h"

using namespace runner;
using testing::HasSubstr;

namespace {

// The quit that could not give the proxy settings back says so in the user's language (the app's
// labels) before it returns: the box is up, with the address, until the user closes it.
TEST(ProxyLeftNotice, ShowsTheAddressInTheUsersLanguageUntilClosed) {
    tray::ResetTrayLabelsForTest();
    EXPECT_THAT(ProxyLeftNoticeTexts("127.0.0.1:36600").body.toStdString(),
                HasSubstr("它还指着 127.0.0.1:36600"));

    tray::TrayLabels english;
    english.texts[size_t(tray::TrayLabel::proxyLeftTitle)] = u"The system proxy still points here";
    english.texts[size_t(tray::TrayLabel::proxyLeftBody)] =
        u"It names {server}. Turn it off in Settings.";
    tray::SetTrayLabels(english);

    QString seenTitle, seenText;
    bool plain = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seenTitle = box->windowTitle();
        seenText = box->text();
        plain = box->textFormat() == Qt::PlainText;
        box->accept();
    });
    ShowProxyLeftNotice("127.0.0.1:36600");
    EXPECT_EQ(seenTitle, "The system proxy still points here");
    EXPECT_EQ(seenText, "It names 127.0.0.1:36600. Turn it off in Settings.");
    EXPECT_TRUE(plain);
    tray::ResetTrayLabelsForTest();
}

}  // namespace
