#pragma once

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/brand_config.h"
#include "app/l10n/loc_text.h"
#include "app/ui/icons.h"

class CardText;
class PageHeader;
class QLabel;
class QVBoxLayout;
class ShellChrome;
class ToggleSwitch;
class VpnController;

// The icon tile at the start of a settings row.
class LeadIcon : public QWidget {
    Q_OBJECT
  public:
    explicit LeadIcon(icons::Glyph glyph, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    icons::Glyph m_glyph;
};

// A tappable row: icon tile, title over subtitle, an optional value and a chevron.
class SettingsRow : public QAbstractButton {
    Q_OBJECT
  public:
    SettingsRow(icons::Glyph glyph, const LocText& title, const LocText& subtitle,
                std::function<void()> onTap, QWidget* parent = nullptr);
    void setSubtitle(const LocText& text);
    void setValue(const LocText& text);
    QString title() const;
    QString subtitle() const;
    QString value() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* m_title;
    QLabel* m_subtitle;
    CardText* m_value;
};

// A row whose end is a switch.
class SettingsSwitchRow : public QWidget {
    Q_OBJECT
  public:
    SettingsSwitchRow(icons::Glyph glyph, const LocText& title, const LocText& subtitle, bool on,
                      std::function<void(bool)> onChange, QWidget* parent = nullptr);
    ToggleSwitch* toggle() const { return m_switch; }

  private:
    ToggleSwitch* m_switch;
};

// A choice in the language and appearance dialogs: a radio mark and its label.
class LangRow : public QAbstractButton {
    Q_OBJECT
  public:
    LangRow(const LocText& label, bool selected, std::function<void()> onTap,
            QWidget* parent = nullptr);
    bool selected() const { return m_selected; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool m_selected;
};

// The inset line between two rows of a card.
class RowDivider : public QWidget {
    Q_OBJECT
  public:
    explicit RowDivider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A white rounded panel of rows, divided.
class SettingsCard : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsCard(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    int rows() const { return m_rows; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* m_column;
    int m_rows = 0;
};

struct SettingsPageArgs {
    BrandConfig config;
    std::function<void()> onLogout;
    VpnController* controller = nullptr;
    // The support and website rows show only when these are given.
    std::function<void()> openSupport;
    // Opens the brand's website; answers the address opened, empty when none could be.
    std::function<QCoro::Task<QString>()> openWebsite;
};

// The last tab: the app's switches and entries, the about box and logout.
class SettingsPage : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWideFrom = 640;

    explicit SettingsPage(SettingsPageArgs args, QWidget* parent = nullptr);

    QCoro::Task<> toggleAutoStart(bool on);
    void toggleAutoReconnect(bool on);
    void toggleAutoFastest(bool on);
    QCoro::Task<> pickLanguage();
    QCoro::Task<> pickAppearance();
    QCoro::Task<> showAbout();
    QCoro::Task<> openWebsite();
    QCoro::Task<> loadVersion();
    void snack(const LocText& text);
    void onVpn();

    bool autoStart() const { return m_autoStart; }
    bool autoStartBusy() const { return m_autoStartBusy; }
    bool autoReconnect() const { return m_autoReconnect; }
    bool openingWebsite() const { return m_openingWebsite; }
    const QString& versionText() const { return m_versionText; }
    ToggleSwitch* autoStartSwitch() const { return m_autoStartRow->toggle(); }
    ToggleSwitch* autoReconnectSwitch() const { return m_autoReconnectRow->toggle(); }
    ToggleSwitch* autoFastestSwitch() const { return m_autoFastestRow->toggle(); }
    SettingsRow* aboutRow() const { return m_aboutRow; }
    SettingsRow* rulesRow() const { return m_rulesRow; }
    SettingsRow* languageRow() const { return m_languageRow; }
    SettingsRow* logoutRow() const { return m_logoutRow; }
    SettingsCard* aboutCard() const { return m_aboutCard; }
    QLabel* wayPill() const { return m_wayPill; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void arrange();
    bool shown() const { return isVisible(); }
    QCoro::Task<> startUp();

    SettingsPageArgs m_args;
    QPointer<VpnController> m_c;
    QPointer<ShellChrome> m_chrome;
    bool m_autoReconnect = true;
    QString m_versionText;
    bool m_autoStart = false;
    bool m_autoStartBusy = false;
    bool m_openingWebsite = false;

    QVBoxLayout* m_column;
    PageHeader* m_header;
    QLabel* m_narrowTitle;
    SettingsSwitchRow* m_autoStartRow;
    SettingsSwitchRow* m_autoReconnectRow;
    SettingsSwitchRow* m_autoFastestRow;
    SettingsRow* m_rulesRow;
    SettingsRow* m_languageRow;
    QLabel* m_wayPill;
    SettingsCard* m_aboutCard;
    SettingsRow* m_aboutRow;
    SettingsRow* m_logoutRow;
};
