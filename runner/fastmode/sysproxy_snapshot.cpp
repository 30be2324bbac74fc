/*
 * Reads the current user's proxy values from the registry into a ProxySnapshot and tells from
 * their texts whose proxy is set. VerifyProxyApplied and ClassifyLiveProxy judge such a snapshot
 * against a port through IsOurServer, which rests on SplitText, ParseHostPort and IsLoopbackHost.
 * IsProxyOurs adds the phone book's entries to that judgement; its polling form keeps a good
 * verdict in the caller's ProxyOursWatch until a watch, the entry names, the port or the poll
 * count ends it. The text tests touch no registry and keep no state.
 */
#include "runner/fastmode/sysproxy_snapshot.h"

#include <algorithm>

#include "platform/proxy_options.h"
#include "platform/registry.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace registry = platform::registry;

const char16_t kInternetSettingsKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void AppendText(std::string& detail, std::string_view text) {
    if (!detail.empty()) detail += ' ';
    detail += text;
}

void AppendNote(std::string& detail, std::string_view op, uint32_t error) {
    std::string note = "op=";
    note += op;
    note += " err=";
    note += std::to_string(error);
    AppendText(detail, note);
}

// `value` is written only on success. Ten digits cannot overflow the 64-bit total, so the range
// test sees the true number: "4294967295" passes, "4294967296" fails. Leading zeros count towards
// the ten.
bool ParseDecimal(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t total = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        total = total * 10 + static_cast<uint64_t>(c - '0');
        if (total > 0xffffffffu) return false;
    }
    value = static_cast<uint32_t>(total);
    return true;
}

// Changes only the bytes A to Z, whatever the locale, so the other bytes of a UTF-8 text stay as
// they are.
std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const char* VerifyResultName(VerifyResult result) {
    switch (result) {
        case VerifyResult::applied:
            return "applied";
        case VerifyResult::verify_not_enabled:
            return "verify_not_enabled";
        case VerifyResult::verify_wrong_server:
            return "verify_wrong_server";
        case VerifyResult::verify_pac_still_there:
            return "verify_pac_still_there";
    }
    return "";
}

const char* LiveProxyOwnerName(LiveProxyOwner owner) {
    switch (owner) {
        case LiveProxyOwner::no_proxy:
            return "no_proxy";
        case LiveProxyOwner::ours:
            return "ours";
        case LiveProxyOwner::foreign:
            return "foreign";
    }
    return "";
}

bool OpenInternetSettings(uint32_t access, registry::Key& key, std::string& detail) {
    const uint32_t error = key.Open(registry::Hive::currentUser, kInternetSettingsKey, access);
    if (error != 0) AppendNote(detail, "open_internet_settings", error);
    return error == 0;
}

// `value` is left alone when `present` comes back false, so callers must test the flag first.
bool ReadRegDword(const registry::Key& key, const char16_t* name, bool& present, uint32_t& value) {
    present = false;
    uint8_t bytes[4] = {};
    uint32_t type = 0, size = sizeof bytes;
    // Size and type are tested apart because a text can fill four bytes too: "1" with its
    // terminator is four bytes of UTF-16, and falls through to the text reading below.
    if (key.Query(name, &type, bytes, &size) == 0 && size == 4) {
        if (type == registry::kTypeDword) {
            value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                    uint32_t(bytes[3]) << 24;
            present = true;
            return true;
        }
        if (type == registry::kTypeDwordBigEndian) {
            value = uint32_t(bytes[3]) | uint32_t(bytes[2]) << 8 | uint32_t(bytes[1]) << 16 |
                    uint32_t(bytes[0]) << 24;
            present = true;
            return true;
        }
    }
    bool hasText = false;
    std::string text;
    if (!ReadRegString(key, name, hasText, text) || !hasText) return true;
    // 1 to 10 digits, their value taken modulo 2^32: a larger number is still present.
    const std::string digits = TrimBlank(text);
    if (digits.empty() || digits.size() > 10) return true;
    uint32_t parsed = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return true;
        // Unsigned arithmetic wraps here, so the text "4294967297" reads as 1, where ParseDecimal
        // would refuse it.
        parsed = parsed * 10u + static_cast<uint32_t>(c - '0');
    }
    present = true;
    value = parsed;
    return true;
}

