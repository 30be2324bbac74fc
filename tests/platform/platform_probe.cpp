// A second process for the single-instance and crash-guard tests.
//   platform_probe claim                   exits 10 + the claim (10 first, 11 second, 12 unknown)
//   platform_probe hold                    claims, prints the claim's number and a line feed,
//                                          keeps the claim until its standard input ends
//   platform_probe show CLASS TITLE        exits 0 when ShowFirstInstance succeeds, else 1
//   platform_probe args ...               prints each argument after the program on a line of its
//                                          own, as the process reads its command line, then "end"
//   platform_probe event NAME              opens the named event, prints "open" (or "refused" and
//                                          the error code) and a line feed, then exits 0 once the
//                                          event is set
//   platform_probe crash MARKER HOW        installs a hook that appends "x" to MARKER, then dies:
//                                          HOW is null-write, abort, overflow or hook-aborts
//   platform_probe sleep                   sleeps for a minute
//   platform_probe spawn                   starts "platform_probe sleep" in a kill-on-close job,
//                                          prints its process id, then waits for its standard
//                                          input to end
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/crash_guard.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/named_event.h"
#include "platform/process_info.h"
#include "platform/single_instance.h"
#include "platform/text.h"

namespace {

namespace single_instance = platform::single_instance;

char g_marker[1024];

// Only calls that are safe in a signal handler.
void AppendMarker() {
    int fd = open(g_marker, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    if (write(fd, "x", 1) != 1) {
        // nothing to do about it in a crashing process
    }
    close(fd);
}

void AppendMarkerThenAbort() {
    AppendMarker();
    std::abort();
}

// The crash is the point: the undefined-behaviour check would end the probe before its signal.
[[gnu::no_sanitize("null")]] void NullWrite() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Every frame keeps a buffer the compiler cannot drop, so this cannot become a loop.
[[gnu::noinline]] int Recurse(int depth) {
    if (depth < 0) return 0;  // never: the stack runs out long before
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

int Crash(const char* marker, const std::string& how) {
    std::strncpy(g_marker, marker, sizeof(g_marker) - 1);
    platform::crash_guard::InstallCrashHook(how == "hook-aborts" ? AppendMarkerThenAbort
                                                                 : AppendMarker);
    if (how == "abort") std::abort();
    if (how == "overflow") return Recurse(0);
    NullWrite();
    return 3;  // still alive: the crash did not happen
}

int Hold() {
    const int claim = static_cast<int>(single_instance::ClaimSingleInstance());
    std::printf("%d\n", claim);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// The child and its job stay until this process ends, however it ends.
int Spawn() {
    namespace child_process = platform::child_process;
    const std::u16string self = platform::process_info::ExePath();
    child_process::Launch launch;
    launch.program = self;
    launch.arguments = {u"sleep"};
    launch.commandLine = u"\"" + self + u"\" sleep";
    launch.environment = platform::env::Entries();
    auto job = child_process::CreateJob();
    auto pipe = child_process::CreateOutputPipe();
    if (!job.job || job.job->SetKillOnClose() != 0 || !pipe.reader) return 1;
    auto started = child_process::StartSuspended(launch, std::move(pipe.writer));
    if (!started.process || job.job->Assign(*started.process) != 0 ||
        started.process->Resume() != 0)
        return 1;
    std::printf("%u\n", static_cast<unsigned>(started.process->Id()));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "claim") return 10 + static_cast<int>(single_instance::ClaimSingleInstance());
    if (mode == "hold") return Hold();
    if (mode == "show" && argc == 4) {
        using platform::text::Utf8ToUtf16;
        return single_instance::ShowFirstInstance(Utf8ToUtf16(argv[2]), Utf8ToUtf16(argv[3])) ? 0
                                                                                              : 1;
    }
    if (mode == "args") {
        for (const std::u16string& argument : platform::process_info::CommandLineArguments()) {
            std::printf("%s\n", platform::text::Utf16ToUtf8(argument).c_str());
        }
        std::printf("end\n");
        return 0;
    }
    if (mode == "crash" && argc == 4) return Crash(argv[2], argv[3]);
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (mode == "spawn") return Spawn();
    if (mode == "event" && argc == 3) {
        auto event = platform::named_event::NamedEvent::Open(platform::text::Utf8ToUtf16(argv[2]));
        if (!event) {
            std::printf("refused %u\n", static_cast<unsigned>(platform::errors::Last()));
            std::fflush(stdout);
            return 1;
        }
        std::printf("open\n");
        std::fflush(stdout);
        return event->Wait(-1) ? 0 : 2;
    }
    std::fprintf(stderr,
                 "usage: platform_probe claim|hold|show CLASS TITLE|args ...|crash MARKER HOW\n");
    return 2;
}
