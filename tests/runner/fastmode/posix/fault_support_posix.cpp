/*
 * Runs the fault matrix's child program and prepares and inspects the stored proxy settings around
 * it, on POSIX. A run forks, collects the child's standard output through a pipe and then reaps
 * it. The starting settings go through the platform's proxy options, while the value names are
 * read back straight from the folders under XDG_CONFIG_HOME. Setup clears "config" in the test's
 * folder, so both concern the same tree only while that variable points there.
 */
#include <fcntl.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/proxy_options.h"
#include "runner/env_util.h"
#include "runner/fastmode/fault_support.h"
#include "runner/text_util.h"

namespace {

platform::proxy_options::Options Options(uint32_t flags, const char16_t* server,
                                         const char16_t* bypass, const char16_t* pac) {
    platform::proxy_options::Options options;
    options.flags = flags;
    // An empty literal marks the value as absent, not as present and empty.
    options.hasServer = *server != u'\0';
    options.server = server;
    options.hasBypass = *bypass != u'\0';
    options.bypass = bypass;
    options.hasPac = *pac != u'\0';
    options.autoConfigUrl = pac;
    return options;
}

}  // namespace

std::string FaultChildPath() {
    return (std::filesystem::path(runner::WideToUtf8(runner::ExePath())).parent_path() /
            "sysproxy_fault_child")
        .string();
}

Ran RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& errorFile) {
    int pipeFds[2];
    // Without a pipe nothing is started, and the default result reads as not exited, with code -1.
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        if (!errorFile.empty()) {
            const int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (errors < 0) _exit(126);
            dup2(errors, 2);
            close(errors);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The read below meets the end only when no write end is open, so ours must go first.
    close(pipeFds[1]);
    Ran ran;
    char buffer[256];
    // Reading to the end before waiting keeps a child with much output from blocking on a full
    // pipe.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        ran.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 137 is 128 + 9, the shell's form of a SIGKILL, so it counts as a kill though the
    // code is still passed on.
    ran.exited = WIFEXITED(status) && WEXITSTATUS(status) != 137;
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// PAC with automatic detection, a remembered manual server, and two dial-up entries with
// settings of their own.
void SetUpStartState(const TempDir& dir) {
    const std::filesystem::path registry = dir.path() / "config/Halvenor/registry";
    std::filesystem::remove_all(dir.path() / "config");
    std::filesystem::create_directories(registry);
    std::ofstream(registry / "phonebook.txt") << "Office VPN\nДом\n";
    namespace options = platform::proxy_options;
    options::Set(nullptr,
                 Options(13, u"proxy.corp:3128", u"*.corp;<local>", u"http://wpad.corp/proxy.pac"));
    options::Set(u"Office VPN", Options(3, u"10.0.0.1:3128", u"*.corp", u""));
    options::Set(u"Дом", Options(5, u"", u"", u"http://home/pac"));
}

std::set<std::string> StoredProxyValueNames() {
    const char* config = getenv("XDG_CONFIG_HOME");
    const std::filesystem::path key =
        std::filesystem::path(config ? config : "") /
        "Halvenor/registry/HKCU/software/microsoft/windows/currentversion/internet settings";
    std::set<std::string> names;
    for (const std::filesystem::path& folder : {key, key / "connections"}) {
        // A folder that does not exist yields no names instead of throwing.
        std::error_code ignored;
        for (const auto& item : std::filesystem::directory_iterator(folder, ignored)) {
            const std::string file = item.path().filename().string();
            // A value's file begins with "="; a key is a folder.
            if (item.is_regular_file() && file.rfind('=', 0) == 0) {
                // "=Name" becomes "Name" in the main key and "connections\Name" in the subkey, so
                // equal names stay apart.
                names.insert((folder == key ? "" : "connections\\") + file.substr(1));
            }
        }
    }
    return names;
}

void RemoveLeftOverStopEvent(const std::string& name) {
    // The result is ignored, as the name may already be gone.
    sem_unlink(("/" + name).c_str());
}