bool ReadRegString(const registry::Key& key, const char16_t* name, bool& present,
                   std::string& text) {
    present = false;
    // Most values fit the first buffer: one query each, read every second while connected.
    std::u16string buffer(258, u'\0');
    uint32_t type = 0;
    // Two units fewer than the buffer holds are offered, 512 bytes of 516, so a value stored
    // without its terminator still ends in a NUL for the `c_str()` below.
    uint32_t size = static_cast<uint32_t>(buffer.size() * 2 - 4);
    uint32_t error = key.Query(name, &type, reinterpret_cast<uint8_t*>(buffer.data()), &size);
    if (error == registry::kMoreData &&
        (type == registry::kTypeString || type == registry::kTypeExpandString)) {
        // On kMoreData `size` holds the bytes needed; the limit bounds the second buffer, which
        // again keeps two spare units.
        if (size / 2 > 8192) return false;
        buffer.assign(size / 2 + 2, u'\0');
        size = static_cast<uint32_t>(buffer.size() * 2 - 4);
        error = key.Query(name, &type, reinterpret_cast<uint8_t*>(buffer.data()), &size);
        if (error != 0) return false;
    }
    // A missing value, one of another type or a failed first query is not an error: the call
    // succeeds with `present` false and `text` untouched.
    if (error != 0 || (type != registry::kTypeString && type != registry::kTypeExpandString))
        return true;
    present = true;
    text = WideToUtf8(std::u16string_view(buffer.c_str()));
    return true;
}

// `out` is assigned only at the end, so a failed read leaves the caller's snapshot as it was.
// `entries` is not filled here.
bool ReadProxySnapshot(ProxySnapshot& out, std::string& detail) {
    registry::Key key;
    if (!OpenInternetSettings(registry::kQueryValue, key, detail)) return false;
    ProxySnapshot snapshot;
    ReadRegDword(key, u"ProxyEnable", snapshot.hasEnable, snapshot.enable);
    // The chain stops at the first text that cannot be read, and the whole snapshot is then
    // refused rather than passed on with that value looking absent.
    const bool read =
        ReadRegString(key, u"ProxyServer", snapshot.hasServer, snapshot.server) &&
        ReadRegString(key, u"ProxyOverride", snapshot.hasOverride, snapshot.override) &&
        ReadRegString(key, u"AutoConfigURL", snapshot.hasPac, snapshot.pac);
    key.Close();
    if (!read) {
        AppendText(detail, "op=read_snapshot err=0");
        return false;
    }
    uint32_t flags = 0;
    // A null connection name asks for the LAN. If this query fails, the snapshot still counts as
    // read, only with `hasConnFlags` clear.
    if (platform::proxy_options::QueryFlags(nullptr, flags) == 0) {
        snapshot.hasConnFlags = true;
        snapshot.connFlags = flags;
    }
    out = std::move(snapshot);
    return true;
}

bool ReadProxySnapshot(ProxySnapshot& out) {
    std::string quiet;
    return ReadProxySnapshot(out, quiet);
}

namespace {

// `book` and `names` may be null, and neither is written when the LAN test fails, so a caller that
// keeps them must reset them first.
bool ProxyIsOursNow(int32_t port, PhoneBookRead* book, std::vector<std::u16string>* names) {
    ProxySnapshot snapshot;
    if (!ReadProxySnapshot(snapshot) ||
        VerifyProxyApplied(snapshot, port) != VerifyResult::applied) {
        return false;
    }
    // Every entry of the phone book, one added since the apply too: one left direct would carry
    // traffic past the proxy while the LAN says "connected". An entry that cannot be read cannot
    // be told; the apply said it left those as they were.
    std::vector<SavedEntry> entries;
    std::string ignored;
    const PhoneBookRead read = ReadEntryOptions(entries, ignored, nullptr, names);
    if (book) *book = read;
    // With no entries this is true, and the LAN's verdict alone decides.
    return std::all_of(entries.begin(), entries.end(),
                       [&](const SavedEntry& entry) { return EntryIsOurs(entry.options, {port}); });
}

}  // namespace

