// The system proxy's texts from outside: the backup file (it may be damaged or foreign) and the
// proxy values other programs write. A decoded backup must encode to a text that decodes to the
// same settings; the server tests must agree with each other.

#include <string>

#include "fuzz_support.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_snapshot.h"

using namespace runner::fastmode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ProxySnapshot snapshot;
    int32_t port = 0;
    if (DecodeBackup(text, snapshot, port)) {
        fuzz::require(port >= 1 && port <= 65535, "a decoded port is a real port");
        ProxySnapshot again;
        int32_t againPort = 0;
        fuzz::require(DecodeBackup(EncodeBackup(snapshot, port), again, againPort),
                      "an encoded backup decodes");
        fuzz::require(again == snapshot && againPort == port, "a backup round trip keeps it all");
    }

    for (int32_t candidate : {1, 80, 36600, 65535}) {
        if (IsOurServer(text, candidate)) {
            fuzz::require(AllServersLoopback(text), "our server is a loopback server");
        }
    }
    const HostPort parsed = ParseHostPort(text);
    if (parsed.ok) {
        fuzz::require(parsed.port >= 1 && parsed.port <= 65535, "a parsed port is a real port");
        fuzz::require(!parsed.host.empty(), "a parsed host is not empty");
    }
    IsLoopbackPacUrl(text);
    return 0;
}
