/*
 * Turns typed calls into method-channel calls to the runner and reads each reply back into plain
 * values, so that an error reply, a null or a value of the wrong type ends as an ordinary result.
 * Calls go through call(), and readers such as textOf, boolOf and fastModeResultOf decide what a
 * null and a failure become. State that outlives a call sits in function-local statics: the
 * channel, the last stop, the two marks and the tunnel memory. attach must come first, or calls
 * answer channel_not_wired. stopWithoutAccount chains the others: it switches both ways off, then
 * checks both.
 */
#include "app/services/vpn_bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/diag/diag_log.h"
#include "app/host/app_version.h"
#include "app/host/channel_call.h"

using engine::EncodableMap;
using engine::EncodableValue;
using nlohmann::json;

namespace {

// Window of stopRequestedRecently: 14999 ms after a stop still counts as recent, 15000 ms does
// not.
constexpr int64_t kStopRecentMs = 15000;
// Pause between two polls in waitUntilDown; the time the status call itself takes comes on top.
constexpr int64_t kDownPollMs = 200;
// Prefix that lastError strips. As an array its sizeof includes the closing zero: 9 bytes for 8
// characters, hence the - 1 there.
constexpr char kRevokedMark[] = "revoked|";

// A bare pointer without ownership: the channel must stay alive as long as calls can be made on
// it. Setting null brings back the error reply of call().
engine::MethodChannel*& vpnChannel() {
    static engine::MethodChannel* channel = nullptr;
    return channel;
}

// Empty until the first stop() of the process; each later stop overwrites it.
std::optional<QDateTime>& stopTime() {
    static std::optional<QDateTime> at;
    return at;
}

bool& revokedFlag() {
    static bool revoked = false;
    return revoked;
}

// Why a call gave no usable answer, as a code and a message.
struct Failure {
    std::string code;
    std::string message;

