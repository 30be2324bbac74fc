/*
 * Builds the server sheet and feeds it from the controller. controllerInputs() wraps a
 * VpnController in callbacks, and showNodeSheet() shares them with a NodeSheetBody, whose redraw()
 * asks them for the current state each time instead of keeping its own. Taps on a line or a pill
 * start coroutines that act through the same callbacks, then redraw or close the sheet. These
 * coroutines can outlast the widgets, so they hold the body by QPointer and the inputs by shared
 * pointer.
 */
#include "app/home/pickers.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <memory>

#include "app/async/async.h"
#include "app/home/node_list.h"
#include "app/l10n/loc.h"
#include "app/nodes/region_table.h"
#include "app/services/vpn_controller.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace pickers {

// The labels are pointers to AppLoc members rather than strings, so this array, built at start-up,
// is not tied to one language.
const std::array<Segment, 2> kModeSegments = {
    Segment{icons::Glyph::shield, &AppLoc::homeModeRuleFull, QStringLiteral("Rule")},
    Segment{icons::Glyph::servers, &AppLoc::homeModeGlobalFull, QStringLiteral("Global")},
};

namespace {

// A task that is already finished, for callbacks that must return something to await when there is
// no work.
QCoro::Task<> nothing() {
    co_return;
}

constexpr int kButtonGap = 8;
constexpr int kTitleGap = 12;

// The title with the count, and the buttons after it; the buttons drop under the title when the
// two do not fit on one line.
class SheetHead : public QWidget {
  public:
    explicit SheetHead(QList<QWidget*> buttons) : m_buttons(std::move(buttons)) {
        m_title = new CardText(QString(), tokens::font(16, QFont::ExtraBold),
                               tokens::color(tokens::kInk), Qt::AlignLeft, this);
        m_title->setObjectName(QStringLiteral("nodeSheetTitle"));
        // Reparenting hands the buttons to this widget, which deletes them with itself.
        for (QWidget* button : m_buttons) button->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    CardText* title() const { return m_title; }
    void setTitle(const QString& text) {
        if (text == m_title->text()) return;
        // A new text may change whether the buttons fit without changing this widget's size. No
        // resize event would come then, so the children are placed directly.
        m_title->setText(text);
        updateGeometry();
        place();
    }
    // The buttons changed their labels.
    void refit() {
        updateGeometry();
        place();
    }
    bool hasHeightForWidth() const override { return true; }
    // Must agree with place(), which is why both ask fitsOneLine(). With a title 20 high and
    // buttons 34 high this gives 34 on one line and 20 + 8 + 34 = 62 on two.
    int heightForWidth(int width) const override {
        const int title = m_title->sizeHint().height();
        if (m_buttons.isEmpty()) return title;
        const int row = buttonRowHeight();
        return fitsOneLine(width) ? std::max(title, row) : title + kButtonGap + row;
    }
    QSize sizeHint() const override { return {480, heightForWidth(480)}; }

  protected:
    void resizeEvent(QResizeEvent*) override { place(); }

  private:
    int buttonsWidth() const {
        int w = 0;
        for (QWidget* button : m_buttons) w += button->sizeHint().width();
        // Gaps lie between buttons only: widths of 120 and 100 give 228, a single 120 gives 120,
        // and no buttons give 0.
        return w + kButtonGap * std::max(0, int(m_buttons.size()) - 1);
    }
    int buttonRowHeight() const {
        int h = 0;
        for (QWidget* button : m_buttons) h = std::max(h, button->sizeHint().height());
        return h;
    }
    bool fitsOneLine(int width) const {
        const int title = QFontMetrics(m_title->font()).horizontalAdvance(m_title->text());
        // Measures the whole text, so the buttons drop before the title would have to be cut. A
        // title of 200 with buttons of 228 needs 200 + 12 + 228 = 440.
        return title + kTitleGap + buttonsWidth() <= width;
    }
    void place() {
        const int w = width();
        const int titleH = m_title->sizeHint().height();
        const int row = buttonRowHeight();
        const bool one = m_buttons.isEmpty() || fitsOneLine(w);
        // On one line the lower of the two is centred on the higher: a title of 20 beside buttons
        // of 34 starts at (34 - 20) / 2 = 7, while the buttons stay at 0.
        const int top = one ? std::max(0, (std::max(titleH, row) - titleH) / 2) : 0;
        m_title->setGeometry(0, top, one ? std::max(0, w - buttonsWidth() - kTitleGap) : w, titleH);
        // Buttons end at the right edge on the title's line and start at the left edge under it.
        int x = one ? w - buttonsWidth() : 0;
        const int y = one ? std::max(0, (titleH - row) / 2) : titleH + kButtonGap;
        for (QWidget* button : m_buttons) {
            const QSize size = button->sizeHint();
            button->setGeometry(x, y, std::min(size.width(), w), size.height());
            x += size.width() + kButtonGap;
        }
    }

    CardText* m_title;
    QList<QWidget*> m_buttons;
};

// The sheet's body and the one that redraws it: the list, or the words for an empty one.
class NodeSheetBody : public QWidget {
  public:
    // shared_from_this() needs a route already owned by a shared pointer. The head is created here
    // but not put in the column; showNodeSheet() passes it to the sheet.
    NodeSheetBody(std::shared_ptr<NodeSheetInputs> inputs, glass::DialogRoute& route)
        : m_inputs(std::move(inputs)), m_route(route.shared_from_this()) {
        const AppLoc& l = loc::L();
        QList<QWidget*> buttons;
        // Without this callback there is no update pill and m_update stays null, so runUpdate()
        // can call it unchecked.
        if (m_inputs->updateSubscription) {
            m_update = new OutlinePill(l.homeUpdateSub(), icons::Glyph::replay, 34, 14);
            m_update->setObjectName(QStringLiteral("nodeSheetUpdate"));
            buttons << m_update;
        }
        m_test = new OutlinePill(l.homeSpeedTest(), icons::Glyph::speed, 34, 14);
        m_test->setObjectName(QStringLiteral("nodeSheetTest"));
        buttons << m_test;
        m_head = new SheetHead(buttons);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        m_list = new NodeList(0);
        column->addWidget(m_list, 1);
        m_empty = new glass::PlainLabel;
        m_empty->setObjectName(QStringLiteral("nodeSheetEmpty"));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setWordWrap(true);
        m_empty->setFont(tokens::font(14));
        QPalette pal = m_empty->palette();
        pal.setColor(QPalette::WindowText, tokens::color(tokens::kMuted));
        m_empty->setPalette(pal);
        column->addWidget(m_empty, 1);
        relabel::keep(m_empty, l.homeNoServersAvailable());
        relabel::onChange(this, [this] { redraw(); });

        QPointer<NodeSheetBody> self(this);
        connect(m_test, &QAbstractButton::clicked, this, [self] {
            if (self) spawn(runTest(self));
        });
        if (m_update) {
            connect(m_update, &QAbstractButton::clicked, this, [self] {
                if (self) spawn(runUpdate(self));
            });
        }
    }

