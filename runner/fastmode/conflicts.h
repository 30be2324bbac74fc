#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner::fastmode {

// Other VPN and proxy software that can fight with us over the network: known clients among the
// running processes (sibling brands and other copies of this product too), copies of the proxy
// core that are not this installation's, and a system proxy or PAC address on a local proxy that
// is not fast mode's. Stateless; only reads the process list and the user's proxy settings.

struct ConflictContext {
    bool proxyEnabled = false;
    std::string proxyServer;
    std::string autoConfigUrl;
    std::vector<int32_t> ownPorts;
};

struct ProcessRecord {
    std::string name;
    std::string path;  // empty when not asked for or unreadable
    std::string parentName;
    bool childOfSelf = false;
    bool isSelf = false;
};

struct OwnSet {
    std::vector<std::string> dirs;
    std::vector<std::string> ownImages;
    std::vector<std::string> coreImages;
};

// Report lines, one per finding, the last always "verdict:" with the comma-joined findings or
// "none".
std::vector<std::string> DetectNetworkConflicts(const std::vector<int32_t>& ownProxyPorts);
std::vector<std::string> ConflictReport(const std::vector<ProcessRecord>& processes,
                                        const OwnSet& own, const ConflictContext& context);

std::vector<ProcessRecord> SnapshotProcesses();
std::string ProcessImagePath(uint32_t id);
std::vector<std::string> OwnInstallDirs();
OwnSet BuildOwnSet();
std::string NormaliseImageName(const std::string& nameOrPath);
std::string NormalisePath(const std::string& path);
std::string MatchKnownSoftware(const std::string& normalisedName);
std::string MatchOwnFamily(const std::string& text);
bool IsOwnProcess(const ProcessRecord& record, const OwnSet& own);
std::string ClassifyProcess(const ProcessRecord& record, const OwnSet& own, bool* strayCore);
bool HoldsForeignLocalProxy(const ConflictContext& context);

}  // namespace runner::fastmode
