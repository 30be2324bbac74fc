#include "platform/listeners.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace platform::listeners {
namespace {

constexpr char kListenState[] = "0A";

// An address as the kernel prints it: each 32-bit word of its bytes read in host order, in hex.
std::string KernelText(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> all(bytes);
    std::string text;
    for (size_t at = 0; at + 4 <= all.size(); at += 4) {
        uint32_t word = 0;
        std::memcpy(&word, all.data() + at, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", unsigned(word));
        text += hex;
    }
    return text;
}

// 127.0.0.1, 0.0.0.0, :: and ::ffff:127.0.0.1.
const std::set<std::string>& TakingAddresses() {
    static const std::set<std::string> addresses = {
        KernelText({127, 0, 0, 1}), KernelText({0, 0, 0, 0}),
        KernelText({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        KernelText({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1})};
    return addresses;
}

// The inodes of the listeners on `port` in one of the kernel's tables; false when it cannot be
// read.
bool CollectInodes(const char* table, int port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    if (!in) return false;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || state != kListenState) continue;
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        if (TakingAddresses().count(local.substr(0, colon))) inodes.insert(inode);
    }
    return true;
}

// The socket inodes among the process's descriptors; false when they cannot be listed.
bool SocketsOf(uint32_t processId, std::set<std::string>& inodes) {
    const std::string folder = "/proc/" + std::to_string(processId) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        char target[64];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
        if (length <= 0) continue;
        const std::string link(target, size_t(length));
        if (link.rfind("socket:[", 0) == 0 && link.back() == ']')
            inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(dir);
    return true;
}

}  // namespace

Owner LoopbackListenerOwner(int port, uint32_t processId) {
    std::set<std::string> listening;
    const bool v4 = CollectInodes("/proc/net/tcp", port, listening);
    // A system without IPv6 has no second table.
    CollectInodes("/proc/net/tcp6", port, listening);
    if (!v4) return Owner::unknown;
    if (listening.empty()) return Owner::none;
    std::set<std::string> own;
    if (!SocketsOf(processId, own)) return Owner::unknown;
    for (const std::string& inode : listening) {
        if (!own.count(inode)) return Owner::other;
    }
    return Owner::process;
}

}  // namespace platform::listeners
