#include "platform/listeners.h"

#include <winsock2.h>

#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace platform::listeners {
namespace {

// The table of one family's listeners; empty with false when it cannot be read.
bool ReadTable(ULONG family, std::vector<unsigned char>& table) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(table.size());
        const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size,
                                                 FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) return true;
        if (result != ERROR_INSUFFICIENT_BUFFER) return false;
        // Listeners may come between the two calls.
        table.resize(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID));
    }
    return false;
}

uint16_t PortOf(DWORD networkOrder) {
    return ntohs(static_cast<u_short>(networkOrder));
}

struct Tally {
    bool any = false;
    bool other = false;
    bool untold = false;
    void Add(DWORD owner, uint32_t processId) {
        any = true;
        // No listener of a program is the idle process's: the table does not know (Wine keeps
        // listening sockets in its server process and names no owner).
        if (owner == 0) {
            untold = true;
        } else if (owner != processId) {
            other = true;
        }
    }
};

bool TallyV4(int port, uint32_t processId, Tally& tally) {
    std::vector<unsigned char> bytes;
    if (!ReadTable(AF_INET, bytes)) return false;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        const DWORD address = row.dwLocalAddr;
        if (PortOf(row.dwLocalPort) != port) continue;
        if (address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY))
            tally.Add(row.dwOwningPid, processId);
    }
    return true;
}

bool TallyV6(int port, uint32_t processId, Tally& tally) {
    std::vector<unsigned char> bytes;
    if (!ReadTable(AF_INET6, bytes)) return false;
    static const unsigned char kAny[16] = {};
    static const unsigned char kMappedLoopback[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                                      0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (PortOf(row.dwLocalPort) != port) continue;
        if (std::memcmp(row.ucLocalAddr, kAny, 16) == 0 ||
            std::memcmp(row.ucLocalAddr, kMappedLoopback, 16) == 0)
            tally.Add(row.dwOwningPid, processId);
    }
    return true;
}

}  // namespace

Owner LoopbackListenerOwner(int port, uint32_t processId) {
    Tally tally;
    if (!TallyV4(port, processId, tally)) return Owner::unknown;
    // A system without IPv6 has no second table.
    TallyV6(port, processId, tally);
    if (!tally.any) return Owner::none;
    if (tally.other) return Owner::other;
    return tally.untold ? Owner::unknown : Owner::process;
}

}  // namespace platform::listeners
