/*
 * Turns a proxy snapshot and a port into line-based text and back, and keeps that text in one file
 * under the local app data folder. Writing goes from encoding, through a size check, to one
 * whole-file write; reading goes from a size-limited read to the decoder, which builds everything
 * in locals and hands it over only once the last line has passed. Escaping is what lets a value
 * hold line breaks without breaking the line structure. Nothing is cached between calls, so the
 * file is the sole state, and failures reach the caller as a result plus a short note in `detail`.
 */
#include "runner/fastmode/sysproxy_backup.h"

#include <optional>
#include <set>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace files = platform::files;

namespace {

// Compared as a whole line, so text with a different number after the name is rejected rather than
// half understood.
constexpr std::string_view kHeader = "halvenor-sysproxy-backup 1";

// Unescaped, since decimal digits can hold neither a line break nor a backslash.
void AddNumber(std::string& out, std::string_view key, uint32_t value) {
    out += key;
    out += '=';
    out += std::to_string(value);
    out += '\n';
}

void AddValue(std::string& out, std::string_view key, const std::string& value) {
    out += key;
    out += '=';
    out += EscapeBackupValue(value);
    out += '\n';
}

// `keys` holds the "ras_*" keys met so far for this entry, which is how a repeated key and missing
// flags are noticed.
struct EntryBeingRead {
    SavedEntry entry;
    std::set<std::string> keys;
};

// Called at each following "ras" line and once after the last line, because an entry has no end
// marker of its own. Null means no entry was open, which is fine. The entry is moved out, so the
// caller must replace or drop it afterwards.
bool FinishEntry(EntryBeingRead* open, ProxySnapshot& out) {
    if (!open) return true;
    if (!open->keys.count("ras_flags")) return false;
    out.entries.push_back(std::move(open->entry));
    return true;
}

// One "ras_*" line of the entry being read.
bool ReadEntryLine(EntryBeingRead& open, const std::string& key, std::string_view value) {
    // Recorded before the key is recognised, so even an unknown "ras_*" key may appear only once
    // per entry.
    if (!open.keys.insert(key).second) return false;
    PerConnOptions& options = open.entry.options;
    if (key == "ras_flags") return ParseDecimal(value, options.flags);
    if (key == "ras_server") {
        // Set even for an empty value: "ras_server=" means a server option that is present but
        // empty, while no line at all means there was none. If the unescape fails, the whole
        // decode fails, so the early flag never gets out.
        options.hasServer = true;
        return UnescapeBackupValue(value, options.server);
    }
    if (key == "ras_override") {
        options.hasBypass = true;
        return UnescapeBackupValue(value, options.bypass);
    }
    if (key == "ras_pac") {
        options.hasPac = true;
        return UnescapeBackupValue(value, options.autoConfigUrl);
    }
    // An unknown "ras_*" key is passed over, so a later writer can add options without this reader
    // refusing the file.
    return true;
}

}  // namespace

std::u16string BackupFilePath() {
    const std::u16string base = LocalAppDataDir();
    if (base.empty()) return {};
    return Utf8ToWide(PathJoin(PathJoin(WideToUtf8(base), "Halvenor"), "sysproxy-backup.txt"));
}

// The backslash is doubled so that text already holding a backslash and an "n" stays distinct from
// an escaped line break: `C:\new` becomes `C:\\new`, which reads back as a backslash followed by
// "new", whereas a real line feed becomes `\n`.
std::string EscapeBackupValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts just the three escapes the writer produces. A lone backslash at the end or any other
// letter after one fails, and `out` then keeps its old content.
bool UnescapeBackupValue(std::string_view text, std::string& out) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then passes it,
        // so the second half of a doubled backslash is not taken for a new escape.
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case '\\':
                result += '\\';
                break;
            case 'n':
                result += '\n';
                break;
            case 'r':
                result += '\r';
                break;
            default:
                return false;
        }
    }
    out = std::move(result);
    return true;
}