    SheetHead* head() const { return m_head; }

    void closeSheet() {
        // Several paths can ask for the close, a drag and a finished pick among them; a route no
        // longer active is left alone.
        if (m_route->isActive()) m_route->remove();
    }

    // Any of the input callbacks may be empty; the state then falls back to an empty list, false,
    // or -1 for the selection.
    void redraw() {
        if (!m_route->isActive()) return;
        const AppLoc& l = loc::L();
        const NodeSheetInputs& in = *m_inputs;
        const QList<NodeSheetRow> rows = in.rows ? in.rows() : QList<NodeSheetRow>();
        const QStringList codes = in.regionCodes ? in.regionCodes() : QStringList();
        const bool testing = in.testing && in.testing();
        const bool updating = in.updating && in.updating();
        const bool blocked = in.updateBlocked && in.updateBlocked();

        m_head->setTitle(l.homeNodeSheetTitle(int(rows.size())));
        if (m_update) {
            m_update->setState(updating ? l.homeUpdatingSub() : l.homeUpdateSub(), updating,
                               !updating && !testing && !blocked);
        }
        m_test->setState(testing ? l.homeTesting() : l.homeSpeedTest(), testing,
                         !testing && !updating);
        // The pills' widths follow their labels, so the head is fitted after both have their new
        // state.
        m_head->refit();

        m_empty->setVisible(rows.isEmpty());
        m_list->setVisible(!rows.isEmpty());
        // While an update runs the tap stays empty, which disables the tiles, as the list may be
        // about to change under the index.
        std::function<void(int)> tap;
        if (!updating) {
            QPointer<NodeSheetBody> self(this);
            tap = [self](int index) {
                if (self) spawn(pick(self, index));
            };
        }
        // Codes that do not match the rows one for one are read from the names instead.
        const bool matched = codes.size() == rows.size();
        // NodeList keeps the line callback and calls it again as the list scrolls, so the callback
        // holds its own rows and codes instead of references to these locals.
        m_list->setLines(
            int(rows.size()),
            [rows, codes, matched](int i) {
                const NodeSheetRow& row = rows[i];
                return NodeLine{row.name, matched ? codes[i] : region_table::regionCodeOf(row.name),
                                row.delay};
            },
            in.selectedIndex ? in.selectedIndex() : -1, testing, std::move(tap));
    }

  private:
    // Static, with a QPointer in place of this, because the body may be destroyed during an await.
    // The local copy of the inputs keeps the callbacks alive for the same time.
    static QCoro::Task<> pick(QPointer<NodeSheetBody> self, int index) {
        std::shared_ptr<NodeSheetInputs> in = self->m_inputs;
        if (!in->select) co_return;
        // A pick that reconnects closes the sheet first, so that the home screen shows the
        // progress.
        if (in->needsReconnect && in->needsReconnect(index)) {
            self->closeSheet();
            auto select = in->select(index, true);
            co_await std::move(select);
            co_return;
        }
        auto select = in->select(index, true);
        co_await std::move(select);
        if (!self || !self->m_route->isActive()) co_return;
        // Redrawing has to come before closing, since redraw() does nothing once the route is
        // inactive.
        self->redraw();
        self->closeSheet();
    }

