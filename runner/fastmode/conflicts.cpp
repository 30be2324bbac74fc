/*
 * Finds other network software running beside this process and returns text lines ending in a
 * verdict. DetectNetworkConflicts gathers the live proxy settings, the names and folders that
 * count as ours, and the process records; ConflictReport then judges what it is given. Each record
 * goes through ClassifyProcess, which asks IsOwnProcess first and only then matches names. The
 * table stems are lower case, so text has to pass NormaliseImageName or NormalisePath before it is
 * matched.
 */
#include "runner/fastmode/conflicts.h"

#include <algorithm>
#include <unordered_map>

#include "platform/process_list.h"
#include "runner/env_util.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace {

// One row of the name table. With wholeName false the stem may sit anywhere in the image name;
// with true the name must equal it, so "netch" does not claim a process called "netchecker".
struct KnownSoftware {
    const char* stem;
    const char* display;
    bool wholeName;
};

// The first matching row wins, so longer and more specific stems come first.
constexpr KnownSoftware kKnownSoftware[] = {
    {"halvenorhelper", "Halvenor", false},
    {"halvenor", "Halvenor", false},
    {"brisvanehelper", "Brisvane", false},
    {"brisvane", "Brisvane", false},
    {"tormuse", "Tormuse", false},
    {"clash-verge", "Clash Verge", false},
    {"verge-mihomo", "Clash Verge", false},
    {"verge-service", "Clash Verge", false},
    {"flclash", "FlClash", false},
    {"nyanpasu", "Clash Nyanpasu", false},
    {"mihomo-party", "Mihomo Party", false},
    {"mihomo party", "Mihomo Party", false},
    {"clash party", "Clash Party", false},
    {"sparkle", "Sparkle", true},
    {"sparkle-service", "Sparkle", false},
    {"sparkle-run", "Sparkle", false},
    {"clash for windows", "Clash for Windows", false},
    {"clashn", "clashN", false},
    {"clash-meta", "Clash Meta", false},
    {"clash-core", "Clash", false},
    {"clash", "Clash", false},
    {"mihomo", "Mihomo", false},
    {"sing-box", "sing-box", false},
    {"singbox", "sing-box", false},
    {"hiddify", "Hiddify", false},
    {"nekoray", "NekoRay", false},
    {"nekobox", "NekoBox", false},
    {"throne", "Throne", true},
    {"thronecore", "Throne", false},
    {"karing", "Karing", false},
    {"v2rayn", "v2rayN", false},
    {"qv2ray", "Qv2ray", false},
    {"v2ray", "V2Ray", false},
    {"xray", "Xray", true},
    {"xray-core", "Xray", false},
    {"wireguard", "WireGuard", false},
    {"openvpn", "OpenVPN", false},
    {"ovpnagent", "OpenVPN", false},
    {"ovpnconnector", "OpenVPN", false},
    {"astrill", "Astrill", false},
    {"asproxy", "Astrill", true},
    {"letspro", "LetsVPN", true},
    {"letsvpn", "LetsVPN", false},
    {"atrustagent", "aTrust", false},
    {"atrusttray", "aTrust", false},
    {"atrustxtunnel", "aTrust", false},
    {"easyconnect", "EasyConnect", false},
    {"sangforcsclient", "EasyConnect", false},
    {"sangforpromote", "EasyConnect", false},
    {"ecagent", "EasyConnect", true},
    {"devicespace", "OPPO", true},
    {"netch", "Netch", true},
    {"shadowsocks", "Shadowsocks", false},
    {"trojan-go", "Trojan-Go", false},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(kKnownSoftware) == 54);

constexpr std::pair<const char*, const char*> kOwnFamily[] = {
    {"halvenor", "Halvenor"}, {"brisvane", "Brisvane"}, {"tormuse", "Tormuse"}};

// The core has no row in kKnownSoftware, so ClassifyProcess handles it apart from the table. Case
// and ".exe" in these three names do not matter, because they are normalised before each
// comparison.
constexpr const char* kCoreImage = "ulvan-core.exe";
constexpr const char* kRunnerImage = "halvenor.exe";
constexpr const char* kHelperImage = "HalvenorHelper.exe";

std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool IsCore(const std::string& normalisedName) {
    return normalisedName == NormaliseImageName(kCoreImage);
}

bool AmongImages(const std::string& normalisedName, const std::vector<std::string>& images) {
    return std::any_of(images.begin(), images.end(), [&](const std::string& image) {
        return NormaliseImageName(image) == normalisedName;
    });
}

// SnapshotProcesses looks up a path only where this is true. A name that is to be judged by its
// folder must therefore pass here, or IsOwnProcess falls back to image and parent names for it.
bool NeedsImagePath(const std::string& name) {
    const std::string normalised = NormaliseImageName(name);
    if (normalised.empty()) return false;
    return IsCore(normalised) || normalised == NormaliseImageName(kRunnerImage) ||
           normalised == NormaliseImageName(kHelperImage) ||
           !MatchKnownSoftware(normalised).empty();
}