// A value the snapshot lacks gets no line, so after decoding it is still "absent" and not "empty"
// or 0. "end" must stay the last line: its absence is how the reader recognises a file that was
// cut short.
std::string EncodeBackup(const ProxySnapshot& snapshot, int32_t port) {
    std::string out(kHeader);
    out += '\n';
    // A port outside 1 to 65535 is written as 0, which the decoder refuses.
    AddNumber(out, "port", port >= 1 && port <= 65535 ? static_cast<uint32_t>(port) : 0);
    if (snapshot.hasEnable) AddNumber(out, "enable", snapshot.enable);
    if (snapshot.hasServer) AddValue(out, "server", snapshot.server);
    if (snapshot.hasOverride) AddValue(out, "override", snapshot.override);
    if (snapshot.hasPac) AddValue(out, "pac", snapshot.pac);
    if (snapshot.hasConnFlags) AddNumber(out, "connflags", snapshot.connFlags);
    for (const SavedEntry& entry : snapshot.entries) {
        // The name line opens the entry and has to come first, because the reader assigns each
        // "ras_*" line to the latest "ras".
        AddValue(out, "ras", entry.name);
        AddNumber(out, "ras_flags", entry.options.flags);
        if (entry.options.hasServer) AddValue(out, "ras_server", entry.options.server);
        if (entry.options.hasBypass) AddValue(out, "ras_override", entry.options.bypass);
        if (entry.options.hasPac) AddValue(out, "ras_pac", entry.options.autoConfigUrl);
    }
    out += "end\n";
    return out;
}

bool DecodeBackup(std::string_view text, ProxySnapshot& snapshotOut, int32_t& portOut) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // With `<=`, text ending in a line feed gives one last empty piece, which is dropped below;
    // `start` then becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Tolerates CRLF line ends. No value loses data here, since a carriage return inside one
        // is written as an escape.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    // Three lines are the least a valid text can have: header, port and "end".
    if (lines.size() < 3 || lines.front() != kHeader || lines.back() != "end") return false;

    ProxySnapshot snapshot;
    uint32_t port = 0;
    std::set<std::string> seen;
    std::optional<EntryBeingRead> entry;
    std::set<std::string> entryNames;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string key(line.substr(0, equals));
        const std::string_view value = line.substr(equals + 1);
        if (key == "ras") {
            // A new name closes the entry before it, which fails if that one had no "ras_flags".
            // Empty and repeated names are refused as well.
            if (!FinishEntry(entry ? &*entry : nullptr, snapshot)) return false;
            entry.emplace();
            if (!UnescapeBackupValue(value, entry->entry.name) || entry->entry.name.empty() ||
                !entryNames.insert(entry->entry.name).second) {
                return false;
            }
            continue;
        }
        if (key.rfind("ras_", 0) == 0) {
            // A "ras_*" line before any "ras" has no entry to belong to and rejects the text.
            if (!entry || !ReadEntryLine(*entry, key, value)) return false;
            continue;
        }
        const bool known = key == "port" || key == "enable" || key == "connflags" ||
                           key == "server" || key == "override" || key == "pac";
        // Unknown keys are skipped before the duplicate check, so they may repeat; known ones may
        // not.
        if (!known) continue;
        if (!seen.insert(key).second) return false;
        if (key == "port") {
            if (!ParseDecimal(value, port) || port < 1 || port > 65535) return false;
        } else if (key == "enable") {
            snapshot.hasEnable = ParseDecimal(value, snapshot.enable);
            if (!snapshot.hasEnable) return false;
        } else if (key == "connflags") {
            snapshot.hasConnFlags = ParseDecimal(value, snapshot.connFlags);
            if (!snapshot.hasConnFlags) return false;
        } else if (key == "server") {
            snapshot.hasServer = UnescapeBackupValue(value, snapshot.server);
            if (!snapshot.hasServer) return false;
        } else if (key == "override") {
            snapshot.hasOverride = UnescapeBackupValue(value, snapshot.override);
            if (!snapshot.hasOverride) return false;
        } else {
            snapshot.hasPac = UnescapeBackupValue(value, snapshot.pac);
            if (!snapshot.hasPac) return false;
        }
    }
    // The last entry has no "ras" after it to close it, so it is closed here. The port is the one
    // LAN key that must be present.
    if (!FinishEntry(entry ? &*entry : nullptr, snapshot) || !seen.count("port")) return false;
    snapshotOut = std::move(snapshot);
    portOut = static_cast<int32_t>(port);
    return true;
}

