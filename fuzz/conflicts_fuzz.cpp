// The conflict report from the process list and the user's proxy settings, as the system gives
// them (UTF-16 names and paths). Our own processes are never reported, every finding has its line
// and the last line gives the verdict; the report's JSON reads back to the very same lines.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runner/bridge/local_commands.h"
#include "runner/fastmode/conflicts.h"
#include "runner/fastmode/core_config.h"
#include "runner/text_util.h"

using namespace runner::fastmode;

namespace {

// The input as UTF-16 units, split into lines and each line into tab-separated fields, each
// field as the system's text would reach us.
std::vector<std::vector<std::string>> fieldsOf(std::string_view bytes) {
    std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
    std::u16string field;
    auto close = [&] {
        lines.back().back() = runner::WideToUtf8(field);
        field.clear();
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        if (unit == u'\n') {
            close();
            lines.emplace_back(1);
        } else if (unit == u'\t') {
            close();
            lines.back().emplace_back();
        } else {
            field.push_back(unit);
        }
    }
    close();
    return lines;
}

std::string fieldAt(const std::vector<std::string>& fields, size_t i) {
    return i < fields.size() ? fields[i] : std::string();
}

void checkReport(const std::vector<std::string>& report) {
    fuzz::require(!report.empty() && report.back().rfind("verdict:", 0) == 0,
                  "the last line is the verdict");
    for (size_t i = 0; i + 1 < report.size(); ++i) {
        const std::string& line = report[i];
        fuzz::require(line.rfind("process:", 0) == 0 || line.rfind("pac:", 0) == 0 ||
                          line.rfind("sysproxy:", 0) == 0,
                      "every other line is a finding");
    }
    if (report.size() == 1) fuzz::require(report[0] == "verdict:none", "no finding, no verdict");
    const std::string json = runner::bridge::ConflictListJson(report);
    const auto read = nlohmann::json::parse(json, nullptr, false);
    fuzz::require(
        !read.is_discarded() && read.is_array() && read.get<std::vector<std::string>>() == report,
        "the report's JSON reads back to its lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const auto lines = fieldsOf(input.rest());

    ConflictContext context;
    context.proxyEnabled = flags & 1;
    context.proxyServer = fieldAt(lines.front(), 0);
    context.autoConfigUrl = fieldAt(lines.front(), 1);
    context.ownPorts = OwnProxyPorts();
    const OwnSet own{{"C:\\Program Files\\Halvenor", "/opt/halvenor"},
                     {"halvenor.exe", "HalvenorHelper.exe"},
                     {"ulvan-core.exe"}};

    std::vector<ProcessRecord> processes;
    for (size_t i = 1; i < lines.size(); ++i) {
        ProcessRecord record;
        record.name = fieldAt(lines[i], 0);
        record.path = fieldAt(lines[i], 1);
        record.parentName = fieldAt(lines[i], 2);
        record.isSelf = fieldAt(lines[i], 3) == "self";
        record.childOfSelf = fieldAt(lines[i], 3) == "child";
        processes.push_back(record);

        fuzz::require(NormalisePath(NormalisePath(record.path)) == NormalisePath(record.path),
                      "a normalised path stays as it is");
        const std::vector<std::string> alone = ConflictReport({record}, own, ConflictContext{});
        if (IsOwnProcess(record, own)) {
            fuzz::require(alone.size() == 1 && alone[0] == "verdict:none",
                          "our own processes are never reported");
        }
        ProcessRecord self = record;
        self.isSelf = true;
        fuzz::require(ConflictReport({self}, own, ConflictContext{}).size() == 1,
                      "this very process is never reported");
        checkReport(alone);
    }
    checkReport(ConflictReport(processes, own, context));
    return 0;
}
