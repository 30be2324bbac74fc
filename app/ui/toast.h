#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/async/clock.h"
#include "app/l10n/loc_text.h"

enum class ToastKind { info, success, error };

struct ToastMsg {
    LocText text;
    ToastKind kind = ToastKind::info;
};

// The one toast a page shows at a time. The page passes its refresh as `listener`; it is called
// whenever the toast appears, changes or goes.
class ToastController {
  public:
    explicit ToastController(std::function<void()> listener);
    ~ToastController() { dispose(); }
    ToastController(const ToastController&) = delete;
    ToastController& operator=(const ToastController&) = delete;

    // Replaces any toast at once. Errors stay 5 seconds, the others 3.
    void show(const LocText& text, ToastKind kind = ToastKind::info);
    // The page is going: no more calls to the listener, not even from a pending hide.
    void dispose();
    // The language changed: the toast says its text in the new one, for the rest of its time.
    void relabel();
    const std::optional<ToastMsg>& current() const { return m_current; }

    static int64_t durationMs(ToastKind kind) { return kind == ToastKind::error ? 5000 : 3000; }

  private:
    std::function<void()> m_listener;
    std::optional<ToastMsg> m_current;
    OneShotTimer m_hide;
    bool m_disposed = false;
};

// The toast itself: a coloured rounded bar with the kind's icon and the text in white.
class ToastBar : public QWidget {
    Q_OBJECT
  public:
    explicit ToastBar(const ToastMsg& msg, QWidget* parent = nullptr);
    const ToastMsg& msg() const { return m_msg; }
    void setMsg(const ToastMsg& msg);

    QColor color() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int textWidthFor(int width) const;

    ToastMsg m_msg;
};

// Shows the controller's toast over `page`, at the bottom, keeping clear of the shell's bottom
// navigation bar; while a dialog or sheet is open over the page, over that, beside it. The page
// calls sync() from the controller's listener.
class ToastOverlay : public QObject {
    Q_OBJECT
  public:
    ToastOverlay(QWidget* page, ToastController* controller, int bottomInset = 0);
    // A bar shown over the dialogs lives on the overlay host: it goes with the page.
    ~ToastOverlay() override;

    // Shows, updates or removes the bar to match the controller.
    void sync();
    // The bar while a toast is shown; null otherwise.
    ToastBar* bar() const { return m_bar; }
    void setBottomInset(int inset);

    static constexpr int kSideMargin = 16;
    // From the page's bottom edge to the bar's.
    static int bottomOffset(bool underBottomNav, int inset);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();
    void followChrome();
    void followHost();
    void syncLater();
    // The overlay host while a dialog or sheet is open over the page; null otherwise.
    QWidget* coveringHost() const;

    QWidget* m_page;
    ToastController* m_controller;
    int m_inset;
    QPointer<ToastBar> m_bar;
    QPointer<QObject> m_chrome;
    QPointer<QWidget> m_host;
    bool m_syncPending = false;
    QMetaObject::Connection m_chromeConnection;
};
