// The rule-set file names the app sends with "writeRuleSet". An accepted name is one plain file
// name: joined to the rule-set folder it names a file right inside that folder, under that very
// name, on Windows as on POSIX (no separator, drive or stream colon, no dot segment, no name the
// system would trim or open as a device).

#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "runner/bridge/local_commands.h"

namespace {

bool insideFolder(const std::string& name, const char* folder) {
    namespace fs = std::filesystem;
    const fs::path base(folder);
    const fs::path joined = base / fs::path(name);
    return joined.parent_path() == base && joined.filename() == fs::path(name) &&
           joined.lexically_normal() == joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const int rule = runner::bridge::CheckRuleSetName(name);
    fuzz::require(rule >= 0 && rule <= 7, "a check gives one of its rules");
    if (rule != 0) return 0;
    fuzz::require(name.size() <= 128, "an accepted name keeps its length");
    fuzz::require(name.find_first_of(":\\/") == std::string::npos, "no separator or colon");
    fuzz::require(name.back() != ' ' && name.back() != '.', "nothing Windows would trim");
    fuzz::require(insideFolder(name, "/rules"), "an accepted name stays in its folder");
    // The same name cannot be told apart from one Windows reads as a device.
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        fuzz::require(stem != device, "no device name");
    }
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0)) {
        fuzz::require(!(stem[3] >= '0' && stem[3] <= '9'), "no numbered port name");
    }
    return 0;
}