    QString text() const {
        return QString::fromStdString(message.empty() ? code : code + ": " + message);
    }
};

// A missing channel becomes an error reply, so callers have one failure path and need no check of
// their own. Method and arguments are taken by value because the coroutine may outlive the
// caller's temporaries.
QCoro::Task<ChannelReply> call(std::string method, EncodableValue arguments = {}) {
    engine::MethodChannel* channel = vpnChannel();
    if (!channel) {
        ChannelReply missing;
        missing.kind = ChannelReply::Kind::error;
        missing.code = "channel_not_wired";
        missing.message = "no bridge/vpn channel attached";
        co_return missing;
    }
    co_return co_await callMethod(*channel, std::move(method), std::move(arguments));
}

// Only for replies that are not ok. A notImplemented reply gets a code here so that its text is
// not empty.
Failure vpnFailureOf(const ChannelReply& reply) {
    if (reply.kind == ChannelReply::Kind::notImplemented) {
        return {"not_implemented", "the runner does not serve this method"};
    }
    return {reply.code, reply.message};
}

// A reply read as T: a failure, a null, or the value. A value of another type is read as a failed
// call, as the runner never sends one.
template <class T>
struct Read {
    // At most one of the two is set. Both empty means the runner answered null, which each caller
    // maps to its own default.
    std::optional<Failure> failure;
    std::optional<T> value;
};

template <class T>
Read<T> readAs(const ChannelReply& reply) {
    Read<T> read;
    if (!reply.ok()) {
        read.failure = vpnFailureOf(reply);
    } else if (auto value = reply.value.As<T>()) {
        read.value = *value;
    } else if (!reply.value.IsNull()) {
        read.failure = Failure{"bad_reply", "unexpected reply type"};
    }
    return read;
}

// A text reply, with `ifNull` in place of a null.
std::optional<QString> textOf(const ChannelReply& reply, const char* ifNull,
                              Failure* failure = nullptr) {
    // `ifNull` stands in for a null only. A failure gives none, with the reason in `failure` when
    // the caller passed one.
    Read<std::string> read = readAs<std::string>(reply);
    if (read.failure) {
        if (failure) *failure = *read.failure;
        return std::nullopt;
    }
    return QString::fromStdString(read.value.value_or(ifNull));
}

// A failure is false even where `ifNull` is true: for stop() a null answer counts as success, an
// error reply does not.
bool boolOf(const ChannelReply& reply, bool ifNull) {
    Read<bool> read = readAs<bool>(reply);
    if (read.failure) return false;
    return read.value.value_or(ifNull);
}

// Text of a decoded JSON member; null counts as missing.
QString jsonText(const json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    // Other kinds keep their JSON spelling: 7 gives "7", true gives "true".
    return QString::fromStdString(value.dump());
}

// Strict on type: a missing key, a null, the number 1 and the text "true" all read as false.
bool jsonTrue(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A number truncated towards zero and kept within int.
int jsonInt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    // Clamped before the cast, because converting a double outside int's range is undefined.
    // 3000000000 gives 2147483647, and 1080.9 gives 1080.
    double number = std::clamp(it->get<double>(), double(std::numeric_limits<int>::min()),
                               double(std::numeric_limits<int>::max()));
    return static_cast<int>(number);
}

// A fast-mode reply: its object; or no object with `notObject` for JSON of another kind; or a
// failure for a text that is no JSON or whose "port" is not a number.
struct FastModeJson {
    // Usable only when `failure` is empty and `notObject` is false; a bad port leaves it filled in
    // all the same.
    json object;
    bool notObject = false;
    std::optional<Failure> failure;
};

FastModeJson readFastModeJson(const std::string& text) {
    FastModeJson out;
    try {
        out.object = json::parse(text);
    } catch (const json::exception& e) {
        out.failure = Failure{"bad_json", e.what()};
        return out;
    }
    if (!out.object.is_object()) {
        out.notObject = true;
        return out;
    }
    auto port = out.object.find("port");
    // A missing or null port passes and is later read as 0, while "port":"1080" fails the whole
    // reply.
    if (port != out.object.end() && !port->is_null() && !port->is_number()) {
        out.failure = Failure{"bad_json", "\"port\" is not a number"};
    }
    return out;
}

FastModeResult channelError(const Failure& failure) {
    FastModeResult result;
    result.code = QStringLiteral("channel_error");
    result.detail = failure.text();
    return result;
}

// A null is read as "{}", which gives ok false and port 0 without an error code. A failed call or
// broken JSON gives channel_error, and valid JSON such as "[]" gives bad_reply.
FastModeResult fastModeResultOf(const ChannelReply& reply) {
    Failure failure;
    std::optional<QString> text = textOf(reply, "{}", &failure);
    if (!text) return channelError(failure);
    FastModeJson parsed = readFastModeJson(text->toStdString());
    if (parsed.failure) return channelError(*parsed.failure);
    FastModeResult result;
    if (parsed.notObject) {
        result.code = QStringLiteral("bad_reply");
        return result;
    }
    const json& object = parsed.object;
    result.ok = jsonTrue(object, "ok");
    if (auto it = object.find("code"); it != object.end()) result.code = jsonText(*it);
    if (auto it = object.find("detail"); it != object.end()) result.detail = jsonText(*it);
    result.port = jsonInt(object, "port");
    return result;
}

// Sends the narrower type when the value fits: 2147483647 goes as 32 bits, 2147483648 as 64.
EncodableValue integerArgument(int64_t value) {
    if (value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()) {
        return EncodableValue(static_cast<int32_t>(value));
    }
    return EncodableValue(value);
}

// Success is judged by the kind of reply alone; the value in it is not looked at, unlike in
// autoStartSet, which needs a true.
QCoro::Task<bool> setter(std::string method, std::string key, EncodableValue value) {
    EncodableMap arguments{{key, std::move(value)}};
    ChannelReply reply = co_await call(std::move(method), std::move(arguments));
    co_return reply.ok();
}

}  // namespace

// app_version gets the channel too, since appVersion() asks there and not through call().
void VpnBridge::attach(engine::MethodChannel* channel) {
    vpnChannel() = channel;
    app_version::attach(channel);
}