    static QCoro::Task<> runTest(QPointer<NodeSheetBody> self) {
        std::shared_ptr<NodeSheetInputs> in = self->m_inputs;
        if (!in->runLatencyTest) co_return;
        // QCoro tasks start running when called, so the redraw before the await already sees any
        // state the test sets up to its first suspension. The second redraw shows the outcome.
        auto test = in->runLatencyTest();
        if (self) self->redraw();
        co_await std::move(test);
        if (self) self->redraw();
    }

    static QCoro::Task<> runUpdate(QPointer<NodeSheetBody> self) {
        std::shared_ptr<NodeSheetInputs> in = self->m_inputs;
        // The update receives a way to close the sheet and decides itself whether to use it; the
        // check covers a body that is gone by then.
        auto update = in->updateSubscription([self] {
            if (self) self->closeSheet();
        });
        if (self) self->redraw();
        co_await std::move(update);
        if (self) self->redraw();
    }

    std::shared_ptr<NodeSheetInputs> m_inputs;
    std::shared_ptr<glass::DialogRoute> m_route;
    SheetHead* m_head;
    OutlinePill* m_update = nullptr;
    OutlinePill* m_test;
    NodeList* m_list;
    QLabel* m_empty;
};

}  // namespace

NodeSheetInputs controllerInputs(
    VpnController* controller, std::function<QCoro::Task<>()> runLatencyTest,
    std::function<QCoro::Task<>(std::function<void()> closeSheet)> updateSubscription) {
    // The callbacks may outlive the controller, so each one that uses it checks this pointer first
    // and otherwise reports an empty or idle state.
    QPointer<VpnController> c(controller);
    // Shared by the rows and the region codes. Both sync it before reading, so it does not matter
    // which is asked first.
    auto lookup = std::make_shared<LineLookup>();
    NodeSheetInputs in;
    in.needsReconnect = [c](int index) { return c && c->pickNeedsReconnect(index); };
    in.select = [c](int index, bool byUser) -> QCoro::Task<> {
        if (!c) return nothing();
        return c->select(index, byUser);
    };
    in.runLatencyTest = std::move(runLatencyTest);
    // The mode is read once, here, so a change of mode while a sheet is open neither adds nor
    // removes its update pill.
    if (c && c->airportMode()) in.updateSubscription = std::move(updateSubscription);
    in.regionCodes = [c, lookup] {
        if (!c) return QStringList();
        lookup->sync(c->nodes());
        return lookup->codes();
    };
    in.rows = [c, lookup] {
        QList<NodeSheetRow> rows;
        if (!c) return rows;
        const QList<ProxyNode>& nodes = c->nodes();
        lookup->sync(nodes);
        rows.reserve(nodes.size());
        for (int i = 0; i < nodes.size(); ++i)
            rows.append({lookup->delayOf(i, c->delays()), nodes[i].name});
        return rows;
    };
    in.selectedIndex = [c] { return c ? c->selected() : -1; };
    in.testing = [c] { return c && c->testing(); };
    in.updateBlocked = [c] { return c && c->subUpdateBlocked(); };
    // Loading the nodes counts as updating too, so the sheet blocks taps and both pills during
    // either.
    in.updating = [c] { return c && (c->refreshingSub() || c->loadNodesInFlight()); };
    return in;
}

// Completes when the route delivers its result, so a caller can await the sheet's whole life.
QCoro::Task<> showNodeSheet(QWidget* context, NodeSheetInputs inputs, VpnController* controller) {
    auto shared = std::make_shared<NodeSheetInputs>(std::move(inputs));
    QPointer<VpnController> c(controller);
    std::shared_ptr<glass::DialogRoute> route =
        glass::pushGlassSheet(context, [shared, c](glass::DialogRoute& r) -> QWidget* {
            auto* body = new NodeSheetBody(shared, r);
            auto* sheet = new glass::GlassSheet(QString(), QString(), body);
            sheet->setObjectName(QStringLiteral("nodeSheet"));
            sheet->setHead(body->head());
            sheet->setSidePadding(16);
            sheet->setDragHeights(kSheetOpenHeight, kSheetMinHeight, kSheetMaxHeight);
            // Having the body as context ends both connections when it is destroyed, which is what
            // allows the lambdas to hold it as a plain pointer.
            QObject::connect(sheet, &glass::GlassSheet::dragDismissed, body,
                             [body] { body->closeSheet(); });
            if (c) QObject::connect(c, &VpnController::changed, body, [body] { body->redraw(); });
            // The first fill; without it the sheet would wait for the next change to show its
            // title and rows.
            body->redraw();
            return sheet;
        });
    auto closed = route->result();
    co_await std::move(closed);
}

}  // namespace pickers
