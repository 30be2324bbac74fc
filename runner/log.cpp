/*
 * Both sinks go through one helper and differ only in the prefix they pass; the line is put
 * together first and handed over in a single call.
 */
#include "runner/log.h"

#include <string>

#include "platform/debug_output.h"

namespace runner {

namespace {

void WritePrefixed(std::u16string_view prefix, std::u16string_view text) {
    std::u16string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back(u'\n');
    platform::debug_output::WriteLine(line);
}

}  // namespace

void LogLine(std::u16string_view text) {
    WritePrefixed(u"[halvenor] ", text);
}

void ChannelLogLine(std::u16string_view text) {
    WritePrefixed(u"[halvenor/vpn] ", text);
}

}  // namespace runner
