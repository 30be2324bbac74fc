// The subscription update: reload through the controller, explain the outcome, and when the
// reload failed while connected (the request had to go through a tunnel that no longer works)
// offer to disconnect, reload without it and reconnect, never with two tunnels at once.

#include <exception>

#include "app/async/async.h"
#include "app/home/home_page_state.h"
#include "app/l10n/loc.h"

namespace {

// Lets a task that yields a bool be handed to spawn as one that yields nothing; the value is
// dropped, while an exception still passes through.
QCoro::Task<> ignoreResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

// Clears the controller's reconnecting flag however the sequence ends.
class ReconnectingGuard {
  public:
    // Takes over a flag that is already set and only clears it at the end; setting it is left to
    // disconnectForReconnect. The QPointer covers a controller destroyed during one of the waits.
    explicit ReconnectingGuard(QPointer<VpnController> c) : m_c(std::move(c)) {}
    ~ReconnectingGuard() {
        if (m_c) m_c->setReconnecting(false);
    }
    // A copy would clear the flag at its own destruction, while the sequence is still running.
    ReconnectingGuard(const ReconnectingGuard&) = delete;
    ReconnectingGuard& operator=(const ReconnectingGuard&) = delete;

  private:
    QPointer<VpnController> m_c;
};

}  // namespace

// This object can be destroyed during any wait, so each flow here keeps a QPointer to it and tests
// live(self) before touching members again.
QCoro::Task<> HomePageState::updateSubscription(std::function<void()> closeSheet) {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return;
    VpnController* c = m_c;
    // Read before the reload, since the connection may change during the wait; reportSubFailed
    // uses it to choose between a plain failure text and the offer to disconnect.
    const bool wasUp = c->connected();
    auto reload = c->refreshSubscriptionNodes();
    const SubUpdateResult result = co_await std::move(reload);
    if (!live(self)) co_return;
    const AppLoc& l = loc::L();
    // Runs detached, so the dialog below does not wait for it. The other outcomes skip it.
    if (result.kind == SubUpdateKind::updated || result.kind == SubUpdateKind::unchanged)
        spawn(ignoreResult(c->refreshSubscriptionNow(false)));
    switch (result.kind) {
        case SubUpdateKind::updated: {
            auto after = afterSubUpdated(result);
            co_await std::move(after);
            break;
        }
        case SubUpdateKind::unchanged: {
            auto tell = tellUser(l.homeSubUnchangedTitle(), l.homeSubUnchangedBody(result.count));
            co_await std::move(tell);
            break;
        }
        case SubUpdateKind::failed: {
            auto report = reportSubFailed(result, wasUp, closeSheet);
            co_await std::move(report);
            break;
        }
        // Ends without a dialog.
        case SubUpdateKind::notAirport:
            break;
        case SubUpdateKind::busy: {
            auto tell = tellUser(l.homeSubBusyTitle(), l.homeSubBusyBody());
            co_await std::move(tell);
            break;
        }
    }
}

QCoro::Task<> HomePageState::afterSubUpdated(SubUpdateResult result) {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return;
    VpnController* c = m_c;
    const AppLoc& l = loc::L();
    const QString nowName = result.nowName.value_or(QString());
    // One dialog covers this case, and a lost line wins over the count: with lostName set and a
    // count of 12, the user reads about the line and not the 12.
    if ((c->connected() || c->isConnecting()) && c->runningListDiffers()) {
        auto tell =
            result.lostName
                ? tellUser(l.homeSubNodeGoneTitle(),
                           l.homeSubNodeGoneConnectedBody(*result.lostName, nowName))
                : tellUser(l.homeSubUpdatedTitle(), l.homeSubUpdatedNextConnBody(result.count));
        co_await std::move(tell);
        co_return;
    }
    auto told = tellUser(l.homeSubUpdatedTitle(), l.homeSubUpdatedBody(result.count));
    co_await std::move(told);
    // The result lives in the coroutine's frame, so it can be read before the check that this
    // object still exists.
    if (!result.lostName || !live(self)) co_return;
    auto gone =
        tellUser(l.homeSubNodeGoneTitle(), l.homeSubNodeGoneBody(*result.lostName, nowName));
    co_await std::move(gone);
}

QCoro::Task<> HomePageState::reportSubFailed(SubUpdateResult result, bool wasUp,
                                             std::function<void()> closeSheet) {
    QPointer<HomePageState> self(this);
    if (!shown() || sessionEnded()) co_return;
    const AppLoc& l = loc::L();
    if (result.error == NodeError::empty) {
        // If the tunnel was up, an unsure plan check stays silent and returns false, which leads
        // on to the retry offer below. If it was down, the vague failure text is shown there, the
        // result is true and the flow ends here.
        auto say = sayNoPlanOrVague(!wasUp);
        const bool told = co_await std::move(say);
        if (told || !live(self)) co_return;
    }
    if (!wasUp) {
        auto tell = tellUser(l.homeSubUpdateFailedTitle(), l.homeSubUpdateFailedBody());
        co_await std::move(tell);
        co_return;
    }
    auto ask = askUser(l.homeSubUpdateFailedTitle(), l.homeSubFailedWhileConnectedBody(),
                       l.homeSubRetryAfterDisconnect());
    const std::optional<bool> answer = co_await std::move(ask);
    // Both false (OK) and none (dismissed) differ from true, so only the confirm label starts the
    // disconnect.
    if (!live(self) || answer != true) co_return;
    auto retry = subRetryAfterDisconnect(closeSheet);
    co_await std::move(retry);
}