const char16_t kConnectionsKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

bool IsProxyOurs(int32_t port) {
    return ProxyIsOursNow(port, nullptr, nullptr);
}

bool IsProxyOurs(int32_t port, ProxyOursWatch& watch) {
    std::vector<std::u16string> names;
    std::string ignored;
    const PhoneBookRead book = RasEntryNames(names, ignored);
    // Both asked, so neither watch is left unread.
    const bool settingsChanged = watch.settings.Changed();
    const bool connectionsChanged = watch.connections.Changed();
    // The order matters: `kept` counts up only for a held verdict on the same port. With the limit
    // at 10, the nine polls after a full read can be answered from here, and the tenth reads
    // everything again. The names are compared on each poll, so an entry added to or removed from
    // the phone book ends the verdict even if neither key changed.
    if (watch.ours && watch.port == port && ++watch.kept < kProxyOursKeptPolls &&
        !settingsChanged && !connectionsChanged && book == watch.book && names == watch.names) {
        return true;
    }
    // Armed before the read: a change made while reading shows at the next poll.
    const bool armed =
        watch.settings.Arm(platform::registry::Hive::currentUser, kInternetSettingsKey) &&
        watch.connections.Arm(platform::registry::Hive::currentUser, kConnectionsKey);
    watch.kept = 0;
    watch.port = port;
    watch.names.clear();
    // Names and book are reset because ProxyIsOursNow returns before writing them when the LAN is
    // not ours; otherwise those of an earlier read would stay.
    watch.book = PhoneBookRead::failed;
    const bool ours = ProxyIsOursNow(port, &watch.book, &watch.names);
    // An entry that could not be read is asked again at the next poll.
    watch.ours = ours && armed &&
                 (watch.book == PhoneBookRead::read || watch.book == PhoneBookRead::noLibrary);
    // The caller gets the verdict just read even when it may not be kept, for instance because a
    // watch could not be armed; the next poll then reads again.
    return ours;
}

// Clearing `ours` is enough to force a full read at the next poll, which sets `port`, `kept` and
// `book` anew.
void ForgetProxyOurs(ProxyOursWatch& watch) {
    watch.settings.Close();
    watch.connections.Close();
    watch.ours = false;
    watch.names.clear();
}

std::string TrimBlank(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// Empty pieces are kept, and there is at least one piece: "a;;b" gives "a", "" and "b", and an
// empty text gives one empty piece. Callers skip or refuse the blanks themselves.
std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        pieces.emplace_back(
            text.substr(start, at == std::string_view::npos ? text.npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

HostPort ParseHostPort(std::string_view input) {
    const std::string text = TrimBlank(input);
    if (text.empty()) return {};
    std::string host;
    size_t colon;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return {};
        }
        // The brackets stay in the host, so "[::1]:8080" gives "[::1]" and 8080; IsLoopbackHost
        // takes them off.
        host = text.substr(0, close + 1);
        colon = close + 1;
    } else {
        colon = text.find(':');
        // Exactly one colon, and not the first character: a bare IPv6 address such as "::1" has no
        // port that could be told apart.
        if (colon == std::string::npos || colon != text.rfind(':') || colon == 0) return {};
        host = text.substr(0, colon);
    }
    const std::string_view portText = std::string_view(text).substr(colon + 1);
    uint32_t port = 0;
    if (!ParseDecimal(portText, port) || port < 1 || port > 65535) {
        return {};
    }
    return {true, host, static_cast<int32_t>(port)};
}

bool IsLoopbackIPv4(std::string_view text) {
    const std::vector<std::string> parts = SplitText(text, '.');
    if (parts.size() != 4) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        uint32_t value = 0;
        if (!ParseDecimal(parts[i], value) || value > 255) {
            return false;
        }
        if (i == 0 && value != 127) return false;
    }
    return true;
}

bool IsLoopbackHost(std::string_view input) {
    std::string host = AsciiLower(input);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host == "localhost" || host == "::1" || IsLoopbackIPv4(host);
}

namespace {

// The address of one server entry: trimmed, past a "protocol=" prefix; empty when blank.
std::string EntryAddress(const std::string& entry) {
    std::string address = TrimBlank(entry);
    if (address.empty()) return address;
    const size_t equals = address.find('=');
    if (equals != std::string::npos) address = TrimBlank(address.substr(equals + 1));
    return address;
}

}  // namespace

