#pragma once

// The panel client on the real road: the app's gateway and store against the stand-in panel on
// loopback; the app's time is a fake clock.

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QTest>

#include <string>

#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/net/net_client.h"
#include "app/panel/v2board.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "fixtures/stand_in_panel.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

// Texts in failures as they read.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace panel_test {

// A task without a value, for awaitTask.
inline QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

class PanelTest : public testing::Test {
  public:
    void SetUp() override {
        V2Board::resetForTest();
        AirportGateway::resetForTest();
        net_client::resetForTest();
        clearLog();
        AirportGateway::instance().setBases(panel.baseUrls());
        Store::saveAuth(panel.authToken(), panel.email());
    }
    void TearDown() override {
        V2Board::resetForTest();
        AirportGateway::resetForTest();
        // Replies to abandoned requests and the old gateway go at a turn of the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The gateway forgets its state (failover, web back-off) as at a new start.
    void restartGateway() {
        AirportGateway::resetForTest();
        AirportGateway::instance().setBases(panel.baseUrls());
    }
    static void clearLog() {
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        DiagLog::load();
    }
    // The log's lines without their time stamps, leaving out the gateway's own.
    static QStringList logLines() {
        QStringList lines;
        const QString all = DiagLog::load();
        if (all == QLatin1String("(暂无)")) return lines;
        for (const QString& line : all.split('\n')) {
            const QString text = line.mid(line.indexOf(QStringLiteral("] ")) + 2);
            if (!text.startsWith(QStringLiteral("网关: "))) lines << text;
        }
        return lines;
    }
    // Addresses of the panel written as "{base}", so that expectations can name them.
    QString withoutBase(QString text) const {
        for (const QString& base : panel.baseUrls()) text.replace(base, QStringLiteral("{base}"));
        return text;
    }
    // A pending order on the stand-in, as the account had left one.
    void addPendingOrder(const QString& tradeNo = QStringLiteral("2025010800000009")) {
        QList<QJsonObject> orders = panel.orders();
        orders.prepend(QJsonObject{{"trade_no", tradeNo},
                                   {"plan_id", 1},
                                   {"period", "month_price"},
                                   {"status", 0},
                                   {"total_amount", 1200},
                                   {"created_at", 1736300000},
                                   {"plan", QJsonObject{{"id", 1}, {"name", "标准套餐"}}}});
        panel.setOrders(orders);
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    StandInPanel panel;
};

}  // namespace panel_test