namespace {

// What this run last learnt of the tunnel: on (a start the helper took, or a status word of a
// tunnel that is up, coming up or going down) or not. Each fact carries the order in which its
// call was made, so an answer to an older call never overrides a newer one.
struct TunnelMemory {
    // `issued` is the last number handed out, `applied` the number of the newest fact taken in.
    uint64_t issued = 0;
    uint64_t applied = 0;
    bool on = false;
};

TunnelMemory& tunnelMemory() {
    static TunnelMemory memory;
    return memory;
}

void noteTunnel(uint64_t order, bool on) {
    TunnelMemory& memory = tunnelMemory();
    // Facts may arrive out of order; a dropped one changes neither field.
    if (order < memory.applied) return;
    memory.applied = order;
    memory.on = on;
}

}  // namespace

// None means the start was taken, otherwise the runner's code and message. A failed start leaves
// the tunnel memory alone, as it proves nothing about a tunnel already up.
QCoro::Task<std::optional<PlatformError>> VpnBridge::start(QString config) {
    EncodableMap arguments{{"config", config.toStdString()}};
    ChannelReply reply = co_await call("start", std::move(arguments));
    // Taken at the answer: a poll made before the helper took the start says nothing about it.
    if (reply.ok()) {
        // With a poll numbered 4 still in flight, this start becomes 5, and a late "disconnected"
        // from poll 4 is ignored.
        noteTunnel(++tunnelMemory().issued, true);
        co_return std::nullopt;
    }
    Failure failure = vpnFailureOf(reply);
    PlatformError error;
    error.code = QString::fromStdString(failure.code);
    error.message = QString::fromStdString(failure.message);
    co_return error;
}

// The answer tells how the call went, not that the tunnel is gone; waitUntilDown checks that. The
// tunnel memory waits for a status word.
QCoro::Task<bool> VpnBridge::stop() {
    // Recorded first, so a tunnel that drops while the call runs already counts as our stop.
    stopTime() = appClock().now();
    ChannelReply reply = co_await call("stop");
    co_return boolOf(reply, true);
}

QCoro::Task<std::optional<QString>> VpnBridge::status() {
    // Numbered before the call, so the answer ranks by when it was asked, not by when it came.
    const uint64_t order = ++tunnelMemory().issued;
    ChannelReply reply = co_await call("status");
    Read<std::string> read = readAs<std::string>(reply);
    // A failure and a null both give none and leave the memory untouched.
    if (!read.value) co_return std::nullopt;
    QString word = QString::fromStdString(*read.value);
    // This word is never noted, since it says nothing of the tunnel. After "connected" it is
    // passed on as it is; after "disconnected" it becomes "disconnected".
    if (word == QLatin1String("unreachable")) {
        // With no tunnel on as far as this run knows (no helper installed, the fast way, idle),
        // a helper that cannot be reached runs nothing of ours.
        if (!tunnelMemory().on) word = QStringLiteral("disconnected");
        co_return word;
    }
    const bool on = word == QLatin1String("connected") || word == QLatin1String("connecting") ||
                    word == QLatin1String("disconnecting");
    // Any other word is returned but leaves the memory unchanged.
    if (on || word == QLatin1String("disconnected")) noteTunnel(order, on);
    co_return word;
}

// Gives the runner's text, "err" for a null, or "err:" and the reason, for example
// "err:channel_not_wired: no bridge/vpn channel attached".
QCoro::Task<QString> VpnBridge::switchNode(QString tag) {
    EncodableMap arguments{{"tag", tag.toStdString()}};
    ChannelReply reply = co_await call("switchNode", std::move(arguments));
    Failure failure;
    std::optional<QString> text = textOf(reply, "err", &failure);
    co_return text ? *text : QStringLiteral("err:") + failure.text();
}

QCoro::Task<VpnBridge::Rates> VpnBridge::stats() {
    ChannelReply reply = co_await call("stats");
    // "1200,5300" means 1200 up and 5300 down. A failed call gives an empty text, which splits
    // into one part and so returns the default rates.
    QStringList parts = textOf(reply, "0,0").value_or(QString()).split(QLatin1Char(','));
    Rates rates;
    if (parts.size() != 2) co_return rates;
    rates.up = parts[0].toLongLong();  // 0 when it does not parse
    rates.down = parts[1].toLongLong();
    co_return rates;
}