// Returns true only once the file is in place; each failure leaves a note naming the step that
// stopped it.
bool WriteBackupFile(const ProxySnapshot& snapshot, int32_t port, std::string& detail) {
    const std::u16string path = BackupFilePath();
    if (path.empty()) {
        AppendText(detail, "op=backup_no_path err=0");
        return false;
    }
    const size_t separator = path.rfind(platform::folders::kSeparator);
    if (separator != std::u16string::npos) {
        const uint32_t error = files::CreateFolder(path.substr(0, separator));
        // The folder already being there is the usual case after the first write, so that error
        // counts as success.
        if (error != 0 && error != platform::errors::kAlreadyExists) {
            AppendNote(detail, "backup_mkdir", error);
            return false;
        }
    }
    const std::string text = EncodeBackup(snapshot, port);
    // The reader refuses anything larger; better no backup than one that cannot come back.
    if (text.size() > kBackupMaxBytes) {
        AppendText(detail, "op=backup_too_large err=0");
        return false;
    }
    // The crash tests stop the process after each step of the write.
    const files::WriteWholeResult written =
        files::WriteWhole(path, text, [](files::WriteStep step) {
            if (step == files::WriteStep::create) SysproxyStep("backup_create");
            if (step == files::WriteStep::write) SysproxyStep("backup_write");
        });
    switch (written.failed) {
        case files::WriteStep::none:
            break;
        case files::WriteStep::create:
            AppendNote(detail, "backup_create", written.error);
            return false;
        case files::WriteStep::write:
        // A failed flush is reported under the same name as a failed write.
        case files::WriteStep::flush:
            AppendNote(detail, "backup_write", written.error);
            return false;
        case files::WriteStep::move:
            AppendNote(detail, "backup_rename", written.error);
            return false;
    }
    SysproxyStep("backup_rename");
    return true;
}

// `absent` means there is no backup, and adds no note; `unusable` means one may exist but cannot
// be relied on, so callers can tell the two apart. `snapshot` and `port` change only with `valid`.
BackupState ReadBackupFile(ProxySnapshot& snapshot, int32_t& port, std::string& detail) {
    const std::u16string path = BackupFilePath();
    if (path.empty()) {
        AppendText(detail, "op=backup_no_path err=0");
        return BackupState::unusable;
    }
    const files::ReadAllResult read = files::ReadAll(path, kBackupMaxBytes);
    switch (read.status) {
        case files::ReadStatus::openFailed:
            // A missing folder counts the same as a missing file. Any other open error, such as
            // denied access, says nothing about whether a backup exists and so gives `unusable`.
            if (read.error == platform::errors::kFileNotFound ||
                read.error == platform::errors::kPathNotFound) {
                return BackupState::absent;
            }
            AppendNote(detail, "backup_open", read.error);
            return BackupState::unusable;
        case files::ReadStatus::tooLarge:
            AppendText(detail, "op=backup_bad_size err=0");
            return BackupState::unusable;
        case files::ReadStatus::readFailed:
            AppendText(detail, "op=backup_read err=0");
            return BackupState::unusable;
        case files::ReadStatus::ok:
            break;
    }
    if (read.data.empty()) {
        AppendText(detail, "op=backup_bad_size err=0");
        return BackupState::unusable;
    }
    if (!DecodeBackup(read.data, snapshot, port)) {
        AppendText(detail, "op=backup_decode err=0");
        return BackupState::unusable;
    }
    return BackupState::valid;
}

void DeleteBackupFile() {
    const std::u16string path = BackupFilePath();
    if (path.empty()) return;
    files::Delete(path);
    SysproxyStep("backup_delete");
}

}  // namespace runner::fastmode
