#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "app/brand_config.h"
#include "app/home/home_layout.h"
#include "app/l10n/loc_text.h"
#include "app/ui/segmented_bar.h"

class CardText;
class ConnectButton;
class ConnectCard;
class DeviceCard;
class HeaderPill;
class HomeSubCard;
class MiniGradientButton;
class ModeChoice;
class NodeCard;
class QLineEdit;
class QSpacerItem;
class QVBoxLayout;
class ShellChrome;
class SpeedCards;
class UpdateSubChip;
class VpnController;

namespace home_page {

// The connect ways: "tun" and "fast".
extern const std::array<Segment, 2> kWinWaySegments;

}  // namespace home_page

// What the home screen's controls do; the screen's state object fills them in.
struct HomeActions {
    std::function<void()> toggle;  // the connect button
    std::function<void(bool thenConnect)> recoverNoNodes;
    std::function<void()> openNodeSheet;
    std::function<void(QString way)> pickWinWay;             // "tun" / "fast"
    std::function<void()> updateSubFromHome;                 // update chips
    std::function<void()> openSubscription;                  // may be empty
    std::function<void()> openDiagnostics;                   // long press on the brand mark
    std::function<QWidget*(QWidget* parent)> makeNoticeBar;  // may be empty: no notice bar
};

// Draws the home screen from the controller: a wide or a narrow arrangement of cards. A
// controller notification (refresh) only changes what the existing widgets show; the tree is
// built again only when the arrangement or the set of cards changes.
class HomeView : public QWidget {
    Q_OBJECT
  public:
    HomeView(BrandConfig config, VpnController* controller, HomeActions actions,
             QWidget* parent = nullptr);
    ~HomeView() override;

    // The state calls this on every controller notification.
    void refresh();
    // Plain mode's address field; null in panel mode.
    QLineEdit* subUrlField() const;

    // What is on the screen now, for tests and automation.
    bool wide() const { return m_key.wide; }
    int builds() const { return m_builds; }
    qreal compactFactor() const { return m_k; }
    ConnectCard* connectCard() const { return m_connect; }
    ConnectButton* connectButton() const { return m_button; }
    ModeChoice* routingChoice() const { return m_routing; }
    ModeChoice* wayChoice() const { return m_way; }
    NodeCard* nodeCard() const { return m_node; }
    HomeSubCard* subCard() const { return m_sub; }
    DeviceCard* deviceCard() const { return m_devices; }
    SpeedCards* speedCards() const { return m_speed; }
    UpdateSubChip* topBarChip() const { return m_topChip; }
    HeaderPill* pill() const { return m_pill; }
    CardText* footer() const { return m_footer; }
    // Shown while the proxy settings left behind by fast mode could not be given back.
    QWidget* leftBehindNotice() const { return m_leftBehind; }
    CardText* panelNote() const { return m_panelNote; }
    QWidget* noticeBar() const { return m_noticeBar; }
    CardText* deviceLine() const { return m_deviceLine; }
    CardText* planLine() const { return m_planLine; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    struct Key {
        bool wide = false;
        bool session = false;
        bool notices = false;
        bool plain = false;
        bool operator==(const Key&) const = default;
    };
    Key keyFor(int width) const;
    bool planCards() const;
    void build();
    QWidget* buildWide(QVBoxLayout* column);
    QWidget* buildNarrow(QVBoxLayout* column);
    QWidget* buildRightColumn(bool fill);
    QWidget* buildSubUrlRow();
    QWidget* buildNarrowLine(CardText** text, const QString& link, std::function<void()> onTap);
    QWidget* buildLeftBehind();
    QSpacerItem* addGap(QVBoxLayout* column, qreal nominal);
    void fill();
    void fitToSize();
    void fitTopBar();
    void retranslate();
    void noticesChanged();
    void showHelp(const LocText& title, const LocText& body);

    BrandConfig m_config;
    QPointer<VpnController> m_controller;
    QPointer<ShellChrome> m_chrome;
    HomeActions m_actions;
    Key m_key;
    int m_builds = 0;
    qreal m_k = 1;
    bool m_tight = false;

    QWidget* m_root = nullptr;
    std::vector<std::pair<QSpacerItem*, qreal>> m_gaps;
    QSpacerItem* m_bottom = nullptr;
    QVBoxLayout* m_rightLayout = nullptr;
    ConnectCard* m_connect = nullptr;
    ConnectButton* m_button = nullptr;
    ModeChoice* m_routing = nullptr;
    ModeChoice* m_way = nullptr;
    NodeCard* m_node = nullptr;
    HomeSubCard* m_sub = nullptr;
    DeviceCard* m_devices = nullptr;
    SpeedCards* m_speed = nullptr;
    UpdateSubChip* m_topChip = nullptr;
    CardText* m_brandName = nullptr;
    QWidget* m_topBar = nullptr;
    QWidget* m_pillBox = nullptr;
    HeaderPill* m_pill = nullptr;
    std::optional<home_layout::Pill> m_pillShown;
    CardText* m_footer = nullptr;
    QWidget* m_leftBehind = nullptr;
    MiniGradientButton* m_leftBehindRetry = nullptr;
    CardText* m_panelNote = nullptr;  // the provider did not answer the last request
    QWidget* m_noticeBar = nullptr;
    QLineEdit* m_subUrl = nullptr;
    MiniGradientButton* m_subUrlButton = nullptr;
    bool m_fetchingShown = false;
    QWidget* m_deviceLineBox = nullptr;
    CardText* m_deviceLine = nullptr;
    QWidget* m_planLineBox = nullptr;
    CardText* m_planLine = nullptr;

    // Per line list: the region codes and the tags, read again only when the list changes.
    const void* m_linesSeen = nullptr;
    qsizetype m_linesCount = -1;
    QStringList m_codes;
    QStringList m_tags;
};