// Also returns true when the screen is gone, so that the caller stops instead of opening another
// dialog.
QCoro::Task<bool> HomePageState::sayNoPlanOrVague(bool vagueIfUnsure) {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return true;
    const AppLoc& l = loc::L();
    const std::function<void()> closeBusy =
        showBusy(l.homeSubUpdateFailedTitle(), l.homeCheckingPlanHint());
    bool noPlan = false;
    try {
        auto test = looksLikeNoPlan();
        noPlan = co_await std::move(test);
    } catch (...) {
        closeBusy();
        throw;
    }
    closeBusy();
    if (!live(self)) co_return true;
    if (noPlan) {
        std::optional<QString> body;
        // With 3 lines still listed the special body is passed; with 0 the body stays none, as in
        // a call to tellNoPlan without one.
        if (!m_c->nodes().isEmpty()) body = l.homeSubNoPlanBody();
        auto tell = tellNoPlan(body);
        co_await std::move(tell);
        co_return true;
    }
    if (!vagueIfUnsure) co_return false;
    auto tell = tellUser(l.homeSubUpdateFailedTitle(), l.homeSubUpdateFailedBody());
    co_await std::move(tell);
    co_return true;
}

QCoro::Task<bool> HomePageState::disconnectForReconnect(QString busyTitle, QString busyHint,
                                                        QString failureTitle) {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return false;
    // Held apart from this object, so the flag can still be cleared on a controller that outlives
    // the screen.
    QPointer<VpnController> c = m_c;
    c->setReconnecting(true);
    const std::function<void()> closeBusy = showBusy(busyTitle, busyHint);
    bool down = false;
    try {
        auto stop = c->disconnectAndConfirmDown();
        down = co_await std::move(stop);
    } catch (...) {
        closeBusy();
        if (c) c->setReconnecting(false);
        throw;
    }
    closeBusy();
    // The flag must not stay set once nobody is left to reconnect, so a confirmed stop also counts
    // as false here.
    if (!live(self)) {
        if (c) c->setReconnecting(false);
        co_return false;
    }
    // The one exit that leaves the flag set; the caller must clear it.
    if (down) co_return true;
    c->setReconnecting(false);
    auto tell = tellUser(failureTitle, loc::L().homeSubNotDownBody());
    co_await std::move(tell);
    co_return false;
}

QCoro::Task<> HomePageState::subRetryAfterDisconnect(std::function<void()> closeSheet) {
    QPointer<HomePageState> self(this);
    // May be empty, and calling an empty std::function throws. The self pointer is taken first, so
    // the check after it holds even if closing the sheet destroys this object.
    if (closeSheet) closeSheet();
    if (!live(self)) co_return;
    QPointer<VpnController> c = m_c;
    const AppLoc& l = loc::L();
    auto stop = disconnectForReconnect(l.homeSubRetryTitle(), l.homeSubRetryHint(),
                                       l.homeSubUpdateFailedTitle());
    const bool down = co_await std::move(stop);
    // The flag is already cleared and any failure already told, so there is nothing left to do.
    if (!down) co_return;
    // From here the flag is this sequence's until it ends, however it ends.
    ReconnectingGuard guard(c);
    // Comes after the guard, so leaving here clears the flag too.
    if (!live(self)) co_return;
    const std::function<void()> closeBusy = showBusy(l.homeUpdateSub(), l.homeSubPullingHint());
    SubUpdateResult result;
    try {
        auto reload = c->refreshSubscriptionNodes();
        result = co_await std::move(reload);
    } catch (...) {
        closeBusy();
        throw;
    }
    closeBusy();
    if (!live(self)) co_return;

    // This and the failure branch end with the tunnel down: no reconnect is tried on a list that
    // could not be reloaded.
    if (result.kind == SubUpdateKind::busy) {
        auto tell = tellUser(l.homeSubBusyTitle(), l.homeSubBusyBody());
        co_await std::move(tell);
        co_return;
    }
    if (result.kind == SubUpdateKind::failed) {
        if (sessionEnded()) co_return;
        if (result.error == NodeError::empty) {
            // True because the tunnel is down and no further offer follows, so an unsure check
            // must still give the user a text.
            auto say = sayNoPlanOrVague(true);
            co_await std::move(say);
        } else {
            auto tell = tellUser(l.homeSubUpdateFailedTitle(), l.homeSubStillFailedBody());
            co_await std::move(tell);
        }
        co_return;
    }
    // Told before the reconnect, which waits until the dialog closes.
    if (result.lostName) {
        auto tell =
            tellUser(l.homeSubNodeGoneTitle(),
                     l.homeSubNodeGoneBody(*result.lostName, result.nowName.value_or(QString())));
        co_await std::move(tell);
        if (!live(self)) co_return;
    }
    // An unchanged list gets here as well, since the tunnel was taken down for the reload and has
    // to come back.
    auto reconnect = connectAndReport(true);
    const bool ok = co_await std::move(reconnect);
    if (!ok || !live(self)) co_return;
    auto tell = tellUser(l.homeSubUpdatedTitle(), l.homeSubUpdatedBody(result.count));
    co_await std::move(tell);
}