bool InsideFolder(const std::string& path, const std::string& folder) {
    const std::string p = NormalisePath(path);
    const std::string f = NormalisePath(folder);
    // The path needs a separator and at least one more character after the folder. The separator
    // check rejects a mere shared prefix: "c:\app" has 6 characters, and "c:\app2\x.exe" has '2'
    // at index 6, so it lies outside.
    return !f.empty() && p.size() >= f.size() + 2 && p.compare(0, f.size(), f) == 0 &&
           p[f.size()] == '\\';
}

std::string OwnFamilyOfProcess(const ProcessRecord& record) {
    if (!record.path.empty()) {
        std::string folder = FolderOf(NormalisePath(record.path));
        while (!folder.empty()) {
            const size_t cut = folder.rfind('\\');
            const std::string name = cut == std::string::npos ? folder : folder.substr(cut + 1);
            if (std::string family = MatchOwnFamily(name); !family.empty()) return family;
            if (cut == std::string::npos) break;
            folder.resize(cut);
        }
    }
    return MatchOwnFamily(NormaliseImageName(record.parentName));
}

}  // namespace

std::string NormaliseImageName(const std::string& nameOrPath) {
    const size_t cut = nameOrPath.find_last_of("\\/");
    std::string name =
        AsciiLower(cut == std::string::npos ? nameOrPath : nameOrPath.substr(cut + 1));
    // The size test keeps a file named just ".exe" from becoming empty, which callers treat as
    // having no name. "C:\Tools\Foo.EXE" gives "foo".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

std::string NormalisePath(const std::string& path) {
    std::string out = AsciiLower(path);
    // Separators are unified before trailing ones are stripped, so "C:/Apps/" ends as "c:\apps".
    std::replace(out.begin(), out.end(), '/', '\\');
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

std::string MatchKnownSoftware(const std::string& name) {
    if (name.empty()) return {};
    for (const KnownSoftware& row : kKnownSoftware) {
        const bool match =
            row.wholeName ? name == row.stem : name.find(row.stem) != std::string::npos;
        if (match) return row.display;
    }
    return {};
}

std::string MatchOwnFamily(const std::string& text) {
    if (text.empty()) return {};
    for (const auto& [stem, display] : kOwnFamily) {
        if (text.find(stem) != std::string::npos) return display;
    }
    return {};
}

std::string ProcessImagePath(uint32_t id) {
    return WideToUtf8(platform::process_list::ImagePath(id));
}

std::vector<ProcessRecord> SnapshotProcesses() {
    bool ok = false;
    const auto entries = platform::process_list::Snapshot(ok);
    const uint32_t self = platform::process_list::CurrentProcessId();
    // Filled completely before any record is built, since a parent may come later in the snapshot
    // than its child.
    std::unordered_map<uint32_t, std::string> names;
    for (const auto& entry : entries) {
        if (!entry.name.empty()) names.emplace(entry.id, WideToUtf8(entry.name));
    }
    std::vector<ProcessRecord> records;
    for (const auto& entry : entries) {
        if (entry.name.empty()) continue;
        ProcessRecord record;
        record.name = WideToUtf8(entry.name);
        if (entry.parentId != 0 && entry.parentId != entry.id) {
            if (auto parent = names.find(entry.parentId); parent != names.end()) {
                record.parentName = parent->second;
            }
        }
        record.childOfSelf = entry.parentId != 0 && entry.parentId == self;
        record.isSelf = entry.id == self;
        if (NeedsImagePath(record.name)) record.path = ProcessImagePath(entry.id);
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::string> OwnInstallDirs() {
    std::vector<std::string> dirs;
    auto add = [&](const std::string& path) {
        // A path without a separator has no folder and is left out. The two calls below may add
        // the same folder twice, which changes nothing, as IsOwnProcess only asks whether one of
        // them matches.
        if (std::string folder = FolderOf(path); !folder.empty()) dirs.push_back(folder);
    };
    add(WideToUtf8(ExePath()));
    add(ProcessImagePath(platform::process_list::CurrentProcessId()));
    if (const std::string data = WideToUtf8(ProgramDataDir()); !data.empty()) {
        dirs.push_back(PathJoin(PathJoin(data, "Halvenor"), "bin"));
    }
    return dirs;
}

OwnSet BuildOwnSet() {
    // The values fill OwnSet by position. Both image lists have the same type, so reordering those
    // fields would swap runner and core names without a compile error.
    return {OwnInstallDirs(), {kRunnerImage, kHelperImage}, {kCoreImage}};
}

// Runs from the strongest evidence to the weakest. This process and its direct children are ours
// wherever they lie; after that a known path decides alone, so a "halvenor.exe" in a foreign
// folder is not ours and gets reported. Image names count only when there is no path.
bool IsOwnProcess(const ProcessRecord& record, const OwnSet& own) {
    const std::string name = NormaliseImageName(record.name);
    if (name.empty()) return false;
    if (record.isSelf || record.childOfSelf) return true;
    if (!record.path.empty()) {
        return std::any_of(own.dirs.begin(), own.dirs.end(),
                           [&](const std::string& dir) { return InsideFolder(record.path, dir); });
    }
    if (AmongImages(name, own.ownImages)) return true;
    // The core's name alone proves nothing, since another brand may run a core of the same name;
    // its parent must carry one of our image names.
    if (AmongImages(name, own.coreImages)) {
        return AmongImages(NormaliseImageName(record.parentName), own.ownImages);
    }
    return false;
}

// An empty result with strayCore false means there is nothing to report; with strayCore true it is
// a core whose brand could not be found. A caller that passes null cannot tell the two apart.
std::string ClassifyProcess(const ProcessRecord& record, const OwnSet& own, bool* strayCore) {
    if (strayCore) *strayCore = false;
    if (IsOwnProcess(record, own)) return {};
    const std::string name = NormaliseImageName(record.name);
    if (name.empty()) return {};
    if (!IsCore(name)) return MatchKnownSoftware(name);
    std::string family = OwnFamilyOfProcess(record);
    if (family.empty() && strayCore) *strayCore = true;
    return family;
}

bool HoldsForeignLocalProxy(const ConflictContext& context) {
    ProxySnapshot snapshot;
    snapshot.hasEnable = context.proxyEnabled;
    snapshot.enable = context.proxyEnabled ? 1 : 0;
    snapshot.hasServer = !context.proxyServer.empty();
    snapshot.server = context.proxyServer;
    snapshot.hasPac = !context.autoConfigUrl.empty();
    snapshot.pac = context.autoConfigUrl;
    return IsForeignLocalProxy(snapshot, context.ownPorts);
}

std::vector<std::string> ConflictReport(const std::vector<ProcessRecord>& processes,
                                        const OwnSet& own, const ConflictContext& context) {
    std::vector<std::string> lines, verdict;
    for (const ProcessRecord& record : processes) {
        bool stray = false;
        const std::string display = ClassifyProcess(record, own, &stray);
        if (display.empty() && !stray) continue;
        std::string line = "process:" + record.name;
        if (IsCore(NormaliseImageName(record.name))) {
            line += " (parent=" + (record.parentName.empty() ? "?" : record.parentName);
            if (record.path.empty()) line += ", path unknown";
            line += ")";
        }
        // A stray core ends in "-> ?" and adds nothing to the verdict. Two processes of one brand
        // give two lines but a single verdict entry.
        line += " -> " + (display.empty() ? "?" : display);
        lines.push_back(line);
        if (!display.empty() &&
            std::find(verdict.begin(), verdict.end(), display) == verdict.end()) {
            verdict.push_back(display);
        }
    }
    const bool foreignProxy = HoldsForeignLocalProxy(context);
    if (foreignProxy) {
        if (!context.autoConfigUrl.empty() && IsLoopbackPacUrl(context.autoConfigUrl)) {
            lines.push_back("pac:" + context.autoConfigUrl);
        }
        // Fast mode's own server is never a conflict, even when a local PAC address is one.
        if (context.proxyEnabled && !context.proxyServer.empty() &&
            AllServersLoopback(context.proxyServer) &&
            !IsOurServerAnyPort(context.proxyServer, context.ownPorts)) {
            lines.push_back("sysproxy:" + context.proxyServer);
        }
        // Used only when no process was named; otherwise the verdict keeps to the names already
        // found.
        if (verdict.empty()) verdict.push_back("unknown-local-proxy");
    }
    std::string joined;
    for (const std::string& name : verdict) joined += (joined.empty() ? "" : ",") + name;
    lines.push_back("verdict:" + (joined.empty() ? std::string("none") : joined));
    return lines;
}

std::vector<std::string> DetectNetworkConflicts(const std::vector<int32_t>& ownProxyPorts) {
    ConflictContext context;
    context.ownPorts = ownProxyPorts;
    ProxySnapshot live;
    // If the settings cannot be read, the context keeps its defaults, no proxy and no PAC, and the
    // report rests on the processes alone.
    if (ReadProxySnapshot(live)) {
        context.proxyEnabled = live.hasEnable && live.enable == 1;
        context.proxyServer = live.hasServer ? live.server : std::string();
        context.autoConfigUrl = live.hasPac ? live.pac : std::string();
    }
    const OwnSet own = BuildOwnSet();
    return ConflictReport(SnapshotProcesses(), own, context);
}

}  // namespace runner::fastmode
