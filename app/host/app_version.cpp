/*
 * Asks the runner for the installed version over a channel attached beforehand, and reads the code
 * and the name out of its reply. Each early way out of query returns the defaults, so a caller
 * cannot tell a missing channel from a failed call or a bad reply.
 */
#include "app/host/app_version.h"

#include "app/host/channel_call.h"

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

engine::MethodChannel*& attachedChannel() {
    static engine::MethodChannel* channel = nullptr;
    return channel;
}

// The channel's text of a name that the runner might not send as text.
QString encodableText(const EncodableValue& value) {
    // Tried in turn: text, whole number, real, flag. Anything else becomes an empty name.
    if (auto text = value.As<std::string>()) return QString::fromStdString(*text);
    int64_t number = 0;
    if (value.GetInteger(number)) return QString::number(number);
    if (auto real = value.As<double>()) return QString::number(*real);
    if (auto flag = value.As<bool>())
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

}  // namespace

namespace app_version {

void attach(engine::MethodChannel* channel) {
    attachedChannel() = channel;
}

QCoro::Task<AppVersion> query() {
    AppVersion version;
    engine::MethodChannel* channel = attachedChannel();
    if (!channel) co_return version;
    ChannelReply reply = co_await callMethod(*channel, "appVersion");
    if (!reply.ok() || !reply.value.Is<EncodableMap>()) co_return version;
    const EncodableValue& map = reply.value;
    int64_t code = 0;
    // A missing or null code counts as 0 and the name is still read. A real is cut, so 12.7 gives
    // 12.
    if (const EncodableValue* value = map.Find("code"); value && !value->IsNull()) {
        if (auto real = value->As<double>()) {
            code = static_cast<int64_t>(*real);
        } else if (!value->GetInteger(code)) {
            co_return version;  // a code that is no number spoils the whole reply
        }
    }
    version.code = code;
    if (const EncodableValue* name = map.Find("name")) version.name = encodableText(*name);
    co_return version;
}

}  // namespace app_version
