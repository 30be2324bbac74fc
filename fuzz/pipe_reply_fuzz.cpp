// The helper's reply line, as read from the pipe: decoded in one strict pass or refused with a
// code; a refusal leaves the record as it was.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runner/bridge/pipe_reply.h"

using namespace runner::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    HelperReply reply;
    reply.status = "untouched";
    reply.proto = -7;
    std::string error;
    const DecodeResult result = DecodeReply(line, &reply, &error);
    fuzz::require(DecodeResultText(result) != nullptr, "every result has a text");
    if (result == DecodeResult::kOk) {
        fuzz::require(error.empty(), "a decoded reply has no error text");
    } else {
        fuzz::require(reply.status == "untouched" && reply.proto == -7,
                      "a refused reply leaves the record as it was");
        fuzz::require(!error.empty(), "a refusal says why");
    }
    return 0;
}
