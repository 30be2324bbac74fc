#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A model of the user's proxy settings against which the runner's system-proxy code runs: random
// sequences of what the runner does (fast mode on and off, guard ticks, quits, crashes at any
// write, the end of the session, the next start) and of what happens around it (other programs
// setting the LAN or a dial-up entry, entries added, removed, unreadable or unwritable for a
// while, the settings refusing changes). The model keeps, per connection, the latest value someone
// other than the runner set, and checks after every step:
// - while the status says "Connected", every connection that can be read points at fast mode;
// - after a quit, or the next start after a crash or the session's end, every connection holds
//   the latest value someone other than the runner set and nothing points at our ports, save a
//   connection the runner could not read or write; that one keeps its value in the backup;
// - while a connection points at our ports, the backup on disk holds that latest value for it.
// It runs on the stand-in registry and backup folder the environment names (XDG_CONFIG_HOME,
// LOCALAPPDATA), which it clears at the start of every sequence; a tmpfs folder keeps it fast.
namespace sysproxy_model {

enum class Op : uint8_t {
    enable,          // fast mode's enable
    disable,         // fast mode's disable
    tick,            // a status poll: the guard's tick
    quit,            // the runner's quit order
    crash,           // the process ends at the a-th write from now; b odd: by a crash, whose
                     // handler replays the crash image; b even: killed
    sessionEnd,      // the session ends: the crash image is replayed, then the process ends
    otherSetsLan,    // another program sets the LAN to value a
    otherSetsEntry,  // another program sets entry a to value b
    addEntry,        // the user adds entry a with value b
    removeEntry,     // the user deletes entry a
    entryUnreadable,
    entryReadable,
    entryUnwritable,
    entryWritable,
    refuseWrites,  // the settings refuse every change (a policy, security software)
    allowWrites,
    count,
};

struct Step {
    Op op = Op::tick;
    uint8_t a = 0;
    uint8_t b = 0;
};

// "enable, otherSetsEntry(Office, 3), tick, quit" and so on.
std::string Describe(const std::vector<Step>& steps);
std::vector<Step> RandomSteps(uint64_t seed, size_t count);
// Two bytes a step: the operation and its arguments; for the fuzz mode.
std::vector<Step> StepsFromBytes(const uint8_t* data, size_t size);

// Empty when the properties held after every step; else what broke, where, and the steps up to it.
std::string RunSequence(const std::vector<Step>& steps);

}  // namespace sysproxy_model
