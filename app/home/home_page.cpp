/*
 * Builds the connection screen by joining a HomePageState, which acts, to a HomeView, which draws.
 * User actions go from the view through HomeActions into the state, and the state comes back
 * through the redraw callback. Callbacks that reach the page, state or view hold QPointers, since
 * they can be called after their target is gone.
 */
#include "app/home/home_page.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/async/async.h"
#include "app/home/diagnostics.h"
#include "app/home/home_view.h"
#include "app/home/notice_bar.h"
#include "app/home/pickers.h"
#include "app/ui/tokens.h"

namespace {

// Gives the sheet's callbacks a task to return when the state no longer exists.
QCoro::Task<> nothing() {
    co_return;
}

}  // namespace

HomePage::HomePage(HomePageArgs args, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homePage"));
    // Copied out before args is moved into the state below.
    const BrandConfig config = args.config;
    const std::function<void()> openSubscription = args.onOpenSubscription;
    m_state = new HomePageState(std::move(args), this);
    m_state->setParent(this);
    // The view is built on the state's controller, which onStart sets, so this must come first.
    m_state->onStart();

    QPointer<HomePageState> state = m_state;
    HomeActions actions;
    actions.toggle = [state] {
        if (state) spawn(state->toggle());
    };
    actions.recoverNoNodes = [state](bool thenConnect) {
        if (state) spawn(state->recoverNoNodes(thenConnect));
    };
    actions.openNodeSheet = [state] {
        if (state) state->openNodeSheet();
    };
    actions.pickWinWay = [state](QString way) {
        if (state) spawn(state->pickWinWay(std::move(way)));
    };
    actions.updateSubFromHome = [state] {
        if (state) state->updateSubFromHome();
    };
    actions.openSubscription = openSubscription;
    QPointer<HomePage> self = this;
    actions.openDiagnostics = [self] {
        if (self) spawn(Diagnostics::show(self));
    };
    actions.makeNoticeBar = [](QWidget* host) -> QWidget* {
        // It lies on the page's own background, in either layout.
        auto* bar = new NoticeBar(host);
        bar->setBackdrop(tokens::color(tokens::kPage));
        return bar;
    };

    m_view = new HomeView(config, m_state->controller(), std::move(actions), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_state->setSubUrlField(m_view->subUrlField());
    QPointer<HomePage> page = this;
    // The state asks for the sheet but the page opens it, because the sheet needs a parent widget
    // and the state's own coroutines.
    m_state->setOpenNodeSheet([page, state] {
        if (!page || !state) return;
        QPointer<HomePageState> weak(state);
        pickers::NodeSheetInputs inputs = pickers::controllerInputs(
            state->controller(),
            [weak]() -> QCoro::Task<> {
                if (!weak) return nothing();
                return weak->runLatencyTest();
            },
            [weak](std::function<void()> closeSheet) -> QCoro::Task<> {
                if (!weak) return nothing();
                return weak->updateSubscription(std::move(closeSheet));
            });
        spawn(pickers::showNodeSheet(page, std::move(inputs), state->controller()));
    });
    m_state->setRedraw([view = QPointer<HomeView>(m_view)] {
        if (view) view->refresh();
    });
    m_view->refresh();
}

HomePage::~HomePage() {
    // Stops while the child objects still exist; the call in the state's destructor then returns
    // early.
    m_state->onStop();
}
