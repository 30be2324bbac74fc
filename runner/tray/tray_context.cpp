/*
 * Holds the tray icon's state and keeps its tooltip and menu in step with the connection. Status
 * words come from the helper through PostStatus and from the app through SetModel; both store them
 * under the mutex, and Refresh turns the latest one into the shown status. The model, status and
 * note are used without the lock and so belong to the tray thread. Create comes first, since it
 * records that thread and opens the area that delivers events. While the icon cannot be added, a
 * retry timer keeps trying.
 */
#include "runner/tray/tray_context.h"

namespace runner::tray {

using platform::notify_area::IconEvent;

bool TrayContext::Create(std::unique_ptr<platform::notify_area::NotifyArea> area,
                         TrayCallbacks callbacks) {
    m_callbacks = std::move(callbacks);
    // Whichever thread calls Create becomes the tray thread; RefreshSoon compares against it.
    m_trayThread = std::this_thread::get_id();
    if (m_callbacks.readCloseHint) m_closeHintShown = m_callbacks.readCloseHint();
    m_area = std::move(area);
    if (!m_area || !m_area->Open(*this)) return false;
    m_open = true;
    if (AddIcon()) {
        Refresh();
        return true;
    }
    // False here means no icon yet: the area stays open and the timer may still add one.
    ScheduleRetry();
    return false;
}

void TrayContext::Destroy() {
    if (!m_area) return;
    if (m_open) {
        // Cancelled before the icon is deleted, or a pending retry could put it back.
        m_area->CancelRetry();
        if (m_iconAdded) m_area->DeleteIcon();
    }
    m_iconAdded = false;
    // The area is closed but not freed, so a RefreshSoon on another thread still finds an object
    // behind the pointer.
    m_area->Close();
    m_open = false;
}

void TrayContext::PostStatus(std::string_view word, bool startInFlight) {
    {
        std::lock_guard lock(m_mutex);
        m_postedWord = word;
        m_postedStart = startInFlight;
        m_postedByHelper = true;
    }
    // Called with the lock released, because on the tray thread it runs Refresh at once, and that
    // takes the same mutex. Only the latest word is kept, so one posted before the refresh
    // replaces its predecessor.
    RefreshSoon();
}

void TrayContext::SetCanConnect(bool canConnect) {
    m_canConnect = canConnect;
}

void TrayContext::SetModel(TrayModel model) {
    m_model = std::move(model);
    // A model without a status word still updates the menu, but leaves the last posted word in
    // force.
    if (m_model.connStatus.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        m_postedWord = m_model.connStatus;
        m_postedStart = false;
        m_postedByHelper = false;
    }
    RefreshSoon();
}

int TrayContext::HideOnClose() {
    // 1 tells the caller not to hide, since no icon would be there to bring the window back; 0
    // means it may hide.
    if (!m_iconAdded) return 1;
    if (!m_closeHintShown) {
        ShowBalloon(TrayLabelText(TrayLabel::closeHintTitle),
                    TrayLabelText(TrayLabel::closeHintBody));
        m_closeHintShown = true;
        if (m_callbacks.writeCloseHint) m_callbacks.writeCloseHint();
    }
    return 0;
}

void TrayContext::OnDpiChanged() {
    if (!m_open || !m_area->ReloadIcon(m_iconAdded)) return;
    UpdateTip();
}

TrayMenuView TrayContext::MenuView() const {
    return BuildTrayMenuView(m_status, m_model, m_canConnect);
}

void TrayContext::OnTaskbarCreated() {
    // A retry still pending would add the icon a second time, fail, and take the flag down
    // while the icon is there.
    m_area->CancelRetry();
    m_iconAdded = false;
    // A new taskbar gets the full series of retries again, even if the earlier series had run out.
    m_retryAttempt = 0;
    if (AddIcon()) {
        UpdateTip();
    } else {
        ScheduleRetry();
    }
}

void TrayContext::OnRetryTimer() {
    if (AddIcon()) {
        UpdateTip();
    } else {
        ScheduleRetry();
    }
}

void TrayContext::OnIconEvent(IconEvent event, int x, int y) {
    if (event == IconEvent::contextMenu) {
        ShowTrayMenu(x, y);
    } else if (m_callbacks.showWindow) {
        m_callbacks.showWindow();
    }
}

void TrayContext::OnMenuCommand(uint32_t id) {
    auto call = [](const auto& callback, auto... arguments) {
        if (callback) callback(arguments...);
    };
    switch (id) {
        case kMenuShow:
            call(m_callbacks.showWindow);
            return;
        case kMenuConnect:
            call(m_callbacks.connect);
            return;
        case kMenuDisconnect:
            MenuDisconnect();
            return;
        case kMenuQuit:
            call(m_callbacks.quit);
            return;
        case kMenuWayFast:
            call(m_callbacks.pickWay, true);
            return;
        case kMenuWayTun:
            call(m_callbacks.pickWay, false);
            return;
        default:
            break;
    }
    // The first test keeps the unsigned subtraction from wrapping. The limit is the line count of
    // the menu last shown, not of a newer model: with 3 lines, offsets 0 to 2 pass.
    if (id >= kMenuFirstLine && id - kMenuFirstLine < m_menuLines) {
        call(m_callbacks.pickLine, static_cast<int>(id - kMenuFirstLine));
    }
}

void TrayContext::OnRefresh() {
    Refresh();
}

bool TrayContext::AddIcon() {
    if (!m_open) return false;
    m_iconAdded = m_area->AddIcon(TrayTooltipText(m_status, m_note));
    return m_iconAdded;
}

void TrayContext::ScheduleRetry() {
    const uint32_t delay = TrayRetryDelay(m_retryAttempt);
    // A delay of 0 ends the series; nothing more is armed until OnTaskbarCreated resets the count.
    if (delay == 0) return;
    ++m_retryAttempt;
    m_area->ArmRetry(delay);
}

void TrayContext::RefreshSoon() {
    if (std::this_thread::get_id() == m_trayThread) {
        Refresh();
    } else if (m_area) {
        m_area->PostRefresh();
    }
}

void TrayContext::Refresh() {
    std::string word;
    bool start, byHelper;
    {
        // Copies the posted fields together, so a word is never paired with another post's flags,
        // and the rest runs without the lock.
        std::lock_guard lock(m_mutex);
        word = m_postedWord;
        start = m_postedStart;
        byHelper = m_postedByHelper;
    }
    // In the fast way the helper service runs nothing of ours: its words describe a tunnel that
    // is not there, and only the app knows the connection's state.
    if (byHelper && m_model.wayFast) return;
    const TrayStatus next = StatusOfWord(m_status, word, start);
    // An unchanged status returns before the note is cleared, so a failed-disconnect note stays
    // until the status really changes.
    if (next == m_status) return;
    m_status = next;
    m_note.clear();
    UpdateTip();
}

void TrayContext::UpdateTip() {
    if (m_iconAdded) m_area->SetTip(TrayTooltipText(m_status, m_note));
}

void TrayContext::ShowBalloon(const std::u16string& title, const std::u16string& text) {
    if (m_iconAdded) m_area->ShowBalloon(TruncateUtf16(title, 63), TruncateUtf16(text, 255));
}

void TrayContext::ShowTrayMenu(int x, int y) {
    const TrayMenuView view = MenuView();
    m_menuLines = view.lines.size();
    m_area->ShowMenu(TrayMenuItems(view), x, y);
}

void TrayContext::MenuDisconnect() {
    // In the fast way the app owns the core and the proxy: its toggle ends the connection,
    // while the helper's "stop" would leave both up under a tray that says stopped.
    const auto& send = m_model.wayFast ? m_callbacks.connect : m_callbacks.disconnect;
    // Shows stopping as soon as the request is out, without waiting for an answer. If there is no
    // callback or it reports failure, the status stays and only the note changes.
    if (send && send()) {
        m_status = kStatusStopping;
        m_note.clear();
    } else {
        m_note = TrayLabelText(TrayLabel::disconnectFailed);
    }
    UpdateTip();
}

}  // namespace runner::tray