QCoro::Task<QString> VpnBridge::lastError() {
    ChannelReply reply = co_await call("lastError");
    QString text = textOf(reply, "").value_or(QString());
    // Set before the prefix is cut off, and rewritten by each call: a failed or empty answer
    // clears it. lastStopRevoked therefore speaks of the latest lastError, which must be asked
    // first.
    revokedFlag() = text.startsWith(QLatin1String(kRevokedMark));
    if (revokedFlag()) text.remove(0, int(sizeof(kRevokedMark) - 1));
    co_return text;
}

// The reply is dropped, so a failure goes unnoticed by the caller.
QCoro::Task<> VpnBridge::stopMonitors() {
    co_await call("stopMonitors");
}

QCoro::Task<QString> VpnBridge::rulesetDir() {
    ChannelReply reply = co_await call("rulesetDir");
    co_return textOf(reply, "").value_or(QString());
}

QCoro::Task<bool> VpnBridge::writeRuleSet(QString name, QByteArray bytes) {
    EncodableMap arguments{{"name", name.toStdString()},
                           {"bytes", std::vector<uint8_t>(bytes.begin(), bytes.end())}};
    ChannelReply reply = co_await call("writeRuleSet", std::move(arguments));
    co_return boolOf(reply, false);
}

QCoro::Task<FastModeStatus> VpnBridge::fastModeStatus() {
    ChannelReply reply = co_await call("fastModeStatus");
    FastModeStatus status;
    std::optional<QString> text = textOf(reply, "{}");
    if (!text) co_return status;
    FastModeJson parsed = readFastModeJson(text->toStdString());
    // Unreadable answers return the defaults, before `answered` is set.
    if (parsed.failure || parsed.notObject) co_return status;
    status.answered = true;
    status.running = jsonTrue(parsed.object, "running");
    status.port = jsonInt(parsed.object, "port");
    status.proxyIsOurs = jsonTrue(parsed.object, "proxyIsOurs");
    status.proxyLeftBehind = jsonTrue(parsed.object, "proxyLeftBehind");
    if (auto it = parsed.object.find("reassertFailed"); it != parsed.object.end())
        status.reassertFailed = jsonText(*it);
    if (auto it = parsed.object.find("reassertDetail"); it != parsed.object.end())
        status.reassertDetail = jsonText(*it);
    // Tells a reported "not running" from a reply without that key. A null reply, read as "{}",
    // ends up answered but not known.
    status.known = parsed.object.contains("running");
    co_return status;
}

QCoro::Task<FastModeResult> VpnBridge::fastModeEnable(QString config) {
    EncodableMap arguments{{"config", config.toStdString()}};
    ChannelReply reply = co_await call("fastModeEnable", std::move(arguments));
    co_return fastModeResultOf(reply);
}

QCoro::Task<FastModeResult> VpnBridge::fastModeDisable() {
    ChannelReply reply = co_await call("fastModeDisable");
    co_return fastModeResultOf(reply);
}

QCoro::Task<QStringList> VpnBridge::detectNetworkConflicts() {
    ChannelReply reply = co_await call("detectNetworkConflicts");
    QStringList lines;
    std::optional<QString> text = textOf(reply, "[]");
    if (!text) co_return lines;
    // The form of parse that does not throw: broken text gives a discarded value, which is no
    // array. An empty list can thus also mean that the check failed.
    json list = json::parse(text->toStdString(), nullptr, false);
    if (!list.is_array()) co_return lines;
    for (const json& item : list) {
        QString line = jsonText(item);
        if (!line.isEmpty()) lines << line;
    }
    co_return lines;
}

// Not a coroutine itself: it hands back setter's task, whose frame owns the arguments.
QCoro::Task<bool> VpnBridge::setClockOffsetMs(int64_t ms) {
    return setter("setClockOffsetMs", "ms", integerArgument(ms));
}

QCoro::Task<bool> VpnBridge::setUrlTestTargets(QString targets) {
    return setter("setUrlTestTargets", "targets", targets.toStdString());
}

