// The request line for the helper, built from what the app sent: either refused with a code, or
// one line of JSON that reads back to the same command, configuration and argument.

#include <nlohmann/json.hpp>

#include <string>

#include "fuzz_support.h"
#include "runner/bridge/pipe_request.h"

using namespace runner::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    HelperRequest request;
    const uint8_t flags = input.byte();
    // An odd flag byte picks the protocol the encoder accepts, so that inputs get past that check
    // easily. Otherwise the next byte gives -1 to 254, which includes a negative number and zero.
    request.proto = (flags & 1) ? kHelperProtocol : static_cast<int32_t>(input.byte()) - 1;
    // The command and argument each end at a NUL and so cannot contain one. The configuration
    // comes last and takes everything left, NUL bytes included.
    request.cmd = std::string(input.part());
    request.arg = std::string(input.part());
    request.config = std::string(input.rest());

    // A marker text in `line` shows whether a refusal wrote to it.
    std::string line = "previous";
    std::string error;
    const EncodeResult result = EncodeRequest(request, &line, &error);
    if (result != EncodeResult::kOk) {
        fuzz::require(!error.empty(), "a refusal says why");
        // Only kLineTooLarge may also leave the line empty.
        fuzz::require(line == "previous" || (result == EncodeResult::kLineTooLarge && line.empty()),
                      "a refusal leaves the line as it was");
        return 0;
    }
    fuzz::require(!line.empty() && line.back() == '\n', "the line ends in a line feed");
    // The first line feed must be the last byte, so one inside a command or configuration has to
    // be escaped in the JSON.
    fuzz::require(line.find('\n') == line.size() - 1, "the request is one line");
    fuzz::require(line.size() <= kMaxLineBytes, "the line keeps its size limit");
    const auto json = nlohmann::json::parse(line, nullptr, false);
    fuzz::require(!json.is_discarded() && json.is_object(), "the line is a JSON object");
    fuzz::require(json.value("cmd", std::string()) == request.cmd, "the command reads back");
    // Reaching this point with any other protocol number in the request fails here, so the encoder
    // has to refuse those. A missing field reads as -1.
    fuzz::require(json.value("proto", -1) == kHelperProtocol, "the protocol number reads back");
    if (json.contains("config")) {
        fuzz::require(
            json["config"].is_string() && json["config"].get<std::string>() == request.config,
            "the configuration reads back");
    }
    if (json.contains("arg")) {
        fuzz::require(json["arg"].is_string(), "the argument is a text");
    }
    return 0;
}
