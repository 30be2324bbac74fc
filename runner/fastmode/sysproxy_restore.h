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

const char* RestoreKindName(RestoreKind kind);
const char* PortSourceName(PortSource source);

// "restored", "cleared", "skip_foreign", "skip_no_proxy" (ok), "restore_failed", "internal".
// Gives every connection still on one of `ports` (or the backup's port) what the record of the
// user's settings holds for it; the LAN's values only as the live settings prove them ours. The
// record, the crash image and the log-on restore go once nothing of ours is left and every entry
// the record holds could be read; a write refused, to the LAN or to an entry, fails it.
ProxyOpResult RestoreSystemProxy(const std::vector<int32_t>& ports, RestoreTrust trust);
// Connections that go back to the record whatever they read as now: those an apply touched.
struct RestoreForce {
    bool lan = false;
    std::vector<std::string> entries;
};
ProxyOpResult RestoreFromRecord(const std::vector<int32_t>& ports, RestoreTrust trust,
                                const RestoreForce& force);
PortEvidence ChoosePortEvidence(const ProxySnapshot& live, const RestoreInputs& inputs);
RestorePlan DecideRestore(const ProxySnapshot& backup, bool haveBackup, const ProxySnapshot& live,
                          int32_t port);
// The writes that bring `saved` back, whatever the live settings say.
RestorePlan RestoredPlan(const ProxySnapshot& saved);
PerConnOptions BackupToConnOptions(const ProxySnapshot& backup);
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
