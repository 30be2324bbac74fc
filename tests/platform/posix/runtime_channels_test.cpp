// The helper's pipe and its service record live in the user's runtime folder. Whoever could put a
// socket or a record there first would receive the configuration with its passwords and would be
// believed about the service: every place another user could have written to is refused.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "platform/errors.h"
#include "platform/named_pipe.h"
#include "platform/service_query.h"
#include "platform/single_instance.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace sq = platform::service_query;
namespace np = platform::named_pipe;

// Giving a file to another uid takes root or CAP_CHOWN, so the steps that chown fail their
// assertion when the suite runs without it.
constexpr uid_t kOtherUser = 65534;
constexpr char16_t kService[] = u"HalvenorHelper";
constexpr char16_t kPipe[] = u"\\\\.\\pipe\\halvenor-helper";
// The tests expect state 4 to read back as kStateRunning and the account root to be reported as
// LocalSystem.
constexpr char kRecord[] = "pid=4242\nstate=4\naccount=root\n";

// The stream is a temporary, closed before chmod runs, and chmod sets the exact mode whatever the
// umask is. A failed assertion leaves only this helper, not the test that called it.
void WriteFile(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Returns a listening descriptor that the caller has to close, or -1. The zeroed address and the
// copy bound keep the path terminated, so it has to be shorter than sun_path. bind fails on a name
// that already exists, which is why a folder is emptied before it is published again.
int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a connection waits to be accepted.
bool Knocked(int listener) {
    // A zero timeout answers at once. A connection counts as soon as the kernel queues it in the
    // backlog, so no accept call is needed.
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Sets up a private runtime folder with a valid record and a live pipe, which the tests then use
// as it is or spoil in one respect. The members are public because the plant functions in the case
// table reach them from outside the class.
class RuntimeChannels : public testing::Test {
  public:
    fs::path Services() const { return m_runtime.path() / "halvenor-services"; }
    fs::path Pipes() const { return m_runtime.path() / "halvenor-pipes"; }
    // A record and a listening pipe as the helper leaves them: its own, closed to others.
    void Publish() {
        fs::create_directories(Services());
        fs::create_directories(Pipes());
        // create_directories applies the umask and may leave the folders open to others, so the
        // modes are set explicitly.
        ASSERT_EQ(chmod(Services().c_str(), 0700), 0);
        ASSERT_EQ(chmod(Pipes().c_str(), 0700), 0);
        WriteFile(Services() / "HalvenorHelper", kRecord, 0600);
        // The socket file carries the last part of kPipe, which is where np::Open is expected to
        // look for it.
        m_listener = Listen((Pipes() / "halvenor-helper").string());
        ASSERT_GE(m_listener, 0);
    }
    void TearDown() override {
        if (m_listener >= 0) close(m_listener);
    }

    TempDir m_runtime;
    TempDir m_elsewhere;
    // Declared after m_runtime because it reads that folder's path, and destroyed before it, so
    // the variable stops naming the folder before the folder object goes.
    ScopedEnv m_env{u"XDG_RUNTIME_DIR", m_runtime.u16()};
    int m_listener = -1;
};

// The baseline for the refusals below: the same Publish must work untouched, or a refusal there
// would prove nothing about the planted change.
TEST_F(RuntimeChannels, ARecordAndAPipeOfOursAreUsed) {
    Publish();
    const sq::Status status = sq::QueryStatus(kService);
    EXPECT_TRUE(status.serviceOpened);
    EXPECT_EQ(status.currentState, sq::kStateRunning);
    EXPECT_EQ(status.processId, 4242u);
    EXPECT_EQ(sq::QueryConfig(kService).account, "LocalSystem");
    const sq::Facts facts = sq::Query(kService);
    EXPECT_EQ(facts.status.processId, 4242u);
    EXPECT_EQ(facts.status.currentState, sq::kStateRunning);
    EXPECT_TRUE(facts.config.queried);
    EXPECT_EQ(facts.config.account, "LocalSystem");
    const np::OpenResult opened = np::Open(kPipe);
    EXPECT_TRUE(opened.pipe);
    EXPECT_TRUE(Knocked(m_listener));
}

// Each round publishes a valid record and pipe, applies one change and expects access denied. That
// code matters as much as the failure, since it tells a refusal from a record or socket that was
// simply not found.
TEST_F(RuntimeChannels, WhatAnotherUserCouldHaveWrittenIsRefused) {
    struct Case {
        const char* what;
        std::function<void(RuntimeChannels&)> plant;
        bool record;  // the case concerns the record; else the pipe
    };
    const Case cases[] = {
        {"a record linked to a root file whose text someone else chose",
         [](RuntimeChannels& t) {
             // The target holds the valid record text and others cannot write to it, so neither
             // its content nor its mode gives a reason to refuse: the link has to.
             const fs::path theirs = t.m_elsewhere.path() / "unix";
             WriteFile(theirs, kRecord, 0644);
             fs::remove(t.Services() / "HalvenorHelper");
             fs::create_symlink(theirs, t.Services() / "HalvenorHelper");
         },
         true},
        {"a record others may write",
         [](RuntimeChannels& t) {
             ASSERT_EQ(chmod((t.Services() / "HalvenorHelper").c_str(), 0666), 0);
         },
         true},
        {"a record folder of another user",
         [](RuntimeChannels& t) {
             // Only the folder changes hands; the record inside keeps its owner and its 0600 mode.
             ASSERT_EQ(chown(t.Services().c_str(), kOtherUser, kOtherUser), 0);
         },
         true},
        {"a record folder open to all",
         [](RuntimeChannels& t) { ASSERT_EQ(chmod(t.Services().c_str(), 01777), 0); }, true},
        {"a record folder that is a link",
         [](RuntimeChannels& t) {
             // The moved folder keeps its owner and mode, leaving the link as the only difference.
             // A rename works only within one file system, so both temporary folders have to share
             // one.
             const fs::path real = t.m_elsewhere.path() / "services";
             fs::rename(t.Services(), real);
             fs::create_directory_symlink(real, t.Services());
         },
         true},
        {"a pipe folder of another user",
         [](RuntimeChannels& t) { ASSERT_EQ(chown(t.Pipes().c_str(), kOtherUser, kOtherUser), 0); },
         false},
        {"a pipe folder open to all",
         [](RuntimeChannels& t) { ASSERT_EQ(chmod(t.Pipes().c_str(), 0777), 0); }, false},
        {"a pipe folder that is a link",
         [](RuntimeChannels& t) {
             // The socket moves with its folder and stays bound to the listener, so a client that
             // followed the link would still show up in Knocked.
             const fs::path real = t.m_elsewhere.path() / "pipes";
             fs::rename(t.Pipes(), real);
             fs::create_directory_symlink(real, t.Pipes());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link itself and not what it points to, so what earlier cases moved
        // to m_elsewhere is cleared separately. Otherwise the next round could meet leftovers.
        fs::remove_all(Services());
        fs::remove_all(Pipes());
        for (const auto& entry : fs::directory_iterator(m_elsewhere.path())) fs::remove_all(entry);
        // Publish overwrites m_listener, so the previous descriptor has to be closed first or it
        // would leak.
        if (m_listener >= 0) close(m_listener);
        Publish();
        c.plant(*this);
        if (c.record) {
            const sq::Status status = sq::QueryStatus(kService);
            EXPECT_FALSE(status.serviceOpened);
            EXPECT_EQ(status.openError, platform::errors::kAccessDenied);
            EXPECT_FALSE(sq::QueryConfig(kService).queried);
            const sq::Facts facts = sq::Query(kService);
            EXPECT_FALSE(facts.status.serviceOpened);
            EXPECT_EQ(facts.status.openError, platform::errors::kAccessDenied);
            EXPECT_FALSE(facts.config.queried);
        } else {
            const np::OpenResult opened = np::Open(kPipe);
            EXPECT_FALSE(opened.pipe);
            EXPECT_EQ(opened.error, platform::errors::kAccessDenied);
            EXPECT_FALSE(Knocked(m_listener)) << "nothing may reach a socket another user placed";
        }
    }
}

// An inherited runtime folder of another user is passed over: what was planted there is not
// found, and no name falls back to a folder everybody shares.
TEST_F(RuntimeChannels, AForeignRuntimeFolderIsNotUsed) {
    Publish();
    // Only the top folder changes owner. The record and pipe folders below it stay valid, so a
    // check of those alone would accept them.
    ASSERT_EQ(chown(m_runtime.path().c_str(), kOtherUser, kOtherUser), 0);
    const std::string own = platform::single_instance::RuntimeFolder();
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own, m_runtime.path().string());
    for (const std::string& path :
         {np::SocketPathForPipe(kPipe), sq::ServiceRecordPath(kService)}) {
        // Searching from position 0 makes this a prefix test, and the slash keeps a sibling such
        // as /a/run2 from passing for /a/run.
        EXPECT_EQ(path.rfind(own + "/", 0), 0u) << path;
    }
    (void)np::Open(kPipe);
    EXPECT_FALSE(Knocked(m_listener));
    // Rules out only the planted pid, since the fallback folder may hold a record of its own.
    EXPECT_NE(sq::QueryStatus(kService).processId, 4242u);

    ScopedEnv unset(u"XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(np::SocketPathForPipe(kPipe).rfind(own + "/", 0), 0u);
    EXPECT_EQ(sq::ServiceRecordPath(kService).rfind(own + "/", 0), 0u);
}

}  // namespace
