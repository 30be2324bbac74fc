// The core configuration fast mode hands over, rewritten to listen on loopback only. Checked
// against a second JSON reader: a document it reads as one object of distinct keys, 65 levels deep
// at most, is rewritten, and the result is valid JSON that listens where we say, holds none of the
// dropped keys, and keeps every other member as it was.

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "fuzz_support.h"
#include "runner/fastmode/core_config.h"

using namespace runner::fastmode;
using Json = nlohmann::json;

namespace {

const std::set<std::string> kDropped = {"tun",
                                        "listen",
                                        "bind_address",
                                        "allow_lan",
                                        "authentication",
                                        "inbounds",
                                        "external_controller_tls",
                                        "external_controller_unix"};

size_t depthOf(const Json& value) {
    if (!value.is_structured()) return 0;
    size_t deepest = 0;
    for (const Json& child : value) deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

// The document as the second reader sees it, and whether a top-level key came twice.
struct Reading {
    Json document;
    bool duplicate = false;
};

Reading readDocument(std::string_view text) {
    Reading reading;
    std::set<std::string> keys;
    reading.document = Json::parse(
        text,
        [&](int depth, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key && depth == 1 &&
                !keys.insert(parsed.get<std::string>()).second) {
                reading.duplicate = true;
            }
            return true;
        },
        false);
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const int32_t port = int32_t(input.value<uint16_t>() % 65537);
    const std::string_view config = input.rest();
    RewriteResult result;
    fuzz::requireWithin(
        1000, [&] { result = RewriteCoreConfig(config, port); }, "a rewrite is quick");

    if (port == 0 || port > 65535) {
        fuzz::require(!result.ok && result.status == RewriteStatus::kBadPort,
                      "no port, no rewrite");
        return 0;
    }
    if (!result.ok) {
        fuzz::require(result.text.empty() && result.errorOffset >= 0 &&
                          size_t(result.errorOffset) <= config.size(),
                      "a refusal says where, within the text");
    }
    // A byte order mark and the end of input at a NUL byte are the second reader's leniencies,
    // not JSON.
    if (config.substr(0, 3) == "\xEF\xBB\xBF" || config.find('\0') != std::string_view::npos)
        return 0;
    const Reading reading = readDocument(config);
    if (reading.document.is_discarded() || !reading.document.is_object()) return 0;
    if (reading.duplicate) {
        fuzz::require(result.status == RewriteStatus::kDupKey, "a key given twice is refused");
        return 0;
    }
    if (depthOf(reading.document) > 65) {
        fuzz::require(result.status == RewriteStatus::kTooDeep, "too deep a document is refused");
        return 0;
    }
    fuzz::require(result.ok, "a sound document is rewritten");
    const Json output = Json::parse(result.text, nullptr, false);
    fuzz::require(!output.is_discarded() && output.is_object(), "the result is a JSON object");
    fuzz::require(output.value("listen", std::string()) == ListenAddress(port),
                  "it listens where we say");
    for (const auto& [key, value] : output.items()) {
        if (key == "listen") continue;
        fuzz::require(!kDropped.count(key), "no dropped key is left");
        fuzz::require(reading.document.contains(key) && reading.document[key] == value,
                      "a kept member is as it was");
    }
    for (const auto& [key, value] : reading.document.items()) {
        fuzz::require(kDropped.count(key) || output.contains(key), "no other member is lost");
    }
    return 0;
}
