#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner::fastmode {
struct FastModeReply;
struct FastModeSnapshot;
}  // namespace runner::fastmode

namespace runner::bridge {

// The build's version as "appVersion" answers it.
struct AppVersion {
    std::string name;
    int32_t code = 0;  // never negative
};

// name: the text without blanks at its ends, cut before the first "+", then before the first "-";
// code: the given code, 0 when negative.
AppVersion ParseAppVersion(std::string_view text, int32_t code);
// The version compiled into this build.
AppVersion BuildAppVersion();

// The per-user folder of the runner's own files: the local application data variable, else the
// temporary-files variable, followed by the separator and "Halvenor"; "" when neither is set.
// Not created.
std::u16string UserDataDir();
// UserDataDir() + separator + "rulesets"; "" when there is no user data folder.
std::u16string RuleSetDir();

// 0 for a name that may be written in the rule-set folder; else the first failing rule:
// 1 empty, 2 over 128 bytes, 4 holds "..", 5 control byte, 0x7F, quote, *, <, >, ?, |,
// 3 "/", ":" or "\", 7 ends in a space or dot, 6 a reserved device name.
int CheckRuleSetName(std::string_view name);
// Writes the bytes to the rule-set folder atomically: a ".tmp" beside it, written in pieces of at
// most 1 MiB, flushed, then moved over the old file. False on any failure (logged where the
// failure says which file).
bool WriteRuleSet(std::string_view name, const std::vector<uint8_t>& bytes);

// JSON writers of the local replies: one line, no blanks.
std::string JsonEscape(std::string_view text);

// {"ok":...,"code":"...","detail":"...","port":N} with "port" only when above 0.
std::string FastModeReplyJson(const fastmode::FastModeReply& reply);
// {"running":...,"port":N,"proxyIsOurs":...}; a negative port is written as 0.
std::string FastModeSnapshotJson(const fastmode::FastModeSnapshot& snapshot);
// ["...","..."]; "[]" for none.
std::string ConflictListJson(const std::vector<std::string>& lines);

}  // namespace runner::bridge
