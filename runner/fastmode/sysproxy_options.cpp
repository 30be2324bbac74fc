/*
 * Reads and writes per-connection proxy options through the platform layer, converting between its
 * UTF-16 texts and the UTF-8 ones used here. ReadEntryOptions lists the phone book with
 * RasEntryNames and queries each name; the entries it returns are what ApplyPerConnOptions writes
 * to after the LAN. Failures are appended to the caller's `detail` as notes, while return values
 * tell whether the work can be relied on. Nothing is kept between calls, so each read shows the
 * settings of that moment.
 */
#include "runner/fastmode/sysproxy_options.h"

#include <algorithm>

#include "platform/proxy_options.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace proxy_options = platform::proxy_options;

namespace {

// The size of one record as the enumeration counts it: it goes into `dwSize` and is the unit for
// turning a byte count into records.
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

// The cast matters: where char is signed, bytes from 0x80 up are negative and would never compare
// as large.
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

// Stops at the first failure and undoes nothing: the LAN and the entries before it keep the new
// options. `written` names those entries, so the caller can tell what was changed.
bool ApplyPerConnOptions(const PerConnOptions& options, const std::vector<SavedEntry>& entries,
                         std::string& detail, std::string* failedEntry,
                         std::vector<std::string>* written) {
    uint32_t error = 0;
    if (!SetPerConnOptions(nullptr, options, error)) {
        AppendNote(detail, "lan_apply", error);
        return false;
    }
    SysproxyStep("lan_apply");
    for (const SavedEntry& entry : entries) {
        // A note only; the entry is still written under its converted name.
        if (HasNonAscii(entry.name)) AppendText(detail, "op=ras_entry_non_ascii err=0");
        const std::u16string name = Utf8ToWide(entry.name);
        if (!SetPerConnOptions(&name, options, error)) {
            AppendNote(detail, "ras_apply", error);
            AppendText(detail, EntryFact(entry.name));
            if (failedEntry) *failedEntry = entry.name;
            return false;
        }
        if (written) written->push_back(entry.name);
        SysproxyStep("ras_apply");
    }
    return true;
}

std::string EntryNotOurs(const std::vector<std::string>& names, int32_t port) {
    for (const std::string& name : names) {
        proxy_options::Options live;
        // An entry removed since, or one that cannot be read now, carries no traffic of ours to
        // lose; the next apply reads the phone book afresh.
        if (proxy_options::Query(Utf8ToWide(name).c_str(), live) != 0) continue;
        // The flag and the server must both point at us, so an entry whose proxy was merely
        // switched off is also reported.
        if (!EntryIsOurs(FromPlatform(live), {port})) return name;
    }
    return {};
}

// Keeps a name with spaces or other signs from breaking up the space-separated detail: "My VPN"
// becomes "entry=My%20VPN". Non-ASCII names are encoded byte by byte from their UTF-8 form.
std::string EntryFact(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "entry=";
    // Unsigned, so that `c >> 4` stays within 0 to 15 as an index into kHex.
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A server text of ours left behind with the proxy flag off does not count, since no traffic goes
// through it.
bool EntryIsOurs(const PerConnOptions& options, const std::vector<int32_t>& ports) {
    return (options.flags & kProxyTypeProxy) && options.hasServer &&
           IsOurServerAnyPort(options.server, ports);
}

// Asks first with room for one record, and again with the size the library reports if that was too
// small. `names` is filled only after a call that succeeded, so a failure leaves it empty.
PhoneBookRead RasEntryNames(std::vector<std::u16string>& names, std::string& detail) {
    names.clear();
    std::unique_ptr<proxy_options::PhoneBook> book = proxy_options::PhoneBook::Load();
    if (!book) return PhoneBookRead::noLibrary;
    std::vector<proxy_options::RasEntryName> records(1);
    records[0].dwSize = kRecord;
    uint32_t bytes = kRecord, count = 0;
    uint32_t result = book->EnumEntries(records.data(), &bytes, &count);
    if (result == proxy_options::kBufferTooSmall) {
        // Too big to be a phone book: not read, silently.
        if (bytes < kRecord || bytes > kPhoneBookMaxBytes) return PhoneBookRead::failed;
        // Rounded up to whole records, so the buffer is never smaller than the bytes asked for:
        // two and a half records' worth gives three.
        records.assign((bytes + kRecord - 1) / kRecord, proxy_options::RasEntryName{});
        // The assign wiped the size set above, and the library needs it in the first record.
        records[0].dwSize = kRecord;
        count = 0;
        result = book->EnumEntries(records.data(), &bytes, &count);
    }
    if (result != 0) {
        AppendNote(detail, "ras_enum", result);
        return PhoneBookRead::failed;
    }
    // The reported count is not trusted beyond the records that were allocated.
    const size_t usable = std::min<size_t>(count, records.size());
    for (size_t i = 0; i < usable; ++i) {
        const char16_t* name = records[i].szEntryName;
        size_t length = 0;
        while (length < 256 && name[length] != u'\0') ++length;
        names.emplace_back(name, length);
    }
    return PhoneBookRead::read;
}

PhoneBookRead ReadEntryOptions(std::vector<SavedEntry>& entries, std::string& detail,
                               std::vector<std::string>* unread,
                               std::vector<std::u16string>* namesRead) {
    entries.clear();
    if (unread) unread->clear();
    std::vector<std::u16string> own;
    std::vector<std::u16string>& names = namesRead ? *namesRead : own;
    // A failed read leaves `names` empty, so the loop does not run and the failure is returned as
    // it is; only a read that gave names can turn into `partly`.
    PhoneBookRead read = RasEntryNames(names, detail);
    for (const std::u16string& name : names) {
        if (name.empty()) continue;
        proxy_options::Options options;
        if (uint32_t error = proxy_options::Query(name.c_str(), options)) {
            AppendNote(detail, "ras_query", error);
            read = PhoneBookRead::partly;
            if (unread) unread->push_back(WideToUtf8(name));
            continue;
        }
        entries.push_back({WideToUtf8(name), FromPlatform(options)});
    }
    return read;
}

bool SavedEntryUnread(PhoneBookRead read, const std::vector<std::string>& unread,
                      const std::vector<SavedEntry>& saved) {
    // With no listing there is no telling which entries were missed, so anything saved counts as
    // unread.
    if (read == PhoneBookRead::failed || read == PhoneBookRead::noLibrary) return !saved.empty();
    return std::any_of(saved.begin(), saved.end(), [&](const SavedEntry& entry) {
        return std::find(unread.begin(), unread.end(), entry.name) != unread.end();
    });
}

// `out` is written only on success; on failure the caller's value stays as it was.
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
