#include "runner/fastmode/sysproxy_options.h"

#include <algorithm>

#include "platform/proxy_options.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace proxy_options = platform::proxy_options;

namespace {

constexpr uint32_t kRecord = sizeof(proxy_options::RasEntryName);
constexpr uint32_t kPhoneBookMaxBytes = 64u * 1024 * 1024;

proxy_options::Options ToPlatform(const PerConnOptions& options) {
    proxy_options::Options out;
    out.flags = options.flags;
    out.hasServer = options.hasServer;
    out.server = Utf8ToWide(options.server);
    out.hasBypass = options.hasBypass;
    out.bypass = Utf8ToWide(options.bypass);
    out.hasPac = options.hasPac;
    out.autoConfigUrl = Utf8ToWide(options.autoConfigUrl);
    return out;
}

PerConnOptions FromPlatform(const proxy_options::Options& options) {
    PerConnOptions out;
    out.flags = options.flags;
    out.hasServer = options.hasServer;
    out.server = WideToUtf8(options.server);
    out.hasBypass = options.hasBypass;
    out.bypass = WideToUtf8(options.bypass);
    out.hasPac = options.hasPac;
    out.autoConfigUrl = WideToUtf8(options.autoConfigUrl);
    return out;
}

bool HasNonAscii(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

bool SetPerConnOptions(const std::u16string* connection, const PerConnOptions& options,
                       uint32_t& error) {
    error = proxy_options::Set(connection ? connection->c_str() : nullptr, ToPlatform(options));
    return error == 0;
}

bool ApplyPerConnOptions(const PerConnOptions& options, std::string& detail) {
    uint32_t error = 0;
    if (!SetPerConnOptions(nullptr, options, error)) {
        AppendNote(detail, "lan_apply", error);
        return false;
    }
    SysproxyStep("lan_apply");
    ApplyToRasEntries(options, {}, detail);
    return true;
}

bool RestorePerConnOptions(const PerConnOptions& options, const std::vector<SavedEntry>& saved,
                           std::string& detail) {
    ApplyToRasEntries(options, saved, detail);
    uint32_t error = 0;
    if (!SetPerConnOptions(nullptr, options, error)) {
        AppendNote(detail, "lan_apply", error);
        return false;
    }
    SysproxyStep("lan_apply");
    return true;
}

bool RestoreStrayEntries(const std::vector<SavedEntry>& saved, const std::vector<int32_t>& ports,
                         std::string& detail) {
    bool ok = true;
    PerConnOptions none;
    none.flags = kProxyTypeDirect;
    none.hasServer = true;
    for (const SavedEntry& live : ReadEntryOptions(detail)) {
        const PerConnOptions& now = live.options;
        if (!(now.flags & kProxyTypeProxy) || !now.hasServer ||
            !IsOurServerAnyPort(now.server, ports)) {
            continue;
        }
        auto own = std::find_if(saved.begin(), saved.end(),
                                [&](const SavedEntry& entry) { return entry.name == live.name; });
        const std::u16string name = Utf8ToWide(live.name);
        uint32_t error = 0;
        if (!SetPerConnOptions(&name, own == saved.end() ? none : own->options, error)) {
            AppendNote(detail, "ras_apply", error);
            ok = false;
            continue;
        }
        SysproxyStep("ras_apply");
        AppendText(detail, "stray_entry=restored");
    }
    return ok;
}

std::vector<std::u16string> RasEntryNames(std::string& detail) {
    std::unique_ptr<proxy_options::PhoneBook> book = proxy_options::PhoneBook::Load();
    if (!book) return {};
    std::vector<proxy_options::RasEntryName> records(1);
    records[0].dwSize = kRecord;
    uint32_t bytes = kRecord, count = 0;
    uint32_t result = book->EnumEntries(records.data(), &bytes, &count);
    if (result == proxy_options::kBufferTooSmall) {
        if (bytes < kRecord || bytes > kPhoneBookMaxBytes) return {};
        records.assign((bytes + kRecord - 1) / kRecord, proxy_options::RasEntryName{});
        records[0].dwSize = kRecord;
        count = 0;
        result = book->EnumEntries(records.data(), &bytes, &count);
    }
    if (result != 0) {
        AppendNote(detail, "ras_enum", result);
        return {};
    }
    const size_t usable = std::min<size_t>(count, records.size());
    std::vector<std::u16string> names;
    for (size_t i = 0; i < usable; ++i) {
        const char16_t* name = records[i].szEntryName;
        size_t length = 0;
        while (length < 256 && name[length] != u'\0') ++length;
        names.emplace_back(name, length);
    }
    return names;
}

void ApplyToRasEntries(const PerConnOptions& options, const std::vector<SavedEntry>& saved,
                       std::string& detail) {
    for (const std::u16string& name : RasEntryNames(detail)) {
        if (name.empty()) continue;
        const std::string utf8 = WideToUtf8(name);
        if (HasNonAscii(utf8)) AppendText(detail, "op=ras_entry_non_ascii err=0");
        auto own = std::find_if(saved.begin(), saved.end(),
                                [&](const SavedEntry& entry) { return entry.name == utf8; });
        uint32_t error = 0;
        if (!SetPerConnOptions(&name, own == saved.end() ? options : own->options, error)) {
            AppendNote(detail, "ras_apply", error);
            continue;
        }
        SysproxyStep("ras_apply");
    }
}

std::vector<SavedEntry> ReadEntryOptions(std::string& detail) {
    std::vector<SavedEntry> entries;
    for (const std::u16string& name : RasEntryNames(detail)) {
        if (name.empty()) continue;
        proxy_options::Options options;
        if (uint32_t error = proxy_options::Query(name.c_str(), options)) {
            AppendNote(detail, "ras_query", error);
            continue;
        }
        entries.push_back({WideToUtf8(name), FromPlatform(options)});
    }
    return entries;
}

bool ReadLanOptions(PerConnOptions& out, std::string& detail) {
    proxy_options::Options options;
    if (uint32_t error = proxy_options::Query(nullptr, options)) {
        AppendNote(detail, "lan_query", error);
        return false;
    }
    out = FromPlatform(options);
    return true;
}

bool NotifyProxyChanged(std::string& detail) {
    const uint32_t error = proxy_options::NotifySettingsChanged();
    if (error != 0) AppendNote(detail, "notify_changed", error);
    return error == 0;
}

bool NotifyRefresh(std::string& detail) {
    const uint32_t error = proxy_options::NotifyRefresh();
    if (error != 0) AppendNote(detail, "notify_refresh", error);
    return error == 0;
}

}  // namespace runner::fastmode
