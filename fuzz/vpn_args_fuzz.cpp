// The bridge/vpn call arguments, as the app's side of the channel sends them: any method call
// that decodes is read with the channel's own argument readers and checks.

#include <span>
#include <string>
#include <vector>

#include "engine/standard_codec.h"
#include "fuzz_support.h"
#include "runner/bridge/vpn_channel.h"

using namespace runner::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto call = engine::StandardMethodCodec::DecodeMethodCall(std::span<const uint8_t>(data, size));
    if (!call.ok()) return 0;
    const engine::EncodableValue& args = call.value().arguments();
    // Every key is read both as text and as bytes, whatever type the call gave it, so the readers
    // meet missing and mismatched values too.
    for (const char* key : {"config", "tag", "mode", "name", "bytes"}) {
        const std::string text = ReadStringArg(args, key);
        const int check = CheckTextArg(text);
        fuzz::require(check >= 0 && check <= 3, "a text check gives one of its codes");
        if (check == 0) fuzz::require(text.size() <= 4096, "an accepted text keeps its limit");
        // The check sees only a length, here the size of whatever text was read.
        const int config = CheckConfigArg(text.size());
        fuzz::require(config >= 0 && config <= 2, "a configuration check gives one of its codes");
        NormaliseMode(text);
        const std::vector<uint8_t> bytes = ReadBytesArg(args, key);
        const engine::EncodableValue* value = args.Find(key);
        // Null for a missing key and for a value that is not a list; the byte comparison below is
        // then skipped.
        const auto* list = value ? value->As<engine::EncodableList>() : nullptr;
        if (list && BytesArgInRange(args, key)) {
            fuzz::require(bytes.size() == list->size(), "a list in range gives every byte");
            for (size_t i = 0; i < bytes.size(); ++i) {
                // No byte equals -1, so an element that leaves the number unset fails. Comparing
                // as int64_t also catches wrapping: 256 cut down to 0 would not match.
                int64_t number = -1;
                (*list)[i].GetInteger(number);
                fuzz::require(number == bytes[i], "a list in range gives its bytes as they are");
            }
        }
    }
    NormaliseMode(call.value().method_name());
    return 0;
}
