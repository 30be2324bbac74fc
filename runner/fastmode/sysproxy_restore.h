#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_types.h"

namespace runner::fastmode {

// Putting the user's system proxy back, but only when the live settings prove it still points at
// us: a proxy that another program set since is left alone.

enum class RestoreTrust { live = 0, evidence = 1 };
enum class PortSource { none = 0, backup, hint, hint_extra };
enum class RestoreKind { restored = 0, cleared, skip_foreign, skip_no_proxy };
enum class RegAction { setDword = 0, setString, remove };

struct RestoreInputs {
    BackupState backupState = BackupState::absent;
    int32_t backupPort = 0;
    std::vector<int32_t> hintPorts;
    RestoreTrust trust = RestoreTrust::live;
};

struct PortEvidence {
    bool found = false;
    int32_t port = 0;
    PortSource source = PortSource::none;
};

// One write under the user's Internet Settings key.
struct RegOp {
    std::string name;
    RegAction action = RegAction::remove;
    std::string text;
    uint32_t dword = 0;

    bool operator==(const RegOp&) const = default;
};

struct RestorePlan {
    RestoreKind kind = RestoreKind::skip_no_proxy;
    std::vector<RegOp> regOps;
    bool writeConnections = false;
    PerConnOptions connOptions;
    // Dial-up entries with options of their own; the others get `connOptions`.
    std::vector<SavedEntry> entryOptions;
    bool notify = false;
};

// What the repair reads, and what it does about it (DecideRepair's table).
struct RepairFacts {
    RestoreKind values = RestoreKind::skip_no_proxy;  // what the live values call for
    bool backupValid = false;
    bool entriesRead = false;     // every entry the backup knows of could be read
    bool valuesAsBackup = false;  // the values are already as the backup's restore writes them
    bool lanOurs = false;         // the LAN's own options still point at us
    bool lanAsBackup = false;     // the LAN's own options are already the backup's
    bool legacyStale = false;     // IsLegacyBackupStale
};
// restore: the plan's writes (restored or cleared). finish: the LAN's options and the values
// back to the backup's. spent: nothing left of ours, the backup has served. legacyStale: the
// backup goes. keep: everything stays for a later repair.
enum class RepairAction { restore = 0, finish, spent, legacyStale, keep };
const char* RepairActionName(RepairAction action);
RepairAction DecideRepair(const RepairFacts& facts);

const char* RestoreKindName(RestoreKind kind);
const char* PortSourceName(PortSource source);

// "restored", "cleared", "skip_foreign", "skip_no_proxy" (ok), "restore_failed", "internal".
ProxyOpResult RestoreSystemProxy(const std::vector<int32_t>& ports, RestoreTrust trust);
PortEvidence ChoosePortEvidence(const ProxySnapshot& live, const RestoreInputs& inputs);
RestorePlan DecideRestore(const ProxySnapshot& backup, bool haveBackup, const ProxySnapshot& live,
                          int32_t port);
// The writes that bring `saved` back, whatever the live settings say.
RestorePlan RestoredPlan(const ProxySnapshot& saved);
PerConnOptions BackupToConnOptions(const ProxySnapshot& backup);
// Runs the plan's connection, registry and notification steps; false when a write failed. An
// entry goes back only while it still points at one of `ports`.
// `entriesBack` (when given) tells whether every entry could be read and is back.
bool CarryOutRestorePlan(const RestorePlan& plan, const std::vector<int32_t>& ports,
                         std::string& detail, bool* entriesBack = nullptr);
bool WriteRegOps(const std::vector<RegOp>& ops, std::string& detail);
bool IsLegacyBackupStale(const ProxySnapshot& live, const RestoreInputs& inputs, RestoreKind kind,
                         const std::vector<int32_t>& ownPorts);
void DisarmLogonRestore();
// True when one argument is exactly "--restore-sysproxy".
bool HasRestoreSysproxySwitch(const std::vector<std::string>& arguments);

// The log-on restore value's place and name.
extern const char16_t kRunOnceKey[];
extern const char16_t kLogonRestoreValue[];

}  // namespace runner::fastmode