bool AllServersLoopback(std::string_view servers) {
    bool checked = false;
    for (const std::string& entry : SplitText(servers, ';')) {
        if (TrimBlank(entry).empty()) continue;
        const std::string address = EntryAddress(entry);
        const HostPort parsed = ParseHostPort(address);
        // A port is optional here: "localhost" does not parse as host and port, so the address is
        // tested whole.
        if (!IsLoopbackHost(parsed.ok ? parsed.host : address)) return false;
        checked = true;
    }
    return checked;
}

bool IsOurServer(std::string_view servers, int32_t port) {
    if (port < 1 || port > 65535) return false;
    bool checked = false;
    for (const std::string& entry : SplitText(servers, ';')) {
        if (TrimBlank(entry).empty()) continue;
        const HostPort parsed = ParseHostPort(EntryAddress(entry));
        if (!parsed.ok || parsed.port != port || !IsLoopbackHost(parsed.host)) return false;
        checked = true;
    }
    return checked;
}

// One port has to fit the whole list: entries on 1000 and 2000 are not ours even when `ports`
// holds both. No ports gives false.
bool IsOurServerAnyPort(std::string_view servers, const std::vector<int32_t>& ports) {
    return std::any_of(ports.begin(), ports.end(),
                       [&](int32_t port) { return IsOurServer(servers, port); });
}

bool IsLoopbackPacUrl(std::string_view url) {
    std::string text = AsciiLower(TrimBlank(url));
    if (text.empty()) return false;
    bool stripped = false;
    for (std::string_view prefix : {"http://", "https://"}) {
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) {
            text = text.substr(prefix.size());
            stripped = true;
            break;
        }
    }
    if (!stripped) return false;
    text = text.substr(0, text.find_first_of("/?#"));
    const size_t at = text.rfind('@');
    if (at != std::string::npos) text = text.substr(at + 1);
    if (text.empty()) return false;
    const HostPort parsed = ParseHostPort(text);
    return IsLoopbackHost(parsed.ok ? parsed.host : text);
}

bool IsForeignLocalProxy(const ProxySnapshot& snapshot, const std::vector<int32_t>& ownPorts) {
    const bool localServer = snapshot.hasEnable && snapshot.enable == 1 && snapshot.hasServer &&
                             !snapshot.server.empty() &&
                             !IsOurServerAnyPort(snapshot.server, ownPorts) &&
                             AllServersLoopback(snapshot.server);
    // A PAC address on this machine counts whatever its port and whatever ProxyEnable holds;
    // `ownPorts` excuses only the server text.
    const bool localPac =
        snapshot.hasPac && !snapshot.pac.empty() && IsLoopbackPacUrl(snapshot.pac);
    return localServer || localPac;
}

// The first failing test names the result, so a leftover PAC address is reported only once the
// proxy is on and the server is ours.
VerifyResult VerifyProxyApplied(const ProxySnapshot& snapshot, int32_t port) {
    if (!snapshot.hasEnable || snapshot.enable != 1) return VerifyResult::verify_not_enabled;
    if (snapshot.hasServer && IsOurServer(snapshot.server, port)) {
        return snapshot.hasPac && !snapshot.pac.empty() ? VerifyResult::verify_pac_still_there
                                                        : VerifyResult::applied;
    }
    return VerifyResult::verify_wrong_server;
}

// PAC is not looked at, so a snapshot that VerifyProxyApplied calls verify_pac_still_there is
// `ours` here. An enabled proxy with no server text is `foreign`.
LiveProxyOwner ClassifyLiveProxy(const ProxySnapshot& snapshot, int32_t port) {
    if (!snapshot.hasEnable || snapshot.enable != 1) return LiveProxyOwner::no_proxy;
    if (snapshot.hasServer && IsOurServer(snapshot.server, port)) return LiveProxyOwner::ours;
    return LiveProxyOwner::foreign;
}

std::string OwnServerText(int32_t port) {
    if (port < 1 || port > 65535) return {};
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace runner::fastmode