QCoro::Task<bool> VpnBridge::setUrlTestMode(QString mode) {
    return setter("setUrlTestMode", "mode", mode.toStdString());
}

QCoro::Task<VpnBridge::Version> VpnBridge::appVersion() {
    return app_version::query();
}

QCoro::Task<bool> VpnBridge::autoStartGet() {
    ChannelReply reply = co_await call("autoStartGet");
    co_return boolOf(reply, false);
}

// True only when the runner answered true; a null or a failure counts as not changed.
QCoro::Task<bool> VpnBridge::autoStartSet(bool on) {
    EncodableMap arguments{{"on", on}};
    ChannelReply reply = co_await call("autoStartSet", std::move(arguments));
    co_return boolOf(reply, false);
}

// The result is text to show in every case, the reason for a failure included.
QCoro::Task<QString> VpnBridge::kernelLog() {
    ChannelReply reply = co_await call("neLog");
    Failure failure;
    std::optional<QString> text = textOf(reply, "(空)", &failure);
    co_return text ? *text : QStringLiteral("读取失败:") + failure.text();
}

QCoro::Task<QString> VpnBridge::crashLog() {
    ChannelReply reply = co_await call("readCrashLog");
    co_return textOf(reply, "").value_or(QString());
}

QCoro::Task<bool> VpnBridge::waitUntilDown() {
    // Monotonic time, so a change of the wall clock neither shortens nor stretches the wait. The
    // deadline is checked only between polls, so a slow status call can overrun it.
    const int64_t deadline = appClock().monotonicMs() + downWait.count();
    while (appClock().monotonicMs() < deadline) {
        std::optional<QString> word = co_await status();
        // A poll without an answer is no proof and the loop goes on; an unreachable helper counts
        // as down only where status() turns it into "disconnected".
        if (word == QStringLiteral("disconnected")) co_return true;
        co_await delay(kDownPollMs);
    }
    co_return false;
}

namespace {

bool& leftOnFlag() {
    static bool on = false;
    return on;
}

}  // namespace

bool VpnBridge::leftOn() {
    return leftOnFlag();
}

void VpnBridge::setLeftOn(bool on) {
    leftOnFlag() = on;
}

// Tries both ways without asking which one is on. The replies to the two stop calls don't decide
// the result: only the state read afterwards does.
QCoro::Task<bool> VpnBridge::stopWithoutAccount() {
    auto disable = fastModeDisable();
    const FastModeResult off = co_await std::move(disable);
    auto stopping = stop();
    co_await std::move(stopping);
    auto snapshot = fastModeStatus();
    const FastModeStatus fast = co_await std::move(snapshot);
    // Awaited even when fast mode is still running, so that the log line covers both ways.
    auto tunnel = waitUntilDown();
    const bool tunDown = co_await std::move(tunnel);
    // Only an answer without a running flag set proves fast mode off.
    const bool fastDown = fast.known && !fast.running;
    const bool down = fastDown && tunDown;
    DiagLog::add(QStringLiteral("没登录时断开: 快速模式") +
                 (fastDown ? QStringLiteral("已关")
                           : QStringLiteral("仍在运行(") + off.code + QStringLiteral(")")) +
                 QStringLiteral(" 虚拟网卡") +
                 (tunDown ? QStringLiteral("已断") : QStringLiteral("没确认断开")));
    // A failed attempt leaves the mark as it was.
    if (down) setLeftOn(false);
    co_return down;
}

bool VpnBridge::stopRequestedRecently() {
    const std::optional<QDateTime>& at = stopTime();
    return at && at->msecsTo(appClock().now()) < kStopRecentMs;
}

std::optional<QDateTime> VpnBridge::stopRequestedAt() {
    return stopTime();
}

bool VpnBridge::lastStopRevoked() {
    return revokedFlag();
}

// The channel stays attached. No status call may be in flight: numbering starts over, and an old
// number such as 7 would outrank the new ones from 1.
void VpnBridge::resetForTest() {
    tunnelMemory() = TunnelMemory{};
    stopTime().reset();
    leftOnFlag() = false;
    revokedFlag() = false;
}
