// The arguments of bridge/tray and bridge/window as the app's side of the channel sends them:
// any method call that decodes is handled and answered exactly once. The window is told only
// caption metrics within their bounds and known resize edges; the tray's menu keeps its limits
// (40 lines of 32 units, a checked line among them) and its tooltip 127 units, whatever the
// lines and labels the app sent.

#include <span>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_result.h"
#include "engine/standard_codec.h"
#include "fuzz_support.h"
#include "runner/text_util.h"
#include "runner/tray/tray_channel.h"
#include "runner/tray/tray_context.h"
#include "runner/tray/window_channel.h"
#include "runner/window_geometry.h"

using namespace runner;
using namespace runner::tray;

namespace {

// Drops what is sent and registered, so no call can arrive through it; the fuzzer calls the
// channel handlers directly instead.
class NoMessenger final : public engine::BinaryMessenger {
  public:
    void Send(const std::string&, std::vector<uint8_t>, engine::BinaryReply) override {}
    void SetMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}
};

// A window that checks what it is told.
class CheckingWindow final : public WindowControl {
  public:
    void Minimize() override {}
    void ToggleMaximize() override { m_maximized = !m_maximized; }
    bool IsMaximized() const override { return m_maximized; }
    void StartDrag() override {}
    void StartEdgeResize(ResizeZone zone) override {
        fuzz::require(zone >= ResizeZone::client && zone <= ResizeZone::bottomRight &&
                          zone != ResizeZone::caption,
                      "a resize edge is a known edge, or none");
    }
    void SetCaptionMetrics(double height, double rightInset) override {
        // The bounds are demanded of what ClampCaptionMetrics makes of the numbers, not of the
        // numbers as they arrive. A NaN left in the result would fail the comparisons and so the
        // check.
        const CaptionMetrics m = ClampCaptionMetrics(height, rightInset);
        fuzz::require(m.height >= 0 && m.height <= 200 && m.rightInset >= 0 && m.rightInset <= 600,
                      "caption metrics keep their bounds");
    }
    void PostClose() override {}
    void SetMaximizedChangedCallback(std::function<void(bool)> callback) override {
        // Reports the current state once and does not keep the callback, so later toggles tell
        // nobody.
        callback(m_maximized);
    }

  private:
    bool m_maximized = false;
};

// Adds to a counter owned by the caller, which must outlive the result. The base class lets one
// answer through per result, so a second one does not show; what the count reveals is a call left
// unanswered.
class CountingResult final : public engine::MethodResult {
  public:
    explicit CountingResult(int& answers) : m_answers(answers) {}

  protected:
    void SuccessInternal(const engine::EncodableValue&) override { ++m_answers; }
    void ErrorInternal(const std::string&, const std::string&,
                       const engine::EncodableValue&) override {
        ++m_answers;
    }
    void NotImplementedInternal() override { ++m_answers; }

  private:
    int& m_answers;
};

TrayContext& trayContext() {
    static NoMessenger messenger;
    static CheckingWindow window;
    // The initialiser runs once, at the first input. The context and the window then live on, so
    // what one input leaves in them is there for the next.
    static TrayContext* context = [] {
        auto* made = new TrayContext;  // never freed, as the runner's own
        PublishTray(made);
        RegisterWindowChannel(&messenger, &window);
        return made;
    }();
    return *context;
}

// Cutting a text at a unit limit can leave the first half of a surrogate pair, D800 to DBFF, at
// its end, so looking at the last unit is enough.
bool splitsNoPair(const std::u16string& text) {
    return text.empty() || !(text.back() >= 0xD800 && text.back() <= 0xDBFF);
}

void checkTray(TrayContext& context, TrayStatus status) {
    const TrayModel& model = context.model();
    // The lowest bit of the status doubles as the third argument, which varies it without spending
    // more input.
    const TrayMenuView view = BuildTrayMenuView(status, model, status & 1);
    fuzz::require(view.lines.size() <= kMenuMaxLines, "at most 40 lines");
    fuzz::require(size_t(view.leftOut) + view.lines.size() == model.lines.size(),
                  "the lines left out are counted");
    for (const std::u16string& line : view.lines) {
        fuzz::require(line.size() <= kMenuLineUnits && splitsNoPair(line),
                      "a line keeps 32 units and its pairs whole");
    }
    // -1 means that no line is checked. The cast matters: compared with an unsigned size, -1 would
    // convert to a huge number and fail.
    fuzz::require(view.checked >= -1 && view.checked < int(view.lines.size()),
                  "the checked line is one of the menu's");
    TrayMenuItems(view);
    MoreLinesText(view.leftOut);
    const std::u16string note = model.lines.empty() ? std::u16string() : model.lines.front();
    const std::u16string tip = TrayTooltipText(status, note);
    fuzz::require(tip.size() <= kTooltipUnits && splitsNoPair(tip), "a tooltip keeps 127 units");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrayContext& context = trayContext();
    fuzz::Input input(data, size);
    // Bit 0 picks the channel and the bits above it the status, modulo 5: hex 07 goes to the tray
    // with status 3, 0C to the window with status 1.
    const uint8_t flags = input.byte();
    const std::string_view rest = input.rest();
    auto call = engine::StandardMethodCodec::DecodeMethodCall(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
    if (!call.ok()) return 0;

    int answers = 0;
    if (flags & 1) {
        TrayChannelHandler(call.value(), std::make_unique<CountingResult>(answers));
    } else {
        WindowBridgeHandler(call.value(), std::make_unique<CountingResult>(answers));
    }
    // Tested as soon as the handler returns, so an answer given later would count as missing.
    fuzz::require(answers == 1, "every call is answered once");
    // Also runs after a window call, over the model that earlier inputs left.
    checkTray(context, TrayStatus((flags >> 1) % 5));
    return 0;
}
