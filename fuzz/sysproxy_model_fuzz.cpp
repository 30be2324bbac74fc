// The user's proxy settings over sequences the fuzzer makes up, two bytes a step: what the runner
// does (fast mode on and off, guard ticks, quits, crashes at any write, the session's end, the
// next start) and what happens around it (other programs, dial-up entries coming and going or
// refusing to be read or written, settings that refuse changes). The properties are those of
// tests/runner/fastmode/sysproxy_model.h; a broken one prints the steps that broke it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "platform/env.h"
#include "runner/fastmode/sysproxy_model.h"
#include "runner/text_util.h"

namespace {

// A private folder for the registry and the backup, in memory where there is one: every value is
// flushed to disk as it is written. Named before anything starts a thread (the crash image's
// watchdog starts with the first apply): the environment is not set again afterwards.
void PrepareOnce() {
    static const bool prepared = [] {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string folder = (base / "halvenor-fuzz-model-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        static std::string made;
        made = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        platform::env::Set(u"XDG_CONFIG_HOME", runner::Utf8ToWide(folder + "/config"));
        platform::env::Set(platform::env::kLocalAppDataVar, runner::Utf8ToWide(folder + "/local"));
        return true;
    }();
    (void)prepared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PrepareOnce();
    const std::string broken =
        sysproxy_model::RunSequence(sysproxy_model::StepsFromBytes(data, size));
    if (!broken.empty()) std::fprintf(stderr, "%s\n", broken.c_str());
    fuzz::require(broken.empty(), "every connection keeps the user's latest setting");
    return 0;
}
