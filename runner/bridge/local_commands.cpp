#include "runner/bridge/local_commands.h"

#include "halvenor_version.h"
#include "runner/bridge/reply_shaping.h"

AppVersion ParseAppVersion(std::string_view text, int32_t code) {
    std::string_view name = TrimBlanks(text);
    name = name.substr(0, name.find('+'));
    name = name.substr(0, name.find('-'));
    return {std::string(name), code < 0 ? 0 : code};
}

AppVersion BuildAppVersion() { return ParseAppVersion(HALVENOR_VERSION_TEXT, HALVENOR_BUILD_NUMBER); }
